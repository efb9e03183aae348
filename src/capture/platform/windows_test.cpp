// The Win32 probes against a real (wine) desktop. Runs without GoogleTest, which mingw-w64 lacks:
// CHECK records a failure and goes on; main returns 1 when any check failed.
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture/platform/windows.h"

namespace {

using namespace hamlo::platform;

int failures = 0;

#define CHECK(cond)                                                           \
  do {                                                                        \
    if (!(cond)) {                                                            \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

#define CHECK_EQ(a, b)                                                               \
  do {                                                                               \
    const auto& va = (a);                                                            \
    const auto& vb = (b);                                                            \
    if (!(va == vb)) {                                                               \
      std::fprintf(stderr, "%s:%d: failed: %s == %s\n", __FILE__, __LINE__, #a, #b); \
      ++failures;                                                                    \
    }                                                                                \
  } while (0)

// A CF_HDROP block as the file explorer puts it on the clipboard.
HGLOBAL dropFiles(const std::vector<std::wstring>& paths) {
  size_t units = 1;
  for (const auto& p : paths) units += p.size() + 1;
  HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + units * 2);
  auto* df = static_cast<DROPFILES*>(::GlobalLock(mem));
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  auto* out = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(df) + sizeof(DROPFILES));
  for (const auto& p : paths) {
    std::memcpy(out, p.c_str(), p.size() * 2);
    out += p.size() + 1;
  }
  ::GlobalUnlock(mem);
  return mem;
}

void putOnClipboard(UINT format, HANDLE data) {
  CHECK(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  CHECK(::SetClipboardData(format, data) != nullptr);
  ::CloseClipboard();
}

HGLOBAL unicodeText(const std::wstring& text) {
  HGLOBAL mem = ::GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  std::memcpy(::GlobalLock(mem), text.c_str(), (text.size() + 1) * 2);
  ::GlobalUnlock(mem);
  return mem;
}

int opens = 0;
BOOL WINAPI countingOpen(HWND owner) {
  ++opens;
  return ::OpenClipboard(owner);
}

void clipboardFileList() {
  putOnClipboard(CF_HDROP, dropFiles({L"C:\\docs\\a.docx", L"C:\\资料\\报告 1.pdf", L"D:\\z"}));
  const std::vector<std::string> want = {"C:\\docs\\a.docx", "C:\\资料\\报告 1.pdf", "D:\\z"};
  CHECK(ClipboardFiles() == want);

  // Text only: nothing, and the clipboard is never opened.
  putOnClipboard(CF_UNICODETEXT, unicodeText(L"hello"));
  ClipboardAPI api;
  api.open = countingOpen;
  opens = 0;
  CHECK(ClipboardFiles(api).empty());
  CHECK_EQ(opens, 0);

  // Held open by another program at the moment of the paste: nothing.
  putOnClipboard(CF_HDROP, dropFiles({L"C:\\x.txt"}));
  HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, L"hamlo-test-clipboard-held");
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, L"hamlo-test-clipboard-release");
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" hold";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  CHECK(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                         &pi));
  CHECK_EQ(::WaitForSingleObject(held, 20000), WAIT_OBJECT_0);
  CHECK(ClipboardFiles().empty());
  ::SetEvent(release);
  ::WaitForSingleObject(pi.hProcess, 20000);
  ::CloseHandle(pi.hProcess);
  ::CloseHandle(pi.hThread);
  // Closed again on the way out of every call: a second read works.
  CHECK_EQ(ClipboardFiles().size(), size_t{1});
  CHECK(::OpenClipboard(nullptr));
  ::CloseClipboard();
}

// An entry whose reported length is 0 is skipped; a real drop list cannot hold one.
const wchar_t* fakeEntries[] = {L"C:\\one", L"", L"C:\\three"};
UINT WINAPI fakeDragQuery(HDROP, UINT index, LPWSTR buffer, UINT size) {
  if (index == 0xFFFFFFFF) return 3;
  const UINT length = static_cast<UINT>(std::wcslen(fakeEntries[index]));
  if (buffer != nullptr) {
    CHECK_EQ(size, length + 1);
    std::wmemcpy(buffer, fakeEntries[index], length + 1);
  }
  return length;
}
BOOL WINAPI yes(UINT) { return TRUE; }
BOOL WINAPI openOK(HWND) { return TRUE; }
int closes = 0;
BOOL WINAPI countingClose() {
  ++closes;
  return TRUE;
}
HANDLE WINAPI someHandle(UINT) { return reinterpret_cast<HANDLE>(1); }
HANDLE WINAPI noHandle(UINT) { return nullptr; }

void clipboardZeroLengthEntry() {
  ClipboardAPI api{yes, openOK, someHandle, countingClose, fakeDragQuery};
  closes = 0;
  const std::vector<std::string> want = {"C:\\one", "C:\\three"};
  CHECK(ClipboardFiles(api) == want);
  CHECK_EQ(closes, 1);
  api.getData = noHandle;
  CHECK(ClipboardFiles(api).empty());
  CHECK_EQ(closes, 2);
}

LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  return ::DefWindowProcW(w, m, wp, lp);
}

HWND makeWindow(const wchar_t* cls, const std::wstring& title, DWORD style, int w, int h) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = plainProc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = cls;
  ::RegisterClassW(&wc);
  return ::CreateWindowExW(0, cls, title.c_str(), style, 100, 100, w, h, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

void pump() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

// The window comes forward once the desktop has handled the request; a busy machine may take
// a while.
bool cameForward(HWND w) {
  for (int waited = 0; waited < 10000; waited += 10) {
    pump();
    if (::GetForegroundWindow() == w) return true;
    ::Sleep(10);
  }
  return false;
}

void foreground() {
  struct Case {
    const wchar_t* cls;
    std::wstring title;
    std::string wantTitle;
    bool wantWeChat;
  } cases[] = {
      {L"WeChatMainWndForPC", L"微信", "微信", true},
      {L"WeChatLoginWinForPC", L"项目群 - 微信", "项目群 - 微信", true},
      {L"YesMonitorWnd", L"", "", true},
      {L"Notepad", L"Alice - WeChat", "Alice - WeChat", false},
      // Class names are matched whole: window classes ignore case when registered, so a
      // different-case name would reuse the WeChat class here.
      {L"WeChatMainWnd", L"x", "x", false},
      {L"WeChatMainWndForPC2", L"x", "x", false},
      {L"LongTitle", std::wstring(300, L'a') + std::wstring(300, L'群'),
       std::string(300, 'a') +
           [] {
             std::string s;
             for (int i = 0; i < 211; ++i) s += "群";
             return s;
           }(),
       false},
  };
  for (const auto& c : cases) {
    HWND w = makeWindow(c.cls, c.title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 200, 150);
    ::SetForegroundWindow(w);
    CHECK(cameForward(w));
    const ForegroundInfo info = GetForeground();
    if (info.Title != c.wantTitle || info.IsWeChat != c.wantWeChat) {
      std::fprintf(stderr, "foreground %ls: got title of %zu bytes, wechat %d\n", c.cls,
                   info.Title.size(), info.IsWeChat);
      ++failures;
    }
    ::DestroyWindow(w);
    pump();
  }
}

}  // namespace

// The other program of the locked-clipboard case: holds the clipboard open until released.
int holdClipboard() {
  HANDLE held = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"hamlo-test-clipboard-held");
  HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, L"hamlo-test-clipboard-release");
  // With an owner window: a clipboard opened with no owner does not keep other programs out
  // under wine.
  HWND owner =
      ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!held || !release || !::OpenClipboard(owner)) return 1;
  ::SetEvent(held);
  ::WaitForSingleObject(release, 20000);
  ::CloseClipboard();
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "hold") == 0) return holdClipboard();
  clipboardFileList();
  clipboardZeroLengthEntry();
  foreground();
  std::printf("%s\n", failures == 0 ? "windows probes: ok" : "windows probes: FAILED");
  return failures == 0 ? 0 : 1;
}
