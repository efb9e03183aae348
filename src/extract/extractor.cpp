#include "extract/extractor.h"

#include <algorithm>
#include <array>
#include <set>

#include "store/store.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/strings.h"

namespace hamlo::extract {
namespace {

namespace fs = std::filesystem;

const std::set<std::string, std::less<>> kPlainText = {".txt", ".md"};
// WPS Office saves the same Word, Excel and PowerPoint formats under names of its own (.wps
// .et .dps, their templates .wpt .ett .dpt); office-oxide tells the format by the content.
const std::set<std::string, std::less<>> kOffice = {".doc", ".docx", ".xls", ".xlsx",
                                                    ".ppt", ".pptx", ".wps", ".wpt",
                                                    ".et",  ".ett",  ".dps", ".dpt"};
const std::set<std::string, std::less<>> kImage = {".png", ".jpg", ".jpeg",
                                                   ".gif", ".bmp", ".webp"};

// The whole file, read into a string sized once from the open file's length. The file must
// still be a regular file within the limit once opened: it may have been replaced since the
// caller looked.
Result<std::string> readWhole(const fs::path& path) {
  auto file = File::OpenForReading(path);
  if (!file) {
    if (file.error().is(ErrNotRegular)) return Fail(ErrSkipped);
    return Fail(file.error());
  }
  if (file->Size() > kMaxExtractBytes) return Fail(ErrSkipped);
  std::string text;
  // Room for one byte more than the size seen at open: a file that grew since is noticed
  // without a copy.
  text.reserve(static_cast<size_t>(file->Size()) + 1);
  std::array<char, 1 << 16> buffer;
  for (;;) {
    auto n = file->Read(buffer.data(), buffer.size());
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    text.append(buffer.data(), *n);
    if (text.size() > static_cast<size_t>(kMaxExtractBytes)) return Fail(ErrSkipped);
  }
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

bool IsMediaFile(std::string_view lowerExtension, std::string_view kind) {
  return kind == "image" || lowerExtension == ".pdf" || IsImageExtension(lowerExtension);
}

Result<std::string> Extractor::runMediaTool(std::string_view command,
                                            const fs::path& absPath) const {
  std::lock_guard turn(mediaTurn_);
  auto run = RunProcess({mediaTextPath_, std::string(command), absPath.string()}, toolTimeout_);
  if (!run) return Fail(Error(fmt::format("media-text: {}: ", run.error().message())));
  if (!run->ok()) return Failf("media-text: {}: {}", run->runError, TrimSpace(run->err));
  return std::move(run->out);
}

Result<std::string> Extractor::Extract(const fs::path& absPath, std::string_view kind) const {
  const std::string ext = LowerExtension(absPath.string());
  const bool media = IsMediaFile(ext, kind);
  if (media && mediaTextPath_.empty()) return Fail(ErrSkipped);
  std::error_code ec;
  const auto status = fs::status(absPath, ec);
  if (ec) return Fail(SysError("stat", absPath, ec));
  // A folder, a named pipe or a device holds no document: there is nothing to extract, and
  // reading a pipe or /dev/zero would never end.
  if (!fs::is_regular_file(status)) return Fail(ErrSkipped);
  const auto size = fs::file_size(absPath, ec);
  if (ec) return Fail(SysError("stat", absPath, ec));
  if (size > static_cast<uintmax_t>(media ? kMaxMediaBytes : kMaxExtractBytes)) {
    return Fail(ErrSkipped);
  }
  if (media) return runMediaTool(ext == ".pdf" ? "text" : "ocr", absPath);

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
