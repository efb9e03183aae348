// The served program on Windows: started with CreateProcess, its output read through pipes.
// Before windows.h, as httplib's own include of it asks.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cwctype>
#include <thread>

#include <gtest/gtest.h>

#include "app/serve_test_served.h"
#include "util/windows.h"

namespace hamlo::app {

namespace fs = std::filesystem;

// The read ends of both pipes belong to the test for the object's whole life, so output can still
// be read after the child has gone. The destructor closes them together with the process handle.
struct ServedProcess::Impl {
  HANDLE process = nullptr;
  DWORD pid = 0;
  HANDLE out = nullptr, err = nullptr;
  // Set by waitExit once the child has ended; it tells the destructor that there is nothing left
  // to terminate.
  bool exited = false;
};

namespace {

std::wstring upper(std::wstring_view text) {
  std::wstring out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); });
  return out;
}

// The key by which entries are matched and sorted: "Path=C:\bin" gives "PATH", so a change to PATH
// finds the inherited entry however it is spelled.
std::wstring nameOf(const std::wstring& entry) {
  // Entries such as "=C:=C:\dir" start with their "=".
  return upper(std::wstring_view(entry).substr(0, entry.find(L'=', 1)));
}

// This process's environment with `changes` ("NAME=value"; "NAME=" removes) applied, as
// CreateProcess takes it: sorted by name, whatever the case, and ending in an empty entry. The
// rest is kept: Windows' sockets need SystemRoot.
std::wstring environmentWith(const std::vector<std::wstring>& changes) {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  // The block is a run of null-terminated strings closed by an empty one, so each step skips a
  // string and its terminator.
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) entries.emplace_back(p);
  FreeEnvironmentStringsW(block);
  for (const auto& change : changes) {
    const std::wstring name = nameOf(change);
    // The inherited entry goes first, so a name never ends up in the block twice.
    std::erase_if(entries, [&](const std::wstring& e) { return nameOf(e) == name; });
    // "HAMLO_TOKEN=" is 12 characters, no more than its 11-character name plus the "=", so it only
    // removes. A change with a value is longer and is added.
    if (change.size() > name.size() + 1) entries.push_back(change);
  }
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return nameOf(a) < nameOf(b); });
  std::wstring out;
  for (const auto& entry : entries) {
    out += entry;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

// Returns the write end, meant for the child, and puts the read end in `read`; the caller closes
// both.
HANDLE inheritablePipe(HANDLE& read) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE write = nullptr;
  EXPECT_TRUE(CreatePipe(&read, &write, &inherit, 0));
  // CreatePipe made both ends inheritable; the read end must stay with the test alone.
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return write;
}

// Waits up to `wait` for bytes in the pipe and reads what is there; empty at its end.
std::string readSome(HANDLE pipe, std::chrono::milliseconds wait, bool& ended) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    DWORD available = 0;
    // Peeking never blocks, whereas ReadFile on an empty pipe would wait past the deadline. The
    // peek fails once every write end is closed and the pipe is drained, which is taken as the
    // end.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      ended = true;
      return "";
    }
    if (available > 0) {
      // Asking for no more than the peek reported lets ReadFile return at once.
      std::string bytes(available, '\0');
      DWORD n = 0;
      if (!ReadFile(pipe, bytes.data(), available, &n, nullptr)) ended = true;
      bytes.resize(n);
      return bytes;
    }
    // Checked after the peek, so even a zero wait looks at the pipe once. A timeout returns empty
    // too, but leaves `ended` as it was.
    if (std::chrono::steady_clock::now() >= deadline) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ServedProcess::ServedProcess(const fs::path& home, const fs::path& bin,
                             const std::vector<std::string>& args,
                             const std::vector<std::string>& extraEnv)
    : impl_(std::make_unique<Impl>()) {
  // CreateProcessW takes one string, not a list, so each argument is quoted before joining. No
  // application name is passed below, so the first argument names the program.
  std::wstring commandLine;
  for (const auto& arg : args) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += windows::QuoteArgument(windows::Widen(arg));
  }
  const wchar_t* path = _wgetenv(L"PATH");
  // `bin` comes first in PATH so that its programs are found before any others of the same name.
  std::vector<std::wstring> changes = {
      L"USERPROFILE=" + home.wstring(),
      L"PATH=" + bin.wstring() + L";" + (path ? path : L""),
      L"HAMLO_TOKEN=",
  };
  // Changes are applied in order, so an extra entry replaces a default above with the same name.
  for (const auto& entry : extraEnv) changes.push_back(windows::Widen(entry));
  std::wstring environment = environmentWith(changes);

  HANDLE outWrite = inheritablePipe(impl_->out);
  HANDLE errWrite = inheritablePipe(impl_->err);
  // Only the two pipes reach the child: the test's own sockets stay here.
  std::array<HANDLE, 2> inherited{outWrite, errWrite};
  // The first call only asks how large the list must be and is expected to fail; the second one
  // initialises it.
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributeBuffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
  EXPECT_TRUE(InitializeProcThreadAttributeList(attributes, 1, 0, &size));
  // The list keeps a pointer to `inherited` rather than a copy, so the array must outlive it.
  EXPECT_TRUE(UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                        inherited.data(), sizeof inherited, nullptr, nullptr));
  STARTUPINFOEXW startup{};
  // The size of the extended structure, which EXTENDED_STARTUPINFO_PRESENT below requires.
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullptr;
  startup.StartupInfo.hStdOutput = outWrite;
  startup.StartupInfo.hStdError = errWrite;
  startup.lpAttributeList = attributes;
  // Zeroed, so that after a failed start the process handle stays null and the destructor skips
  // it.
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance must be
  // on for the handle list to work; the list then narrows it to the two pipes.
  EXPECT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                             environment.data(), nullptr, &startup.StartupInfo, &info))
      << "start " << args[0] << ": error " << GetLastError();
  DeleteProcThreadAttributeList(attributes);
  // The child holds its own copies. Were these left open, the pipes would never report their end
  // after the child exits.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  impl_->process = info.hProcess;
  impl_->pid = info.dwProcessId;
}

ServedProcess::~ServedProcess() {
  if (impl_->process != nullptr) {
    if (!impl_->exited) {
      // Termination is only requested here; the wait makes sure the child is gone before the
      // destructor returns.
      TerminateProcess(impl_->process, 137);
      WaitForSingleObject(impl_->process, INFINITE);
    }
    CloseHandle(impl_->process);
  }
  CloseHandle(impl_->out);
  CloseHandle(impl_->err);
}

// Returns the first line without its newline. It is empty after 30 seconds, at the pipe's end or
// on a failed read, and a line cut short is dropped.
std::string ServedProcess::readyLine() {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  // One byte at a time: what follows the line stays in the pipe.
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    DWORD available = 0;
    if (!PeekNamedPipe(impl_->out, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    char c = 0;
    DWORD n = 0;
    if (!ReadFile(impl_->out, &c, 1, &n, nullptr) || n != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

// Reads until the pipe ends or stays silent for 200 ms, so with a child still running this is only
// what it has written so far.
std::string ServedProcess::stderrText() {
  std::string text;
  bool ended = false;
  while (!ended) {
    const std::string more = readSome(impl_->err, std::chrono::milliseconds(200), ended);
    if (more.empty()) break;
    text += more;
  }
  return text;
}

int ServedProcess::waitExit() {
  // A child still running after 30 seconds gives -2 and leaves `exited` false, so the destructor
  // still terminates it.
  if (WaitForSingleObject(impl_->process, 30000) != WAIT_OBJECT_0) return -2;
  impl_->exited = true;
  DWORD code = 0;
  GetExitCodeProcess(impl_->process, &code);
  return static_cast<int>(code);
}

bool ServedProcess::sendStopSignal(bool) { return false; }

int64_t ServedProcess::pid() const { return impl_->pid; }

bool ServedProcess::FakeDesktopOpener(const fs::path&, const fs::path&) { return false; }

}  // namespace hamlo::app
