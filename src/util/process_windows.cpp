#include <windows.h>

#include <array>
#include <thread>

#include "util/process.h"
#include "util/windows.h"

namespace hamlo {
namespace {

using namespace std::chrono;

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
  }
};

// The read end stays here; the write end is inherited by the child only.
Status makePipe(Handle& read, Handle& write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r, w;
  if (!CreatePipe(&r, &w, &inherit, 0)) return Fail(windows::SysError("pipe", "", GetLastError()));
  read.h = r;
  write.h = w;
  SetHandleInformation(read.h, HANDLE_FLAG_INHERIT, 0);
  return {};
}

void drain(HANDLE pipe, std::string& sink) {
  std::array<char, 1 << 16> buffer;
  DWORD n = 0;
  while (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) && n > 0) {
    sink.append(buffer.data(), n);
  }
}

}  // namespace

Result<ProcessResult> RunProcess(const std::vector<std::string>& argv, milliseconds timeout) {
  if (argv.empty()) return Fail(Error("no program to run"));
  Handle outRead, outWrite, errRead, errWrite;
  if (auto st = makePipe(outRead, outWrite); !st) return Fail(st.error());
  if (auto st = makePipe(errRead, errWrite); !st) return Fail(st.error());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         OPEN_EXISTING, 0, nullptr));
  if (nul.h == nullptr) return Fail(windows::SysError("open", "NUL", GetLastError()));

  // Only these three handles reach the child, whatever else this process has open: a pipe's
  // write end inherited by a program started from another thread would hold its end open.
  std::array<HANDLE, 3> inherited{nul.h, outWrite.h, errWrite.h};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributeBuffer(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 sizeof inherited, nullptr, nullptr)) {
    return Fail(windows::SysError("fork/exec", argv[0], GetLastError()));
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nul.h;
  startup.StartupInfo.hStdOutput = outWrite.h;
  startup.StartupInfo.hStdError = errWrite.h;
  startup.lpAttributeList = attributes;

  // No shell: the command line is the argument vector quoted for the child's C runtime, and
  // Windows looks a bare program name up itself (adding .exe).
  std::wstring commandLine;
  for (const auto& arg : argv) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += windows::QuoteArgument(windows::Widen(arg));
  }
  // The program and whatever it starts share a job, so that a time-out ends all of them.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.h != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                     nullptr, &startup.StartupInfo, &info);
  const DWORD startError = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (!started) return Fail(windows::SysError("fork/exec", argv[0], startError));
  Handle process(info.hProcess), thread(info.hThread);
  if (job.h != nullptr) AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  outWrite.reset();
  errWrite.reset();
  nul.reset();

  ProcessResult result;
  std::thread outReader(drain, outRead.h, std::ref(result.out));
  std::thread errReader(drain, errRead.h, std::ref(result.err));
  const auto ms = duration_cast<milliseconds>(timeout).count();
  const bool timedOut =
      WaitForSingleObject(process.h, ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms)) ==
      WAIT_TIMEOUT;
  if (timedOut) TerminateProcess(process.h, 1);
  WaitForSingleObject(process.h, INFINITE);
  // Ends whatever the program left running, which would otherwise hold the pipes open.
  job.reset();
  outReader.join();
  errReader.join();

  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  if (timedOut) {
    result.runError =
        fmt::format("运行超过 {} 秒，已终止", duration_cast<seconds>(timeout).count());
  } else if (code != 0) {
    result.runError = fmt::format("exit status {}", code);
  }
  return result;
}

}  // namespace hamlo
