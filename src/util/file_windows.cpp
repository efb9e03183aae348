/*
 * Implements file handles and durable replacement on Win32 handles, reporting each failure with
 * the code from GetLastError. The factories store the HANDLE as an integer in a File, which owns
 * it until Close or the destructor. That code belongs to the thread and later calls may change it,
 * so it is read before any cleanup. Transfers are cut into pieces that fit a DWORD, and only
 * WriteAll loops over them.
 */
#include <windows.h>

#include <random>
#include <utility>

#include "util/file.h"
#include "util/fs.h"
#include "util/windows.h"

namespace hamlo {

namespace fs = std::filesystem;

namespace {

// Undoes the cast made when the File was built; -1 is the same value as INVALID_HANDLE_VALUE.
HANDLE handleOf(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

Result<File> File::OpenForReading(const fs::path& path) {
  // Others may go on reading, writing, renaming and deleting, as on POSIX.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // Read before GetFileAttributesW, which may set an error code of its own.
    const DWORD err = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Opening a folder without backup semantics fails as access denied, so the attributes tell a
    // folder from a file whose permissions forbid reading.
    if (err == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Fail(ErrNotRegular.wrap(fmt::format("open {}", path.string())));
    }
    return Fail(windows::SysError("open", path, err));
  }
  // The File owns h from here, so the refusals below close it.
  File file(reinterpret_cast<intptr_t>(h), path);
  // Pipes, consoles and devices open like files.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    return Fail(ErrNotRegular.wrap(fmt::format("open {}", path.string())));
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) return Fail(windows::SysError("stat", path, GetLastError()));
  file.size_ = size.QuadPart;
  return file;
}

Result<File> File::CreateUnique(const fs::path& dir, std::string_view prefix) {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The ending is eight hex digits, padded with zeros: prefix "tmp" and the random value 0x2a
    // give "tmp0000002a".
    const fs::path path = dir / fmt::format("{}{:08x}", prefix, random());
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return File(reinterpret_cast<intptr_t>(h), path);
    // Only a name collision is worth another random name; other errors would repeat, so they end
    // the loop at once.
    if (GetLastError() != ERROR_FILE_EXISTS) {
      return Fail(windows::SysError("open", dir / prefix, GetLastError()));
    }
  }
  return Fail(windows::SysError("open", dir / prefix, ERROR_FILE_EXISTS));
}

Result<File> File::CreateNew(const fs::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(windows::SysError("open", path, GetLastError()));
  File file(reinterpret_cast<intptr_t>(h), path);
  // A reserved name (CON, NUL, COM1, in any folder and with any extension) opens the device
  // instead of making a file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    // Reported like any taken name; the device's handle closes with file.
    return Fail(windows::SysError("open", path, ERROR_FILE_EXISTS));
  }
  return file;
}

File::~File() {
  if (handle_ != -1) CloseHandle(handleOf(handle_));
}

Result<size_t> File::Read(char* buffer, size_t size) {
  DWORD n = 0;
  // ReadFile takes a 32-bit count, so a larger size is capped at 1 GiB instead of being truncated
  // by the cast. A short result therefore does not mean the end of the file; only 0 does.
  const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(handleOf(handle_), buffer, ask, &n, nullptr)) {
    return Fail(windows::SysError("read", path_, GetLastError()));
  }
  return static_cast<size_t>(n);
}

Status File::WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    // The same cap as in Read, but the loop finishes the job: 2.5 GiB goes out as requests of 1, 1
    // and 0.5 GiB.
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handleOf(handle_), bytes.data(), ask, &n, nullptr)) {
      return Fail(windows::SysError("write", path_, GetLastError()));
    }
    bytes.remove_prefix(n);
  }
  return {};
}

Status File::Sync() {
  if (!FlushFileBuffers(handleOf(handle_))) {
    return Fail(windows::SysError("sync", path_, GetLastError()));
  }
  return {};
}

Status File::Close() {
  // The handle becomes -1 first, so the destructor does not close it a second time, even when this
  // close fails.
  if (!CloseHandle(handleOf(std::exchange(handle_, -1)))) {
    return Fail(windows::SysError("close", path_, GetLastError()));
  }
  return {};
}

Status File::Rewind() {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(handleOf(handle_), start, nullptr, FILE_BEGIN)) {
    return Fail(windows::SysError("seek", path_, GetLastError()));
  }
  return {};
}

Status RenameReplacing(const fs::path& from, const fs::path& to) {
  // Without the replace flag an existing target would make the move fail; write-through holds the
  // return until the move is on the disk.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Fail(windows::SysError("rename", to, GetLastError()));
  }
  return {};
}

Status SyncFileAt(const fs::path& path) {
  // FlushFileBuffers needs a handle open for writing.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(windows::SysError("open", path, GetLastError()));
  const bool flushed = FlushFileBuffers(h);
  // Taken before CloseHandle can change it; it is used only when the flush failed.
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!flushed) return Fail(windows::SysError("sync", path, err));
  return {};
}

// NTFS journals a folder's entries with the change itself.
void SyncFolder(const fs::path&) {}

}  // namespace hamlo
