#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <thread>

#include "search/index_place.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"

namespace hamlo::search {

namespace fs = std::filesystem;

namespace {

// The live path is a Xapian stub file, one line naming the current folder relative to it:
// "auto xapian.7". Folders are numbered up from 1 as rebuilds replace them.
constexpr std::string_view kStubType = "auto ";
constexpr int kStubAttempts = 10;

// The name of the folder the stub names; empty when there is no readable stub.
std::string currentFolder(const fs::path& stub) {
  std::ifstream in(stub, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!line.starts_with(kStubType)) return {};
  return line.substr(kStubType.size());
}

// The number after "<live>." in a folder's name; 0 when there is none.
uint64_t folderNumber(const fs::path& stub, std::string_view folder) {
  const std::string prefix = stub.filename().string() + ".";
  if (!folder.starts_with(prefix)) return 0;
  uint64_t n = 0;
  const char* first = folder.data() + prefix.size();
  const char* last = folder.data() + folder.size();
  auto [end, ec] = std::from_chars(first, last, n);
  return ec == std::errc() && end == last ? n : 0;
}

// Replaces the stub in one step (a rename over it), so a reader finds the old stub or the new.
Status writeStub(const fs::path& stub, std::string_view folder) {
  return WriteReplacing(stub, stub.filename().string() + ".tmp-", [&](File& out) {
    return out.WriteAll(fmt::format("{}{}\n", kStubType, folder));
  });
}

}  // namespace

std::string IndexPlace::Live() const { return dbPath_.string(); }

fs::path IndexPlace::LiveFolder() const { return dbPath_.parent_path() / currentFolder(dbPath_); }

Result<std::string> IndexPlace::EmptyIndexPath() const {
  std::string folder = currentFolder(dbPath_);
  if (folder.empty()) {
    folder = dbPath_.filename().string() + ".1";
    if (auto st = writeStub(dbPath_, folder); !st) return Fail(st.error());
  }
  return (dbPath_.parent_path() / folder).string();
}

fs::path IndexPlace::Fresh() const {
  const uint64_t n = folderNumber(dbPath_, currentFolder(dbPath_));
  return dbPath_.string() + "." + std::to_string(n + 1);
}

Result<fs::path> IndexPlace::Replace(const fs::path& fresh) const {
  const std::string old = currentFolder(dbPath_);
  // A search that opens the index reads the stub for a moment, and Windows refuses to replace a
  // file that is open: the stub is written again for a while before the swap fails.
  Status written;
  for (int attempt = 0; attempt < kStubAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10 * attempt));
    written = writeStub(dbPath_, fresh.filename().string());
    if (written) break;
  }
  if (!written) return Fail(written.error());
  return old.empty() ? fs::path() : dbPath_.parent_path() / old;
}

// Xapian reports the refused rename of its version file in the C library's words.
bool IndexPlace::MayRetry(const Error& failure) {
  return failure.message().find("Permission denied") != std::string::npos;
}

// Two Xapian indexes written at once on two threads of one process now and then never finish a
// commit here (one thread spins in merging a term's postings, seen in about one rebuild in a
// hundred under wine; one writer at a time went 250 rebuilds without it), so a rebuild writes
// its new index on one thread here.
unsigned IndexPlace::ConcurrentWriters() { return 1; }

Status IndexPlace::Remove() const {
  const std::string folder = currentFolder(dbPath_);
  std::error_code ec;
  fs::remove(dbPath_, ec);
  if (ec) return Fail(SysError("remove", dbPath_, ec));
  if (folder.empty()) return {};
  fs::remove_all(dbPath_.parent_path() / folder, ec);
  if (ec) return Fail(SysError("remove", dbPath_.parent_path() / folder, ec));
  return {};
}

// Every folder and temporary stub named after the live index but the folder the stub names:
// shards and new indexes of a rebuild killed part-way, and old indexes a search still held open
// when their rebuild tried to remove them.
void IndexPlace::RemoveLeftovers() const {
  const std::string live = dbPath_.filename().string();
  const std::string current = currentFolder(dbPath_);
  if (current.empty()) return;  // which folder is live is not known: keep them all
  std::error_code ec;
  for (fs::directory_iterator it(dbPath_.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(live + ".") || name == current) continue;
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);
    if (removeError) {
      Logf("search index: removing {}: {}", it->path().string(), removeError.message());
    }
  }
}

}  // namespace hamlo::search
