#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <vector>

#include "util/desktop.h"
#include "util/fs.h"
#include "util/windows.h"

namespace hamlo {

namespace fs = std::filesystem;

namespace {

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

// The extensions that make a file a program, lower-cased, each with its dot.
std::vector<std::wstring> programExtensions() {
  const wchar_t* env = _wgetenv(L"PATHEXT");
  std::wstring_view rest = env && *env ? env : L".COM;.EXE;.BAT;.CMD";
  std::vector<std::wstring> extensions;
  while (!rest.empty()) {
    const size_t semicolon = std::min(rest.find(L';'), rest.size());
    std::wstring extension(rest.substr(0, semicolon));
    rest.remove_prefix(std::min(semicolon + 1, rest.size()));
    if (extension.empty()) continue;
    if (extension.front() != L'.') extension.insert(0, 1, L'.');
    extensions.push_back(lower(std::move(extension)));
  }
  return extensions;
}

bool isRegularFile(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// As Windows' own command interpreter looks: the name itself when its extension is a program's,
// then the name with each program extension appended.
std::optional<fs::path> findProgram(const fs::path& path,
                                    const std::vector<std::wstring>& extensions) {
  const std::wstring extension = lower(path.extension().wstring());
  if (!extension.empty() &&
      std::find(extensions.begin(), extensions.end(), extension) != extensions.end() &&
      isRegularFile(path)) {
    return path;
  }
  for (const auto& candidate : extensions) {
    fs::path withExtension = path;
    withExtension += candidate;
    if (isRegularFile(withExtension)) return withExtension;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  const auto extensions = programExtensions();
  const fs::path wanted = PathFromUTF8(name);
  if (name.find_first_of("/\\:") != std::string::npos) {
    if (auto found = findProgram(wanted, extensions)) return found->string();
    return std::nullopt;
  }
  const wchar_t* env = _wgetenv(L"PATH");
  std::wstring_view rest = env ? env : L"";
  while (true) {
    const size_t semicolon = rest.find(L';');
    std::wstring_view dir = rest.substr(0, semicolon);
    // An entry may be quoted, for the semicolons in it.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (!dir.empty() && fs::path(dir).is_absolute()) {
      if (auto found = findProgram(fs::path(dir) / wanted, extensions)) return found->string();
    }
    if (semicolon == std::wstring_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return std::nullopt;
}

Status OpenWithDesktop(const std::string& path) {
  // The program a file type opens with may be a shell extension, which needs COM on the
  // calling thread; a thread that already has it in another mode keeps it.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring file = PathFromUTF8(path).make_preferred().wstring();
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error boxes of the shell's own: the caller shows the error.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  const BOOL started = ShellExecuteExW(&info);
  const DWORD why = GetLastError();
  if (SUCCEEDED(com)) CoUninitialize();
  if (!started) return Fail(windows::SysError("open with the desktop", PathFromUTF8(path), why));
  return {};
}

}  // namespace hamlo
