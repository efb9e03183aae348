#include "store/store.h"

#include <algorithm>
#include <array>
#include <optional>

#include "store/sha256.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/platform.h"

namespace hamlo::store {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunk = 1 << 16;
constexpr std::string_view kTempPrefix = ".tmp-";
// The longest file name, in bytes on Linux and in UTF-16 units on Windows; a hash and an ASCII
// extension count the same in both.
constexpr size_t kNameMax = 255;

// Temporary files of this process carry its id, so that RemoveLeftovers can tell its own puts,
// which may run meanwhile, from the leftovers of a process that is gone.
std::string ownTempPrefix() { return fmt::format("{}{}-", kTempPrefix, CurrentProcessId()); }

// The SHA-256 of everything from the file's current offset to the end.
Result<std::string> hashRest(File& file) {
  Sha256 sha;
  std::array<char, kChunk> buffer;
  for (;;) {
    auto n = file.Read(buffer.data(), buffer.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    sha.Update({buffer.data(), *n});
  }
  return sha.HexDigest();
}

// Whether a name may end with the extension on every system a library may move to. Windows
// refuses these characters in a name (and "a.x:y" would name a hidden stream of the file
// "a.x"), and drops a trailing dot or space, so the copy would not be found under its name.
bool portableExtension(std::string_view extension) {
  if (extension.empty()) return true;
  if (extension.back() == '.' || extension.back() == ' ') return false;
  return std::none_of(extension.begin(), extension.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7f ||
           std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// The hash a copy's relative path is named by ("files/ab/<hash>.png"), or "" for any other name.
std::string_view hashOf(std::string_view relativePath) {
  constexpr size_t kHexLength = 64;
  std::string_view name = relativePath.substr(relativePath.find_last_of("/\\") + 1);
  if (name.size() < kHexLength) return {};
  name = name.substr(0, kHexLength);
  const bool hex = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  return hex ? name : std::string_view();
}

bool isThumbSize(int size) {
  return std::find(kThumbSizes.begin(), kThumbSizes.end(), size) != kThumbSizes.end();
}

}  // namespace

std::string_view ExtensionOf(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

Result<Store> Store::New(fs::path root) {
  std::error_code ec;
  fs::create_directories(root / "files", ec);
  if (ec) return Fail(SysError("mkdir", root / "files", ec));
  return Store(std::move(root));
}

Result<std::string> Store::HashFile(const fs::path& path) const {
  auto file = File::OpenForReading(path);
  if (!file) return Fail(file.error());
  return hashRest(*file);
}

Result<Stored> Store::place(std::string hash, std::string_view extension, int64_t size,
                            const std::function<Status(const fs::path&)>& write) const {
  Stored stored{std::move(hash), "", size};
  const std::string& name = stored.hash;
  // A name the file system cannot hold would make the file impossible to keep at all; such an
  // extension (hundreds of bytes after a dot) names no type anyone opens files by.
  if (name.size() + extension.size() > kNameMax || !portableExtension(extension)) extension = {};
  const fs::path relative =
      fs::path("files") / name.substr(0, 2) / PathFromUTF8(name + std::string(extension));
  // Forward slashes on every platform: the database's paths name the same files everywhere.
  stored.relativePath = relative.generic_string();
  const fs::path dest = root_ / relative;
  std::error_code missing;
  if (fs::exists(dest, missing)) return stored;

  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return Fail(SysError("mkdir", dest.parent_path(), ec));
  if (auto st = write(dest); !st) return Fail(st.error());
  return stored;
}

namespace {

// The store's own write failures are returned as they are, for the caller to wrap.
Status writeAtomically(const fs::path& dest, const std::function<Status(File&)>& fill) {
  return WriteReplacing(dest, ownTempPrefix(), fill);
}

}  // namespace

// The source is opened once: the bytes hashed are the bytes copied, and a path that is not a
// regular file is refused before anything is read.
Result<Stored> Store::Put(const fs::path& source) const {
  auto input = File::OpenForReading(source);
  if (!input) return Fail(input.error());
  auto hash = hashRest(*input);
  if (!hash) return Fail(hash.error());

  return place(std::move(*hash), ExtensionOf(source.string()), input->Size(),
               [&](const fs::path& dest) -> Status {
                 if (auto st = input->Rewind(); !st) return st;
                 // Read errors are the source's and pass unchanged; write errors are wrapped.
                 std::optional<Error> readError;
                 auto st = writeAtomically(dest, [&](File& out) -> Status {
                   std::array<char, kChunk> buffer;
                   for (;;) {
                     auto n = input->Read(buffer.data(), buffer.size());
                     if (!n) {
                       readError = n.error();
                       return Fail(n.error());
                     }
                     if (*n == 0) return {};
                     if (auto w = out.WriteAll({buffer.data(), *n}); !w) return w;
                   }
                 });
                 if (st) return {};
                 if (readError) return Fail(*readError);
                 return Fail(st.error().wrap("write stored file"));
               });
}

Result<Stored> Store::PutBytes(std::string_view content, std::string_view extension) const {
  Sha256 sha;
  sha.Update(content);
  return place(sha.HexDigest(), extension, static_cast<int64_t>(content.size()),
               [&](const fs::path& dest) {
                 return writeAtomically(dest, [&](File& out) { return out.WriteAll(content); });
               });
}

fs::path Store::Abs(std::string_view relativePath) const {
  return root_ / PathFromUTF8(relativePath);
}

fs::path Store::ThumbPath(std::string_view relativePath, int size) const {
  const std::string_view hash = hashOf(relativePath);
  if (hash.empty() || !isThumbSize(size)) return {};
  return root_ / "thumbs" / std::string(hash.substr(0, 2)) / fmt::format("{}-{}.webp", hash, size);
}

fs::path Store::ThumbTempPath(std::string_view relativePath, int size) const {
  const fs::path final = ThumbPath(relativePath, size);
  if (final.empty()) return {};
  return final.parent_path() / (ownTempPrefix() + final.filename().string());
}

Status Store::Delete(std::string_view relativePath) const {
  if (relativePath.empty()) return {};
  for (int size : kThumbSizes) {
    const fs::path thumb = ThumbPath(relativePath, size);
    std::error_code ignored;
    if (!thumb.empty()) fs::remove(thumb, ignored);
  }
  const fs::path path = Abs(relativePath);
  std::error_code ec;
  if (fs::remove(path, ec)) return {};
  // remove() reports a missing file as no error and no removal.
  return Fail(SysError("remove", path,
                       ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
}

size_t Store::RemoveLeftovers() const {
  const std::string own = ownTempPrefix();
  size_t removed = 0;
  for (const char* folder : {"files", "thumbs"}) {
    std::error_code ec;
    for (fs::directory_iterator shard(root_ / folder, ec), end; !ec && shard != end;
         shard.increment(ec)) {
      std::error_code typeError;
      if (!shard->is_directory(typeError)) continue;
      std::error_code inner;
      for (fs::directory_iterator it(shard->path(), inner); !inner && it != end;
           it.increment(inner)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kTempPrefix) || name.starts_with(own)) continue;
        if (!it->is_regular_file(typeError)) continue;
        std::error_code removeError;
        if (fs::remove(it->path(), removeError)) ++removed;
      }
    }
  }
  return removed;
}

}  // namespace hamlo::store
