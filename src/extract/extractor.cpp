#include "extract/extractor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <set>

#include "store/store.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/strings.h"

namespace hamlo::extract {
namespace {

namespace fs = std::filesystem;

const std::set<std::string, std::less<>> kPlainText = {".txt", ".md"};
const std::set<std::string, std::less<>> kOffice = {".doc",  ".docx", ".xls",
                                                    ".xlsx", ".ppt",  ".pptx"};
const std::set<std::string, std::less<>> kImage = {".png", ".jpg", ".jpeg",
                                                   ".gif", ".bmp", ".webp"};

// The whole file, read into a string sized once from the open file's length. The file must
// still be a regular file within the limit once opened: it may have been replaced since the
// caller looked.
Result<std::string> readWhole(const fs::path& path) {
  auto opened = OpenRegularFile(path);
  if (!opened) {
    if (opened.error().is(ErrNotRegular)) return Fail(ErrSkipped);
    return Fail(opened.error());
  }
  const int fd = opened->fd;
  if (opened->size > kMaxExtractBytes) {
    ::close(fd);
    return Fail(ErrSkipped);
  }
  std::string text;
  // Room for one byte more than fstat saw: a file that grew since is noticed without a copy.
  text.reserve(static_cast<size_t>(opened->size) + 1);
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return Fail(SysError("read", path, err));
    }
    if (n == 0) break;
    text.append(buffer.data(), static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kMaxExtractBytes)) {
      ::close(fd);
      return Fail(ErrSkipped);
    }
  }
  ::close(fd);
  return text;
}

}  // namespace

const Error ErrSkipped = Error::Sentinel("extract skipped");

std::string LowerExtension(std::string_view path) {
  std::string ext(store::ExtensionOf(path));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool IsImageExtension(std::string_view lowerExtension) { return kImage.contains(lowerExtension); }

Result<std::string> Extractor::Extract(const fs::path& absPath, std::string_view kind) const {
  if (kind == "image") return Fail(ErrSkipped);
  struct stat info {};
  if (::stat(absPath.c_str(), &info) != 0) return Fail(SysError("stat", absPath, errno));
  // A folder, a named pipe or a device holds no document: there is nothing to extract, and
  // reading a pipe or /dev/zero would never end.
  if (!S_ISREG(info.st_mode)) return Fail(ErrSkipped);
  if (info.st_size > kMaxExtractBytes) return Fail(ErrSkipped);

  const std::string ext = LowerExtension(absPath.string());
  if (kPlainText.contains(ext)) return readWhole(absPath);
  if (!kOffice.contains(ext)) return Fail(ErrSkipped);
  if (oxidePath_.empty()) return Fail(Error("office-oxide 路径未配置"));

  auto run = RunProcess({oxidePath_, "text", absPath.string()}, toolTimeout_);
  if (!run) return Fail(Error(fmt::format("office-oxide: {}: ", run.error().message())));
  if (!run->ok()) {
    return Failf("office-oxide: {}: {}", run->runError, TrimSpace(run->err));
  }
  return std::move(run->out);
}

}  // namespace hamlo::extract
