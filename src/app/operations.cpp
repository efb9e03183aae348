#include "app/operations.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/ranges.h>

#include "service/skins.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"

namespace hamlo::app {

namespace {

using shell::CallResult;
using Code = CallResult::Code;

const char* jsonTypeName(const Json& j) {
  if (j.is_number_integer()) return "an integer";
  if (j.is_number_float()) return "a fractional number";
  return j.type_name();
}

// One reader per parameter type: true on success, else `what` says what was expected.
bool readArg(const Json& j, int64_t& out, const char*& what) {
  what = "an integer";
  if (!j.is_number_integer()) return false;
  if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
  out = j.get<int64_t>();
  return true;
}

bool readArg(const Json& j, bool& out, const char*& what) {
  what = "a boolean";
  if (!j.is_boolean()) return false;
  out = j.get<bool>();
  return true;
}

bool readArg(const Json& j, std::string& out, const char*& what) {
  what = "a string";
  if (!j.is_string()) return false;
  out = j.get<std::string>();
  return true;
}

template <typename T>
bool readArg(const Json& j, std::vector<T>& out, const char*& what) {
  if constexpr (std::is_same_v<T, std::string>) {
    what = "a list of strings";
  } else {
    what = "a list of integers";
  }
  if (j.is_null()) return true;
  if (!j.is_array()) return false;
  out.reserve(j.size());
  for (const auto& element : j) {
    T value{};
    const char* ignored = nullptr;
    if (!readArg(element, value, ignored)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

CallResult ok(Json value) { return {Code::kOk, std::move(value), {}}; }
// The page shows this text as it is: a full disk or read-only storage is named in words.
CallResult failed(const Error& err) { return {Code::kFailed, nullptr, UserErrorText(err)}; }

template <typename T>
CallResult toCallResult(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, CallResult>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<V, Status>) {
    return value ? ok(nullptr) : failed(value.error());
  } else if constexpr (requires { typename V::error_type; }) {
    return value ? ok(Json(*value)) : failed(value.error());
  } else {
    return ok(Json(value));
  }
}

using Adapter = std::function<CallResult(App&, const Json&)>;
// An operation's positional arguments by name, in order.
using Names = std::vector<std::string_view>;

// The table's names, where a trailing "?" marks an argument a caller may leave out (with those
// after it): an operation grows that way and the page's older calls answer as before. A left-out
// argument arrives as its type's empty value.
struct ArgNames {
  Names names;
  size_t required = 0;
};

ArgNames argNames(std::initializer_list<std::string_view> list) {
  ArgNames out{{}, list.size()};
  for (std::string_view name : list) {
    if (name.ends_with('?')) {
      out.required = std::min(out.required, out.names.size());
      name.remove_suffix(1);
    }
    out.names.push_back(name);
  }
  return out;
}

// What a parameter's JSON argument is read into: a view's text needs a home of its own.
template <typename T>
struct Stored {
  using type = std::remove_cvref_t<T>;
};
template <>
struct Stored<std::string_view> {
  using type = std::string;
};
template <typename T>
using StoredAs = typename Stored<T>::type;

// An operation: how to call it, and its arguments and result as the page's TypeScript sees
// them.
struct Operation {
  Adapter call;
  std::string signature;
};

// The TypeScript name of what a parameter takes or an operation returns, after its JSON form.
template <typename T>
struct Ts;
template <>
struct Ts<int64_t> {
  static std::string name() { return "number"; }
};
template <>
struct Ts<bool> {
  static std::string name() { return "boolean"; }
};
template <>
struct Ts<std::string> {
  static std::string name() { return "string"; }
};
template <>
struct Ts<void> {
  static std::string name() { return "null"; }
};
template <typename T>
struct Ts<std::vector<T>> {
  static std::string name() { return Ts<T>::name() + "[]"; }
};
template <typename T>
struct Ts<std::optional<T>> {
  static std::string name() { return Ts<T>::name() + " | null"; }
};
template <typename T>
struct Ts<Result<T>> : Ts<T> {};
#define HAMLO_TS_RECORD(type, tsName)            \
  template <>                                    \
  struct Ts<type> {                              \
    static std::string name() { return tsName; } \
  };
HAMLO_TS_RECORD(types::Item, "Item")
HAMLO_TS_RECORD(types::Node, "Node")
HAMLO_TS_RECORD(types::Tag, "Tag")
HAMLO_TS_RECORD(types::Contact, "Contact")
HAMLO_TS_RECORD(types::Attachment, "Attachment")
HAMLO_TS_RECORD(types::TaskEvent, "TaskEvent")
HAMLO_TS_RECORD(service::ItemPage, "ItemListPage")
HAMLO_TS_RECORD(service::SearchHit, "SearchHit")
HAMLO_TS_RECORD(service::SkinInfo, "SkinInfo")
#undef HAMLO_TS_RECORD

template <typename T>
std::string tsName() {
  return Ts<std::remove_cvref_t<T>>::name();
}

// A parameter that lists its fields (see types/types.h) is filled from a run of arguments, each
// naming one of its fields; a field no argument names keeps its default. That lets one record
// serve operations that take different parts of it (MarkAsTask names no transferee).
template <typename T>
concept Record = requires {
  T::Fields();
};

// The arguments a parameter takes: [first, end).
struct ArgRun {
  size_t first = 0;
  size_t end = 0;
};
template <size_t N>
using ArgRuns = std::array<ArgRun, N>;

// How many arguments from `first` on a parameter of type T takes: one, or a record's run.
template <typename T>
size_t argsTaken(const Names& names, size_t first) {
  if constexpr (Record<T>) {
    T probe;
    size_t end = first;
    while (end < names.size() && types::WithField(probe, names[end], [](const auto&) {})) ++end;
    return end - first;
  } else {
    return 1;
  }
}

// Splits the named arguments among the parameters A. The names are the table's own, so a
// mismatch is a fault of this file, found by the first call of any test.
template <typename... A>
ArgRuns<sizeof...(A)> argRuns(std::string_view op, const Names& names) {
  ArgRuns<sizeof...(A)> runs{};
  size_t next = 0, k = 0;
  ((runs[k].first = next, next += argsTaken<A>(names, next), runs[k++].end = next), ...);
  if (next != names.size()) {
    Logf("operation table: {} names {} arguments, its parameters take {}", op, names.size(), next);
    std::abort();
  }
  return runs;
}

// Calls fn(i, target) for each argument i, with what it is read into: its parameter in
// `params`, or the member of a record parameter that the argument names.
template <typename... P, typename Fn>
void forEachArg(std::tuple<P...>& params, const Names& names, const ArgRuns<sizeof...(P)>& runs,
                Fn&& fn) {
  auto visit = [&]<typename T>(T& param, ArgRun run) {
    if constexpr (Record<T>) {
      for (size_t i = run.first; i < run.end; ++i) {
        types::WithField(param, names[i], [&](auto& member) { fn(i, member); });
      }
    } else {
      fn(run.first, param);
    }
  };
  [&]<size_t... I>(std::index_sequence<I...>) { (visit(std::get<I>(params), runs[I]), ...); }
  (std::index_sequence_for<P...>{});
}

// "{ args: [id: number]; result: Item }"
template <typename... A>
std::string signature(const ArgNames& arg, const ArgRuns<sizeof...(A)>& runs,
                      const std::string& result) {
  std::vector<std::string> args;
  std::tuple<StoredAs<A>...> params;
  forEachArg(params, arg.names, runs, [&](size_t i, const auto& target) {
    args.push_back(fmt::format("{}{}: {}", arg.names[i], i < arg.required ? "" : "?",
                               tsName<decltype(target)>()));
  });
  return fmt::format("{{ args: [{}]; result: {} }}", fmt::join(args, ", "), result);
}

// The object whose method serves an operation: the service, once start-up has built it, the
// window modes, or the app for what needs the desktop.
template <typename C>
auto objectOf(App& app);
template <>
auto objectOf<App>(App& app) {
  return Result<App*>(&app);
}
template <>
auto objectOf<WindowModes>(App& app) {
  return Result<WindowModes*>(&app.windowModes());
}
// The service comes with the library held open for the length of the call (app.h).
template <>
auto objectOf<service::Service>(App& app) {
  return app.startedService();
}

template <typename C>
C* raw(C* object) {
  return object;
}
service::Service* raw(const App::ServiceUse& use) { return use.get(); }

// Checks the JSON arguments against the parameters A (count and types; `names` are the
// arguments', for the messages) and passes them, read, to `call`.
template <typename... A, typename Call>
Adapter adapt(std::string_view op, const ArgNames& arg, const ArgRuns<sizeof...(A)>& runs,
              Call call) {
  return [op, arg, runs, call](App& app, const Json& args) -> CallResult {
    const Names& names = arg.names;
    const size_t n = names.size();
    if (args.size() < arg.required || args.size() > n) {
      const std::string count =
          arg.required == n ? std::to_string(n) : fmt::format("{} to {}", arg.required, n);
      return {
          Code::kBadArguments, nullptr,
          fmt::format("{} takes {} argument{}, got {}", op, count, n == 1 ? "" : "s", args.size())};
    }
    std::tuple<StoredAs<A>...> values;
    std::string error;
    forEachArg(values, names, runs, [&](size_t i, auto& target) {
      const char* what = nullptr;
      if (i >= args.size() || !error.empty() || readArg(args[i], target, what)) return;
      error = fmt::format("{}: argument {} ({}) must be {}, got {}", op, i + 1, names[i], what,
                          jsonTypeName(args[i]));
    });
    if (!error.empty()) return {Code::kBadArguments, nullptr, error};
    return std::apply([&](auto&... v) { return call(app, v...); }, values);
  };
}

// The result as the page receives it, unchanged unless `shape` says otherwise.
struct AsIs {
  template <typename T>
  T&& operator()(T&& value) const {
    return std::forward<T>(value);
  }
  template <typename R>
  static std::string tsResult() {
    return tsName<R>();
  }
};

// New ids of a capture, JSON null when there are none.
struct NullWhenEmpty {
  Result<Json> operator()(Result<std::vector<int64_t>> ids) const {
    if (!ids) return Fail(ids.error());
    return ids->empty() ? Json(nullptr) : Json(*ids);
  }
  template <typename R>
  static std::string tsResult() {
    return "number[] | null";
  }
};

// Search hits written straight into the answer's JSON text, the page's type unchanged.
struct WrittenHits : AsIs {
  CallResult operator()(const Result<std::vector<service::SearchHit>>& hits) const {
    if (!hits) return failed(hits.error());
    return {Code::kOk, nullptr, {}, service::SearchHitsJSON(*hits)};
  }
};

// Maps a method of the service or the app to an operation.
template <typename C, typename R, typename... A, typename Shape = AsIs>
Operation bind(std::string_view op, R (C::*method)(A...),
               std::initializer_list<std::string_view> list, Shape shape = {}) {
  const ArgNames names = argNames(list);
  const auto runs = argRuns<StoredAs<A>...>(op, names.names);
  Operation operation;
  operation.signature = signature<A...>(names, runs, Shape::template tsResult<R>());
  operation.call =
      adapt<A...>(op, names, runs, [method, shape](App& app, auto&... v) -> CallResult {
        auto object = objectOf<C>(app);
        if (!object) return failed(object.error());
        return toCallResult(shape((raw(*object)->*method)(v...)));
      });
  return operation;
}

// Maps a function that needs neither to an operation.
template <typename R, typename... A>
Operation bind(std::string_view op, R (*function)(A...),
               std::initializer_list<std::string_view> list) {
  const ArgNames names = argNames(list);
  const auto runs = argRuns<StoredAs<A>...>(op, names.names);
  Operation operation;
  operation.signature = signature<A...>(names, runs, tsName<R>());
  operation.call = adapt<A...>(op, names, runs, [function](App&, auto&... v) -> CallResult {
    return toCallResult(function(v...));
  });
  return operation;
}

using service::Service;

#define OP(owner, name, ...) \
  { #name, bind(#name, &owner::name, {__VA_ARGS__}) }

const std::map<std::string, Operation, std::less<>>& table() {
  static const auto* ops = new std::map<std::string, Operation, std::less<>>{
      OP(Service, ListItems, "nodeID", "page", "size", "includeTasks", "sortKey?", "sortDir?"),
      OP(Service, GetItem, "id"),
      OP(Service, CreateItem, "sender", "msgTime", "content", "nodeID", "tags", "note"),
      OP(Service, SaveItemEdit, "itemID", "sender", "msgTime", "title", "content", "note", "tags"),
      OP(Service, SetItemMeta, "itemID", "sender", "msgTime", "title", "nodeID"),
      OP(Service, SetItemTags, "itemID", "tags"),
      OP(Service, MoveItem, "itemID", "nodeID"),
      OP(Service, MoveItems, "itemIDs", "nodeID"),
      OP(Service, DeleteItem, "itemID"),
      OP(App, OpenStoredFile, "itemID"),
      OP(Service, GetThumbnails, "itemIDs", "size"),
      {"SavePastedText", bind("SavePastedText", &Service::CaptureText, {"text"}, NullWhenEmpty{})},
      OP(App, PasteClipboard),
      {"SaveDroppedPaths",
       bind("SaveDroppedPaths", &Service::CapturePaths, {"paths"}, NullWhenEmpty{})},
      OP(Service, ListNodes),
      OP(Service, CreateNode, "parentID", "name"),
      OP(Service, RenameNode, "id", "name"),
      OP(Service, DeleteNode, "id"),
      OP(Service, MoveNodeOrder, "id", "delta"),
      OP(Service, ListTags),
      OP(Service, ListContacts),
      OP(Service, GetSetting, "key"),
      OP(Service, SetSetting, "key", "value"),
      OP(Service, MarkAsTask, "itemID", "dueAt", "priority", "category", "groupName", "schedule",
         "recurrenceMode"),
      OP(Service, SaveTaskFields, "itemID", "dueAt", "priority", "category", "groupName",
         "transferredTo", "schedule", "recurrenceMode"),
      OP(Service, UnmarkTask, "itemID"),
      OP(Service, CompleteTask, "itemID"),
      OP(Service, UndoCompleteTask, "itemID"),
      OP(Service, ListTasks, "filter"),
      OP(Service, GetTaskEvents, "itemID"),
      OP(Service, SuggestTaskValues, "field"),
      OP(App, ChooseAttachments, "itemID"),
      OP(Service, AddAttachments, "itemID", "paths"),
      OP(Service, ListAttachments, "itemID"),
      OP(Service, DeleteAttachment, "id"),
      OP(App, OpenAttachment, "id"),
      OP(Service, RetryExtract, "itemID"),
      OP(Service, GetImageText, "itemID"),
      OP(Service, MediaJobsLeft),
      {"SearchItems",
       bind("SearchItems", &Service::SearchItems,
            {"query", "kind", "nodeID", "dateFrom", "dateTo", "limit"}, WrittenHits{})},
      OP(Service, RebuildIndex),
      {"ListSkins", bind("ListSkins", &service::ListSkins, {})},
      OP(Service, ApplySkin, "skinID"),
      OP(WindowModes, ExpandWindow),
      OP(WindowModes, CollapseWindow),
      OP(App, ConfirmDialog, "title", "message"),
      OP(App, InfoDialog, "title", "message"),
      OP(App, GetStorageRoot),
      OP(Service, ApplyOxidePath, "path"),
      OP(App, Ping),
      OP(App, GetVersion),
      OP(App, BackupLibrary),
      OP(App, ChooseBackupFile),
      OP(App, RestoreLibrary, "archive"),
      OP(App, GetAutostart),
      OP(App, SetAutostart, "on"),
  };
  return *ops;
}

#undef OP

}  // namespace

CallResult Call(App& app, std::string_view operation, const Json& args) {
  const auto& ops = table();
  const auto it = ops.find(operation);
  if (it == ops.end()) {
    return {Code::kUnknownOperation, nullptr,
            fmt::format("unknown operation {}", Quote(operation))};
  }
  if (!args.is_array()) {
    return {Code::kBadArguments, nullptr,
            fmt::format("{}: the arguments must be a JSON array", operation)};
  }
  try {
    return it->second.call(app, args);
  } catch (...) {
    return failed(ErrorFromCurrentException());
  }
}

std::vector<std::string> OperationNames() {
  std::vector<std::string> names;
  for (const auto& [name, operation] : table()) names.push_back(name);
  return names;
}

std::string PageApiModule() {
  std::string out =
      "// Generated from the backend's operation table (src/app/operations.cpp) by\n"
      "// `./dev page-api`; a test keeps it in step. Do not edit.\n"
      "import type { Attachment, Contact, Item, ItemListPage, Node, SearchHit, SkinInfo, Tag, "
      "TaskEvent } from './types'\n\n"
      "export interface Operations {\n";
  for (const auto& [name, operation] : table()) {
    out += fmt::format("  {}: {}\n", name, operation.signature);
  }
  out += "}\n";
  return out;
}

std::string PageItemInterface() {
  std::string out = "export interface Item {\n";
  types::ForEachField<types::Item>([&](const auto& field) {
    out += fmt::format("  {}: {}\n", field.Name, tsName<decltype(types::Item{}.*field.Member)>());
  });
  return out + "}\n";
}

}  // namespace hamlo::app
