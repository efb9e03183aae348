#include <windows.h>
// After windows.h, which they need.
#include <sddl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "shell/win32/single_instance.h"
#include "util/log.h"
#include "util/windows.h"

namespace hamlo::shell::win32 {

namespace {

constexpr DWORD kPatienceMillis = 1000;
constexpr char kRaise[] = "raise\n";
constexpr char kDone[] = "ok\n";

// FNV-1a of the key: stable across builds and runs.
std::wstring keyHash(const std::string& key) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
  wchar_t hex[17];
  std::swprintf(hex, 17, L"%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// The current user's SID as text ("S-1-5-21-..."); empty when it cannot be read.
std::wstring userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  std::wstring sid;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      sid = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return sid;
}

// Waits for an overlapped operation on `handle` to finish, or for `stop`; false when stopped,
// timed out or failed (the operation is then cancelled).
bool finish(HANDLE handle, OVERLAPPED& ov, HANDLE stop, DWORD millis, DWORD* transferred) {
  const HANDLE waits[2] = {ov.hEvent, stop};
  const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, millis);
  if (woke != WAIT_OBJECT_0) {
    CancelIo(handle);
    GetOverlappedResult(handle, &ov, transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(handle, &ov, transferred, FALSE) != FALSE;
}

}  // namespace

std::wstring InstanceMutexName(const std::string& key) { return L"Local\\hamlo-" + keyHash(key); }

std::wstring InstancePipeName(const std::string& key) {
  // Pipe names are machine-wide: the user's SID keeps two users' programs apart.
  return L"\\\\.\\pipe\\hamlo-" + userSid() + L"-" + keyHash(key);
}

struct SingleInstance::Impl {
  HANDLE mutex = nullptr;
  HANDLE stop = nullptr;
  std::thread server;
  std::function<void()> raise;

  // The pipe's security: full access for this user, nobody else.
  bool describe(SECURITY_ATTRIBUTES& sa, PSECURITY_DESCRIPTOR& sd) {
    const std::wstring sid = userSid();
    if (sid.empty()) return false;
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                              nullptr)) {
      return false;
    }
    sa = {sizeof sa, sd, FALSE};
    return true;
  }

  HANDLE createPipe(const std::wstring& name, SECURITY_ATTRIBUTES& sa, bool first) {
    const DWORD open =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return CreateNamedPipeW(
        name.c_str(), open,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 64, 64, 0, &sa);
  }

  // Serves one request after another until `stop` is set.
  void serve(std::wstring name, HANDLE pipe, SECURITY_ATTRIBUTES sa, PSECURITY_DESCRIPTOR sd) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    while (pipe != INVALID_HANDLE_VALUE) {
      ResetEvent(ov.hEvent);
      DWORD n = 0;
      bool connected = ConnectNamedPipe(pipe, &ov) != FALSE;
      if (!connected) {
        const DWORD why = GetLastError();
        connected = why == ERROR_PIPE_CONNECTED ||
                    (why == ERROR_IO_PENDING && finish(pipe, ov, stop, INFINITE, &n));
      }
      if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) break;
      if (connected) {
        char request[16] = {};
        ResetEvent(ov.hEvent);
        // A client that says nothing is dropped after a second: it holds no one up.
        bool read = ReadFile(pipe, request, sizeof request - 1, &n, &ov) != FALSE;
        if (!read && GetLastError() == ERROR_IO_PENDING) {
          read = finish(pipe, ov, stop, kPatienceMillis, &n);
        }
        if (read && std::string_view(request, n) == kRaise) {
          raise();
          DWORD written = 0;
          ResetEvent(ov.hEvent);
          if (!WriteFile(pipe, kDone, sizeof kDone - 1, &written, &ov) &&
              GetLastError() == ERROR_IO_PENDING) {
            finish(pipe, ov, stop, kPatienceMillis, &written);
          }
          FlushFileBuffers(pipe);
        }
      }
      DisconnectNamedPipe(pipe);
      CloseHandle(pipe);
      pipe = createPipe(name, sa, false);
    }
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    CloseHandle(ov.hEvent);
    LocalFree(sd);
  }

  // Asks the running program to come forward; false when it did not answer.
  static bool askToRaise(const std::wstring& name) {
    const ULONGLONG deadline = GetTickCount64() + 5000;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // The running one may be starting, or serving another start: wait for the pipe.
    while (GetTickCount64() < deadline) {
      pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
      if (pipe != INVALID_HANDLE_VALUE) break;
      if (GetLastError() == ERROR_PIPE_BUSY) {
        WaitNamedPipeW(name.c_str(), 500);
      } else {
        Sleep(100);
      }
    }
    if (pipe == INVALID_HANDLE_VALUE) return false;
    // The program in front is this one, just started by the user: it may hand the right to
    // come to the front over to the running one.
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(pipe, &server)) AllowSetForegroundWindow(server);
    DWORD n = 0;
    char reply[8] = {};
    const bool answered = WriteFile(pipe, kRaise, sizeof kRaise - 1, &n, nullptr) &&
                          ReadFile(pipe, reply, sizeof reply - 1, &n, nullptr) &&
                          std::string_view(reply, n) == kDone;
    CloseHandle(pipe);
    return answered;
  }
};

SingleInstance::SingleInstance() : impl_(std::make_unique<Impl>()) {}

SingleInstance::~SingleInstance() {
  if (impl_->stop) SetEvent(impl_->stop);
  if (impl_->server.joinable()) impl_->server.join();
  if (impl_->stop) CloseHandle(impl_->stop);
  if (impl_->mutex) CloseHandle(impl_->mutex);
}

Result<SingleInstance::Claimed> SingleInstance::Claim(const std::string& key,
                                                      std::function<void()> raise) {
  Impl& s = *impl_;
  s.raise = std::move(raise);
  const std::wstring pipeName = InstancePipeName(key);
  s.mutex = CreateMutexW(nullptr, FALSE, InstanceMutexName(key).c_str());
  if (s.mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    if (Impl::askToRaise(pipeName)) return Claimed::kHandedOver;
    return Fail(Error("已有一个窖窖在运行，但它没有回应"));
  }

  SECURITY_ATTRIBUTES sa{};
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!s.describe(sa, sd)) {
    // Without a descriptor of our own the pipe would take the default one: no pipe then, and a
    // second start is turned away by the mutex alone.
    Log("无法为单实例管道设置权限，第二次启动将无法唤起已运行的窖窖");
    return Claimed::kFirst;
  }
  HANDLE pipe = s.createPipe(pipeName, sa, true);
  if (pipe == INVALID_HANDLE_VALUE) {
    // Another program holds the name: a second start of ours would talk to it, not to us.
    Logf("无法创建单实例管道（错误 {}）", GetLastError());
    LocalFree(sd);
    return Claimed::kFirst;
  }
  s.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  s.server = std::thread([&s, pipeName, pipe, sa, sd] { s.serve(pipeName, pipe, sa, sd); });
  return Claimed::kFirst;
}

}  // namespace hamlo::shell::win32
