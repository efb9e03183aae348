/*
 * Asks Windows for the program's folder, the home folder and the process id, and supplies helpers
 * for other Windows code: argument quoting, conversion between UTF-8 and UTF-16, and system error
 * codes turned into Error values. SysError relies on Narrow for the system's message text.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "util/fs.h"
#include "util/platform.h"
#include "util/windows.h"

namespace hamlo {

std::filesystem::path ExecutableDir() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A path that does not fit returns the full buffer size, so only a smaller count means the
    // path is whole.
    if (n < buffer.size()) return std::filesystem::path(buffer.substr(0, n)).parent_path();
    buffer.resize(buffer.size() * 2);  // a long path: ask again with room for it
  }
}

std::filesystem::path HomeDir() {
  // The variable first: it is what a user (or a test) sets to move the home folder.
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return profile;
  wchar_t* folder = nullptr;
  std::filesystem::path home;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) home = folder;
  // The string is ours to free even when the call failed; null is accepted.
  CoTaskMemFree(folder);
  return home;
}

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

int64_t CurrentProcessId() { return GetCurrentProcessId(); }

namespace windows {

std::wstring QuoteArgument(const std::wstring& arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there each is doubled and one more escapes the
    // quote, so two and a quote become five and a quote. Elsewhere they are written as counted.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // These stand before the closing quote, which an odd number would escape: one trailing backslash
  // becomes two.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring Widen(std::string_view utf8) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  // Otherwise the first call measures and the second fills.
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                      nullptr, nullptr);
  return utf8;
}

Error SysError(std::string_view op, const std::filesystem::path& path, unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return hamlo::SysError(op, path, ENOENT);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return hamlo::SysError(op, path, ENOSPC);
    case ERROR_WRITE_PROTECT:
      return hamlo::SysError(op, path, EROFS);
    default:
      break;
  }
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `text`, hence the cast;
  // the text is copied before LocalFree releases it.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n > 0 ? Narrow({text, n}) : fmt::format("Windows error {}", code);
  LocalFree(text);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return Error(message).wrap(fmt::format("{} {}", op, path.string()));
}

}  // namespace windows
}  // namespace hamlo
