#include "app/operations.h"

#include <array>
#include <functional>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>

#include "util/fs.h"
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
  if constexpr (std::is_same_v<V, Status>) {
    return value ? ok(nullptr) : failed(value.error());
  } else if constexpr (requires { typename V::error_type; }) {
    return value ? ok(Json(*value)) : failed(value.error());
  } else {
    return ok(Json(value));
  }
}

using Adapter = std::function<CallResult(App&, const Json&)>;

// Maps one App method to an adapter; `names` are the parameter names for error messages.
template <typename R, typename... A>
Adapter bind(std::string_view op, R (App::*method)(A...),
             std::array<const char*, sizeof...(A)> names) {
  return [op, method, names](App& app, const Json& args) -> CallResult {
    constexpr size_t n = sizeof...(A);
    if (args.size() != n) {
      return {Code::kBadArguments, nullptr,
              fmt::format("{} takes {} argument{}, got {}", op, n, n == 1 ? "" : "s", args.size())};
    }
    std::tuple<std::remove_cvref_t<A>...> values;
    std::string error;
    auto read = [&]<size_t... I>(std::index_sequence<I...>) {
      return ([&] {
        const char* what = nullptr;
        if (readArg(args[I], std::get<I>(values), what)) return true;
        error = fmt::format("{}: argument {} ({}) must be {}, got {}", op, I + 1, names[I], what,
                            jsonTypeName(args[I]));
        return false;
      }() && ...);
    };
    if (!read(std::index_sequence_for<A...>{})) return {Code::kBadArguments, nullptr, error};
    return toCallResult(std::apply([&](auto&... v) { return (app.*method)(v...); }, values));
  };
}

#define OP(name, ...) \
  { #name, bind(#name, &App::name, {__VA_ARGS__}) }

const std::map<std::string, Adapter, std::less<>>& table() {
  static const auto* ops = new std::map<std::string, Adapter, std::less<>>{
      OP(ListItems, "nodeID", "page", "size", "includeTasks"),
      OP(GetItem, "id"),
      OP(CreateItem, "sender", "msgTime", "content", "nodeID", "tags", "note"),
      OP(SaveItemEdit, "itemID", "sender", "msgTime", "title", "content", "note", "tags"),
      OP(SetItemMeta, "itemID", "sender", "msgTime", "title", "nodeID"),
      OP(SetItemTags, "itemID", "tags"),
      OP(MoveItem, "itemID", "nodeID"),
      OP(MoveItems, "itemIDs", "nodeID"),
      OP(DeleteItem, "itemID"),
      OP(OpenStoredFile, "itemID"),
      OP(SavePastedText, "text"),
      OP(PasteClipboard),
      OP(SaveDroppedPaths, "paths"),
      OP(ListNodes),
      OP(CreateNode, "parentID", "name"),
      OP(RenameNode, "id", "name"),
      OP(DeleteNode, "id"),
      OP(MoveNodeOrder, "id", "delta"),
      OP(ListTags),
      OP(ListContacts),
      OP(GetSetting, "key"),
      OP(SetSetting, "key", "value"),
      OP(MarkAsTask, "itemID", "dueAt", "priority", "category", "groupName", "schedule",
         "recurrenceMode"),
      OP(SaveTaskFields, "itemID", "dueAt", "priority", "category", "groupName", "transferredTo",
         "schedule", "recurrenceMode"),
      OP(UnmarkTask, "itemID"),
      OP(CompleteTask, "itemID"),
      OP(UndoCompleteTask, "itemID"),
      OP(ListTasks, "filter"),
      OP(GetTaskEvents, "itemID"),
      OP(SuggestTaskValues, "field"),
      OP(ChooseAttachments, "itemID"),
      OP(AddAttachments, "itemID", "paths"),
      OP(ListAttachments, "itemID"),
      OP(DeleteAttachment, "id"),
      OP(OpenAttachment, "id"),
      OP(RetryExtract, "itemID"),
      OP(SearchItems, "query", "kind", "nodeID", "dateFrom", "dateTo", "limit"),
      OP(RebuildIndex),
      OP(ListSkins),
      OP(ApplySkin, "skinID"),
      OP(ExpandWindow),
      OP(CollapseWindow),
      OP(ConfirmDialog, "title", "message"),
      OP(InfoDialog, "title", "message"),
      OP(GetStorageRoot),
      OP(ApplyOxidePath, "path"),
      OP(Ping),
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
    return it->second(app, args);
  } catch (...) {
    return failed(ErrorFromCurrentException());
  }
}

std::vector<std::string> OperationNames() {
  std::vector<std::string> names;
  for (const auto& [name, adapter] : table()) names.push_back(name);
  return names;
}

}  // namespace hamlo::app
