// media-text: the text of a PDF or of a picture on standard output.
//
//   media-text text <file.pdf>   the PDF's text layer; pages without one are recognised
//   media-text ocr <picture>     what recognition reads in a PNG, JPEG, GIF, BMP, WebP or TIFF
//
// The same contract as office-oxide: exit status 0 with the whole text as UTF-8; otherwise one
// line on standard error and a non-zero status (2 for a wrong command line, 1 for a file that
// cannot be read), with nothing on standard output.
//
// The libraries print warnings of their own on standard error; they go to /dev/null so that the
// one line a user sees is ours. The process holds itself to a memory cap and a deadline: a
// hostile file can send a library into work that no limit of ours reaches, and the extractor
// must get a clear error, not a kill.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "media-text/media_text.h"
#include "util/fs.h"
#include "util/tool_output.h"

namespace {

// Below the extractor's own limit of two minutes, so that our message arrives instead.
constexpr std::chrono::seconds kDeadline{100};
constexpr rlim_t kMemoryCap = 3ull << 30;

int errorFd = STDERR_FILENO;

// Standard error is /dev/null once guardProcess has run; our line goes to its copy.
void printError(std::string message) {
  const std::string line = hamlo::ToolErrorLine(std::move(message));
  (void)!::write(errorFd, line.data(), line.size());
}

// A library that runs out of memory aborts; the user is told what happened.
extern "C" void onAbort(int) {
  static const char kMessage[] = "内存不足或文件已损坏，无法读取\n";
  (void)!::write(errorFd, kMessage, sizeof kMessage - 1);
  ::_exit(1);
}

void guardProcess() {
  errorFd = ::dup(STDERR_FILENO);
  if (errorFd < 0) errorFd = STDERR_FILENO;
  if (const int devNull = ::open("/dev/null", O_WRONLY); devNull >= 0) {
    ::dup2(devNull, STDERR_FILENO);
    ::close(devNull);
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizers reserve terabytes of address space; under them the cap would stop everything.
  const rlimit cap{kMemoryCap, kMemoryCap};
  ::setrlimit(RLIMIT_AS, &cap);
#endif
  std::signal(SIGABRT, onAbort);
  // Recognition runs beside what the user is doing: below normal priority, on one core.
  (void)!::nice(10);
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  std::thread([] {
    std::this_thread::sleep_for(kDeadline);
    printError("处理超时，已停止");
    ::_exit(1);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view command = argc == 3 ? argv[1] : "";
  if (command != "text" && command != "ocr") {
    printError("用法: media-text text <PDF 文件> | media-text ocr <图片>");
    return 2;
  }
  guardProcess();
  const auto path = hamlo::PathFromUTF8(argv[2]);
  hamlo::Result<std::string> text;
  try {
    text = command == "text" ? hamlo::media::PdfText(path) : hamlo::media::PictureText(path);
  } catch (const std::bad_alloc&) {
    printError("内存不足，无法读取");
    return 1;
  } catch (const std::exception& e) {
    printError(std::string("无法读取: ") + e.what());
    return 1;
  }
  if (!text) {
    printError(text.error().message());
    return 1;
  }
  if (!hamlo::WriteToolOutput(*text)) {
    printError("写入标准输出失败");
    return 1;
  }
  return 0;
}
