#include "extract/extractor.h"

#include <algorithm>
#include <fstream>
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

Result<std::string> readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(SysError("open", path, errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(SysError("read", path, errno));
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
  std::error_code ec;
  const auto size = fs::file_size(absPath, ec);
  if (ec) return Fail(SysError("stat", absPath, ec));
  if (size > static_cast<uintmax_t>(kMaxExtractBytes)) return Fail(ErrSkipped);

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
