// Microsoft Edge's stand-in for the desktop suite (wine has no Edge): installed as msedge.exe
// where the registry's App Paths entry says, it writes its arguments (UTF-8, one a line) to the
// file HAMLO_FAKE_EDGE_LOG names, then shows a window as Edge's --app mode would: titled as the
// library page titles itself, at --window-position, --window-size large. It ends when the
// window is closed.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

LRESULT CALLBACK proc(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, msg, wp, lp);
}

bool pair(const std::wstring& arg, const wchar_t* flag, int& a, int& b) {
  if (arg.rfind(flag, 0) != 0) return false;
  return swscanf(arg.c_str() + wcslen(flag), L"%d,%d", &a, &b) == 2;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT, w = 800, h = 600;
  std::string log;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    pair(arg, L"--window-position=", x, y);
    pair(arg, L"--window-size=", w, h);
    char line[4096];
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, arg.c_str(), -1, line, sizeof line, nullptr, nullptr);
    if (n > 0) log += std::string(line) + "\n";
  }
  if (const wchar_t* path = _wgetenv(L"HAMLO_FAKE_EDGE_LOG"); path && *path) {
    if (FILE* f = _wfopen(path, L"ab")) {
      std::fputs(log.c_str(), f);
      std::fputs("--\n", f);
      std::fclose(f);
    }
  }
  WNDCLASSW cls{};
  cls.lpfnWndProc = proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  cls.lpszClassName = L"Chrome_WidgetWin_1";
  RegisterClassW(&cls);
  HWND window = CreateWindowExW(0, cls.lpszClassName, L"窖窖", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x,
                                y, w, h, nullptr, nullptr, cls.hInstance, nullptr);
  if (!window) return 1;
  SetForegroundWindow(window);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
