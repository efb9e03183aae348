#include "shell/http/upload.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <httplib.h>

#include "util/fs.h"
#include "util/random.h"
#include "util/stale_entries.h"
#include "util/strings.h"

namespace hamlo::shell {

namespace fs = std::filesystem;

namespace {

constexpr auto kKeepUploads = std::chrono::hours(24);
constexpr auto kSweepEvery = std::chrono::hours(1);

// Old upload folders have served their capture; a failure to remove one is of no consequence.
// The folder is swept at most once an hour: a drop of thousands of files uploads them one by
// one, and a sweep per upload made that quadratic (10,000 files: minutes of listing).
void removeOldUploads(const fs::path& uploads, std::chrono::system_clock::time_point now) {
  static std::mutex mu;
  static std::optional<std::chrono::system_clock::time_point> lastSweep;
  {
    std::lock_guard lock(mu);
    if (lastSweep && now - *lastSweep < kSweepEvery && *lastSweep - now < kSweepEvery) return;
    lastSweep = now;
  }
  RemoveStaleEntries(uploads, "", kKeepUploads, now);
}

void sendJSON(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(PrintJSON(body), "application/json");
}

}  // namespace

Result<Upload> Upload::Begin(const fs::path& root, std::string_view name,
                             std::chrono::system_clock::time_point now) {
  if (root.empty()) return Failf("upload: no storage root");
  const fs::path uploads = root / "uploads";
  removeOldUploads(uploads, now);
  const fs::path dir = fs::absolute(uploads / RandomHex(8));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(SysError("mkdir", dir, ec).wrap("upload"));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  const fs::path file = dir / PathFromUTF8(FileNameForPage(name));
  auto created = File::CreateNew(file);
  if (!created) {
    fs::remove_all(dir, ec);
    return Fail(created.error().wrap("upload"));
  }
  return Upload(dir, std::move(*created));
}

Upload::Upload(Upload&& other) noexcept
    : dir_(std::move(other.dir_)),
      file_(std::exchange(other.file_, std::nullopt)),
      finished_(std::exchange(other.finished_, true)) {}

Upload::~Upload() {
  // Closed first: Windows removes no file that is still open.
  file_.reset();
  if (!finished_) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

Status Upload::Append(std::string_view bytes) {
  if (auto written = file_->WriteAll(bytes); !written) return Fail(written.error().wrap("upload"));
  return {};
}

Result<fs::path> Upload::Finish() {
  // A full disk may fail only the close.
  if (auto closed = file_->Close(); !closed) return Fail(closed.error().wrap("upload"));
  finished_ = true;
  return file_->path();
}

// The header says why these stay separate parameters.
// NOLINTBEGIN(bugprone-easily-swappable-parameters)
Result<fs::path> SaveUpload(const fs::path& root, std::string_view name, std::string_view bytes,
                            std::chrono::system_clock::time_point now) {
  // NOLINTEND(bugprone-easily-swappable-parameters)
  auto upload = Upload::Begin(root, name, now);
  if (!upload) return Fail(upload.error());
  if (auto written = upload->Append(bytes); !written) return Fail(written.error());
  return upload->Finish();
}

void RouteUploads(httplib::Server& server, const Bindings& bindings, size_t maxBytes,
                  std::string tooLargeText) {
  server.Post("/api/upload", [&bindings, maxBytes, tooLargeText](
                                 const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& read) {
    CallResult root;
    try {
      root = bindings.call("GetStorageRoot", Json::array());
    } catch (...) {
      root = {CallResult::Code::kFailed, nullptr, "upload: no storage root"};
    }
    if (root.code != CallResult::Code::kOk || !root.value.is_string()) {
      sendJSON(res, 400,
               Json{{"error", root.error.empty() ? "upload: no storage root" : root.error}});
      return;
    }
    auto upload =
        Upload::Begin(PathFromUTF8(root.value.get<std::string>()), req.get_param_value("name"));
    if (!upload) {
      sendJSON(res, 400, Json{{"error", UserErrorText(upload.error())}});
      return;
    }
    Status written;
    size_t received = 0;
    const bool complete = read([&](const char* data, size_t length) {
      received += length;
      if (received > maxBytes) return false;
      written = upload->Append(std::string_view(data, length));
      return written.has_value();
    });
    if (!written) {
      sendJSON(res, 400, Json{{"error", UserErrorText(written.error())}});
      return;
    }
    if (!complete) {
      // httplib refuses a declared length over the limit before reading (status 413); a
      // chunked body is counted here.
      if (res.status == 413 || received > maxBytes) {
        sendJSON(res, 413, Json{{"error", tooLargeText}});
      } else {
        sendJSON(res, 400, Json{{"error", "upload: the body ended early"}});
      }
      return;
    }
    auto saved = upload->Finish();
    if (!saved) {
      sendJSON(res, 400, Json{{"error", UserErrorText(saved.error())}});
      return;
    }
    sendJSON(res, 200, Json{{"path", saved->string()}});
  });
}

}  // namespace hamlo::shell
