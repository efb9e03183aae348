// thumbnailer: a small WebP picture of an image or of a PDF's first page.
//
//   thumbnailer <file> <out.webp> <size>
//
// The picture's longer side is at most <size> pixels (16 to 2048). Exit status 0 once <out> is
// written; otherwise one line on standard error and a non-zero status (2 for a wrong command
// line, 1 for a file that cannot be made into a picture), and no <out>.
//
// The program limits its own memory and runs at low priority: it is started in the background
// for files a user dropped, which may be hostile. Its time is limited by the caller.
#include <sys/resource.h>

#include <charconv>
#include <string>
#include <string_view>

#include "thumbnail.h"
#include "util/tool_output.h"

namespace {

// Decoding a picture within the pixel limit needs far less; a decoder that asks for more is
// being fooled by its file.
constexpr rlim_t kMemoryLimit = 1ull << 30;

void limitSelf() {
  // Sanitizers reserve terabytes of address space for their shadow memory.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  struct rlimit memory = {kMemoryLimit, kMemoryLimit};
  ::setrlimit(RLIMIT_AS, &memory);
#endif
  ::setpriority(PRIO_PROCESS, 0, 10);
}

}  // namespace

int main(int argc, char** argv) {
  int size = 0;
  if (argc == 4) {
    const std::string_view text = argv[3];
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
    if (ec != std::errc() || end != text.data() + text.size()) size = 0;
  }
  if (argc != 4 || size < 16 || size > 2048) {
    hamlo::PrintToolError("用法: thumbnailer <文件> <输出.webp> <边长 16–2048>");
    return 2;
  }
  limitSelf();
  if (auto st = hamlo::thumbnailer::Init(argv[0]); !st) {
    hamlo::PrintToolError(st.error().message());
    return 1;
  }
  if (auto st = hamlo::thumbnailer::MakeThumbnail(argv[1], argv[2], size); !st) {
    hamlo::PrintToolError(st.error().message());
    return 1;
  }
  return 0;
}
