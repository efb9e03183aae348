// Thumbnails of image and PDF items: made by the thumbnail tool in the background, one at a
// time, and handed to the page as data: URLs.
//
// A thumbnail belongs to a stored file, not to an item: items sharing a file share it, and it
// goes when the file does (store::Store::Delete). The page asks by item id only; the path is
// derived here from the database, so nothing the page sends names a file.
#include <algorithm>
#include <filesystem>
#include <set>

#include "service/service.h"
#include "util/file.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/process.h"
#include "util/strings.h"

namespace hamlo::service {
namespace {

namespace fs = std::filesystem;

const Error errThumbSize("缩略图尺寸只能是 small 或 large");
const Error errTooManyThumbs("一次最多取 500 个缩略图");
constexpr size_t kMaxThumbsPerCall = 500;
// A thumbnail larger than this is not one the tool made.
constexpr int64_t kMaxThumbBytes = 4 << 20;

const std::set<std::string, std::less<>> kPictured = {".jpg", ".jpeg", ".png",  ".gif", ".webp",
                                                      ".bmp", ".heic", ".heif", ".pdf"};

bool pictured(std::string_view storedPath) {
  return kPictured.contains(extract::LowerExtension(storedPath));
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const size_t rest = bytes.size() - i; rest > 0) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// The thumbnail's bytes, or "" when there is none (or it cannot be read: the page then shows
// the kind word, which is no error worth a dialog).
std::string readThumb(const fs::path& path) {
  if (path.empty()) return {};
  auto file = File::OpenForReading(path);
  if (!file || file->Size() <= 0 || file->Size() > kMaxThumbBytes) return {};
  std::string bytes(static_cast<size_t>(file->Size()), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    auto n = file->Read(bytes.data() + got, bytes.size() - got);
    if (!n || *n == 0) return {};
    got += *n;
  }
  return bytes;
}

}  // namespace

Result<std::vector<std::string>> Service::GetThumbnails(const std::vector<int64_t>& itemIDs,
                                                        std::string_view size) {
  int pixels = 0;
  if (size == "small") {
    pixels = store::kThumbSmall;
  } else if (size == "large") {
    pixels = store::kThumbLarge;
  } else {
    return Fail(errThumbSize);
  }
  if (itemIDs.size() > kMaxThumbsPerCall) return Fail(errTooManyThumbs);
  auto files = db_->ItemFilesOf(itemIDs);
  if (!files) return Fail(files.error());
  std::vector<std::string> urls(itemIDs.size());
  for (const auto& [itemID, storedPath] : *files) {
    if (!pictured(storedPath)) continue;
    const std::string bytes = readThumb(store_->ThumbPath(storedPath, pixels));
    if (bytes.empty()) {
      queueThumbnail(itemID, storedPath);
      continue;
    }
    const std::string url = "data:image/webp;base64," + base64(bytes);
    for (size_t i = 0; i < itemIDs.size(); ++i) {
      if (itemIDs[i] == itemID) urls[i] = url;
    }
  }
  return urls;
}

void Service::queueThumbnail(int64_t itemID, const std::string& storedPath) {
  if (thumbnailerPath_.empty() || !pictured(storedPath)) return;
  {
    std::lock_guard lock(thumbMu_);
    if (thumbClosing_ || !thumbTried_.insert(storedPath).second) return;
    thumbJobs_.push_back({itemID, storedPath});
  }
  thumbCv_.notify_one();
}

void Service::catchUpThumbnails() {
  if (thumbnailerPath_.empty()) return;
  auto done = GetSetting(kThumbsCaughtUpSetting);
  if (!done || *done == "1") return;
  auto files = db_->AllItemFiles();
  if (!files) {
    Logf("thumbnail catch-up: {}", files.error().message());
    return;
  }
  size_t queued = 0;
  for (const auto& [itemID, storedPath] : *files) {
    std::error_code ec;
    if (!pictured(storedPath) ||
        fs::exists(store_->ThumbPath(storedPath, store::kThumbSmall), ec)) {
      continue;
    }
    queueThumbnail(itemID, storedPath);
    ++queued;
  }
  if (queued > 0) Logf("thumbnails: {} files captured earlier are queued", queued);
  {
    std::lock_guard lock(thumbMu_);
    if (thumbClosing_) return;
    thumbJobs_.push_back({0, ""});  // the catch-up is done once the worker reaches this
  }
  thumbCv_.notify_one();
}

void Service::thumbnailLoop() {
  for (;;) {
    ThumbJob job;
    {
      std::unique_lock lock(thumbMu_);
      thumbCv_.wait(lock, [&] { return thumbClosing_ || !thumbJobs_.empty(); });
      if (thumbClosing_) return;
      job = std::move(thumbJobs_.front());
      thumbJobs_.pop_front();
    }
    if (job.storedPath.empty()) {
      LogFailure("remembering the thumbnail catch-up",
                 db_->SetSetting(kThumbsCaughtUpSetting, "1"));
      continue;
    }
    if (auto st = makeThumbnail(job.storedPath); !st) {
      Logf("thumbnail of {}: {}", job.storedPath, st.error().message());
      continue;
    }
    emit("thumbnail-ready", Json{{"itemId", job.itemID}});
  }
}

// The large one from the file, then the small one from the large one: a PDF page or a photo
// is decoded once.
Status Service::makeThumbnail(const std::string& storedPath) {
  const fs::path small = store_->ThumbPath(storedPath, store::kThumbSmall);
  if (small.empty()) return {};
  std::error_code ec;
  if (fs::exists(small, ec)) return {};
  fs::path source = store_->Abs(storedPath);
  for (int size : {store::kThumbLarge, store::kThumbSmall}) {
    const fs::path target = store_->ThumbPath(storedPath, size);
    const fs::path temp = store_->ThumbTempPath(storedPath, size);
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Fail(SysError("mkdir", target.parent_path(), ec));
    auto run = RunProcess({thumbnailerPath_, source.string(), temp.string(), std::to_string(size)},
                          kThumbnailTimeout);
    if (!run) return Fail(run.error());
    if (!run->ok()) {
      fs::remove(temp, ec);
      std::string message(TrimSpace(run->err));
      return Fail(Error(message.empty() ? run->runError : message));
    }
    fs::rename(temp, target, ec);
    if (ec) {
      fs::remove(temp, ec);
      return Fail(SysError("rename", target, ec));
    }
    source = target;
  }
  // The last item naming the file may have gone while its picture was made.
  if (auto refs = db_->CountPathRefs(storedPath); refs && *refs == 0) {
    for (int size : store::kThumbSizes) fs::remove(store_->ThumbPath(storedPath, size), ec);
  }
  return {};
}

void Service::closeThumbnails() {
  {
    std::lock_guard lock(thumbMu_);
    thumbClosing_ = true;
    thumbJobs_.clear();
  }
  thumbCv_.notify_all();
  if (thumbThread_.joinable()) thumbThread_.join();
}

}  // namespace hamlo::service
