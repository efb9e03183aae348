/*
 * Turns a manifest into JSON and back, and decides which entry names and hashes are acceptable at
 * all. Writing does no checks; reading accepts nothing on faith and returns a Manifest only when
 * each field it needs has the right type and range. The name check is shared with the restore,
 * which applies it to the archive's entries before it reads the manifest.
 */
#include "backup/manifest.h"

#include <set>

#include <nlohmann/json.hpp>

namespace hamlo::backup {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kFormat = "hamlo-backup";
constexpr int kFormatVersion = 1;
// The longest name the store makes is 255 bytes: the hash and the extension.
constexpr size_t kMaxExtension = 255 - 64;

// The one answer to a malformed manifest; only a differing format version has its own text.
const Error errBadManifest("备份清单格式不对");

Json entryJson(const Entry& entry) {
  return Json{{"name", entry.name}, {"size", entry.size}, {"sha256", entry.sha256}};
}

// Presence and type are tested before each get, which would throw on a wrong type. The name is
// taken as it is: the caller decides whether it must be the database's or a stored file's.
Result<Entry> parseEntry(const Json& json) {
  if (!json.is_object() || !json.contains("name") || !json["name"].is_string() ||
      !json.contains("size") || !json["size"].is_number_integer() || !json.contains("sha256") ||
      !json["sha256"].is_string()) {
    return Fail(errBadManifest);
  }
  Entry entry{json["name"].get<std::string>(), json["size"].get<int64_t>(),
              json["sha256"].get<std::string>()};
  if (entry.size < 0 || !IsSha256Hex(entry.sha256)) return Fail(errBadManifest);
  return entry;
}

}  // namespace

// Upper case is refused because hashes are compared as plain text, so each may have one spelling
// only.
bool IsSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool IsStoredFileName(std::string_view name) {
  constexpr std::string_view prefix = "files/";
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  // After "files/" the shard takes positions 0 and 1, the slash 2 and the hash 3 to 66; whatever
  // starts at 67 is the extension. The length test comes first so that the fixed positions below
  // exist.
  if (name.size() < 3 + 64 || name[2] != '/') return false;
  const std::string_view shard = name.substr(0, 2), hash = name.substr(3, 64);
  if (!IsSha256Hex(hash) || shard != hash.substr(0, 2)) return false;
  const std::string_view extension = name.substr(3 + 64);
  if (extension.empty()) return true;
  // The limit of 191 includes the dot.
  if (extension[0] != '.' || extension.size() > kMaxExtension) return false;
  // The bytes are read as unsigned: where char is signed, the bytes of a Chinese extension would
  // be negative and fail the test for control characters.
  for (unsigned char c : extension) {
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

std::string ManifestJson(const Manifest& m) {
  Json files = Json::array();
  for (const auto& f : m.files) files.push_back(entryJson(f));
  const Counts& c = m.counts;
  Json json{{"format", kFormat},
            {"formatVersion", kFormatVersion},
            {"appVersion", m.appVersion},
            {"createdAt", m.createdAt},
            {"counts",
             {{"items", c.items},
              {"tasks", c.tasks},
              {"attachments", c.attachments},
              {"tags", c.tags},
              {"itemTags", c.itemTags},
              {"contacts", c.contacts},
              {"nodes", c.nodes},
              {"taskEvents", c.taskEvents}}},
            {"database", entryJson(m.database)},
            {"files", std::move(files)}};
  return json.dump(1) + "\n";
}

Result<Manifest> ParseManifest(std::string_view text) {
  // With exceptions off, text that is no JSON comes back as a discarded value.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return Fail(errBadManifest);
  // Tested before the version, so that a foreign JSON file is not reported as a backup needing an
  // upgrade.
  if (json.value("format", "") != kFormat) return Fail(errBadManifest);
  if (json.value("formatVersion", 0) != kFormatVersion) {
    return Fail(Error("这个备份来自更新版本的窖窖，请先升级窖窖"));
  }
  Manifest m;
  m.appVersion = json.value("appVersion", "");
  m.createdAt = json.value("createdAt", "");
  const auto counts = json.find("counts");
  if (counts == json.end() || !counts->is_object()) return Fail(errBadManifest);
  // False for a count that is missing, not an integer or negative; the whole manifest is then
  // refused.
  auto count = [&](const char* key, int64_t& out) {
    const auto it = counts->find(key);
    if (it == counts->end() || !it->is_number_integer()) return false;
    out = it->get<int64_t>();
    return out >= 0;
  };
  Counts& c = m.counts;
  if (!count("items", c.items) || !count("tasks", c.tasks) ||
      !count("attachments", c.attachments) || !count("tags", c.tags) ||
      !count("itemTags", c.itemTags) || !count("contacts", c.contacts) ||
      !count("nodes", c.nodes) || !count("taskEvents", c.taskEvents)) {
    return Fail(errBadManifest);
  }
  const auto database = json.find("database");
  if (database == json.end()) return Fail(errBadManifest);
  auto db = parseEntry(*database);
  if (!db || db->name != kDatabaseName) return Fail(errBadManifest);
  m.database = std::move(*db);
  const auto files = json.find("files");
  if (files == json.end() || !files->is_array()) return Fail(errBadManifest);
  std::set<std::string, std::less<>> seen;
  for (const auto& f : *files) {
    // The hash starts at 9, after "files/" (6) and the shard with its slash (3). IsStoredFileName
    // runs before that comparison and guarantees the length it needs.
    auto entry = parseEntry(f);
    // A stored file is named by its content's hash: the name and the recorded hash agree.
    if (!entry || !IsStoredFileName(entry->name) ||
        entry->name.compare(9, 64, entry->sha256) != 0 || !seen.insert(entry->name).second) {
      return Fail(errBadManifest);
    }
    m.files.push_back(std::move(*entry));
  }
  return m;
}

}  // namespace hamlo::backup
