#include "store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>

#include <openssl/evp.h>

#include "util/fs.h"

namespace hamlo::store {
namespace {

namespace fs = std::filesystem;

constexpr size_t kChunk = 1 << 16;
constexpr std::string_view kTempPrefix = ".tmp-";

// Temporary files of this process carry its id, so that RemoveLeftovers can tell its own puts,
// which may run meanwhile, from the leftovers of a process that is gone.
std::string ownTempPrefix() { return fmt::format("{}{}-", kTempPrefix, ::getpid()); }

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void Update(const void* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
  std::string HexDigest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest.data(), &length);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
      hex += kHex[digest[i] >> 4];
      hex += kHex[digest[i] & 0xf];
    }
    return hex;
  }

 private:
  EVP_MD_CTX* ctx_;
};

// Reads up to `size` bytes, retrying interrupted reads; 0 at the end of the file.
Result<size_t> readSome(int fd, const fs::path& path, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Fail(SysError("read", path, errno));
  }
}

Status writeAll(int fd, const fs::path& path, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write", path, errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

// The SHA-256 of everything from the descriptor's current offset to the end.
Result<std::string> hashFrom(int fd, const fs::path& path) {
  Sha256 sha;
  std::array<char, kChunk> buffer;
  for (;;) {
    auto n = readSome(fd, path, buffer.data(), buffer.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    sha.Update(buffer.data(), *n);
  }
  return sha.HexDigest();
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
  auto opened = OpenRegularFile(path);
  if (!opened) return Fail(opened.error());
  Fd file(opened->fd);
  return hashFrom(file.get(), path);
}

Result<Stored> Store::place(std::string hash, std::string_view extension, int64_t size,
                            const std::function<Status(const fs::path&)>& write) const {
  Stored stored{hash, "", size};
  // A name the file system cannot hold would make the file impossible to keep at all; such an
  // extension (hundreds of bytes after a dot) names no type anyone opens files by.
  if (hash.size() + extension.size() > NAME_MAX) extension = {};
  const fs::path relative = fs::path("files") / hash.substr(0, 2) / (hash + std::string(extension));
  stored.relativePath = relative.lexically_normal().string();
  const fs::path dest = root_ / relative;
  struct stat existing;
  if (::stat(dest.c_str(), &existing) == 0) return stored;

  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return Fail(SysError("mkdir", dest.parent_path(), ec));
  if (auto st = write(dest); !st) return Fail(st.error());
  return stored;
}

namespace {

// Writes through a temporary file in the destination's folder, flushed to disk, then renamed
// over the final name. `fill` writes the bytes; its errors pass through unwrapped, while the
// store's own write failures are returned as they are for the caller to wrap.
Status writeAtomically(const fs::path& dest,
                       const std::function<Status(int, const fs::path&)>& fill) {
  std::string pattern = (dest.parent_path() / (ownTempPrefix() + "XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return Fail(SysError("open", dest, errno));
  const fs::path temp = pattern;
  Fd out(fd);
  auto st = fill(out.get(), temp);
  if (st && ::fchmod(out.get(), 0644) != 0) st = Fail(SysError("chmod", temp, errno));
  if (st && ::fsync(out.get()) != 0) st = Fail(SysError("sync", temp, errno));
  if (st && ::close(out.release()) != 0) st = Fail(SysError("close", temp, errno));
  if (st && ::rename(temp.c_str(), dest.c_str()) != 0) st = Fail(SysError("rename", dest, errno));
  if (!st) ::unlink(temp.c_str());
  return st;
}

}  // namespace

// The source is opened once: the bytes hashed are the bytes copied, and a path that is not a
// regular file is refused before anything is read.
Result<Stored> Store::Put(const fs::path& source) const {
  auto opened = OpenRegularFile(source);
  if (!opened) return Fail(opened.error());
  Fd input(opened->fd);
  auto hash = hashFrom(input.get(), source);
  if (!hash) return Fail(hash.error());

  return place(std::move(*hash), ExtensionOf(source.string()), opened->size,
               [&](const fs::path& dest) -> Status {
                 if (::lseek(input.get(), 0, SEEK_SET) != 0) {
                   return Fail(SysError("seek", source, errno));
                 }
                 // Read errors are the source's and pass unchanged; write errors are wrapped.
                 std::optional<Error> readError;
                 auto st = writeAtomically(dest, [&](int out, const fs::path& temp) -> Status {
                   std::array<char, kChunk> buffer;
                   for (;;) {
                     auto n = readSome(input.get(), source, buffer.data(), buffer.size());
                     if (!n) {
                       readError = n.error();
                       return Fail(n.error());
                     }
                     if (*n == 0) return {};
                     if (auto w = writeAll(out, temp, buffer.data(), *n); !w) return w;
                   }
                 });
                 if (st) return {};
                 if (readError) return Fail(*readError);
                 return Fail(st.error().wrap("write stored file"));
               });
}

Result<Stored> Store::PutBytes(std::string_view content, std::string_view extension) const {
  Sha256 sha;
  sha.Update(content.data(), content.size());
  return place(sha.HexDigest(), extension, static_cast<int64_t>(content.size()),
               [&](const fs::path& dest) {
                 return writeAtomically(dest, [&](int out, const fs::path& temp) {
                   return writeAll(out, temp, content.data(), content.size());
                 });
               });
}

fs::path Store::Abs(std::string_view relativePath) const { return root_ / relativePath; }

Status Store::Delete(std::string_view relativePath) const {
  if (relativePath.empty()) return {};
  const fs::path path = Abs(relativePath);
  if (::unlink(path.c_str()) != 0) return Fail(SysError("remove", path, errno));
  return {};
}

size_t Store::RemoveLeftovers() const {
  const std::string own = ownTempPrefix();
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator shard(root_ / "files", ec), end; !ec && shard != end;
       shard.increment(ec)) {
    std::error_code typeError;
    if (!shard->is_directory(typeError)) continue;
    std::error_code inner;
    for (fs::directory_iterator it(shard->path(), inner); !inner && it != end;
         it.increment(inner)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with(kTempPrefix) || name.starts_with(own)) continue;
      if (!it->is_regular_file(typeError)) continue;
      if (::unlink(it->path().c_str()) == 0) ++removed;
    }
  }
  return removed;
}

}  // namespace hamlo::store
