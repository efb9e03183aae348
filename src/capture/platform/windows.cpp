// The Win32 probes, straight onto user32 and shell32.
#include "capture/platform/windows.h"

#include <shellapi.h>

namespace hamlo::platform {
namespace {

std::string narrow(const wchar_t* units, size_t length) {
  return UTF16ToUTF8(reinterpret_cast<const char16_t*>(units), length);
}

}  // namespace

std::vector<std::string> ClipboardFiles(const ClipboardAPI& api) {
  std::vector<std::string> files;
  if (!api.isFormatAvailable(kCfHDrop)) return files;
  if (!api.open(nullptr)) return files;
  // The clipboard belongs to the thread that opened it until it is closed: close on every way
  // out.
  struct Closer {
    const ClipboardAPI& api;
    ~Closer() { api.close(); }
  } closer{api};

  // The handle is the file list itself; DragQueryFileW reads it without locking.
  auto drop = static_cast<HDROP>(api.getData(kCfHDrop));
  if (drop == nullptr) return files;
  const UINT count = api.dragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = api.dragQueryFile(drop, i, nullptr, 0);
    if (length == 0) continue;
    std::wstring buffer(length + 1, L'\0');
    api.dragQueryFile(drop, i, buffer.data(), length + 1);
    files.push_back(narrow(buffer.data(), length));
  }
  return files;
}

ForegroundInfo GetForeground() {
  ForegroundInfo info;
  HWND window = ::GetForegroundWindow();
  if (window == nullptr) return info;
  wchar_t title[512];
  const int titleLength = ::GetWindowTextW(window, title, 512);
  if (titleLength > 0) info.Title = narrow(title, static_cast<size_t>(titleLength));
  wchar_t className[256];
  const int classLength = ::GetClassNameW(window, className, 256);
  const std::string cls =
      classLength > 0 ? narrow(className, static_cast<size_t>(classLength)) : std::string();
  info.IsWeChat = IsWeChatClass(cls);
  return info;
}

}  // namespace hamlo::platform
