#include "shell/http/upload.h"

#include <sys/random.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <httplib.h>

#include "util/fs.h"
#include "util/strings.h"

namespace hamlo::shell {

namespace fs = std::filesystem;

namespace {

constexpr auto kKeepUploads = std::chrono::hours(24);
constexpr auto kSweepEvery = std::chrono::hours(1);
constexpr size_t kMaxNameBytes = 200;

std::string randomFolderName() {
  unsigned char bytes[8] = {};
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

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
  std::error_code ec;
  for (fs::directory_iterator it(uploads, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code timeEc;
    const auto written = fs::last_write_time(it->path(), timeEc);
    if (timeEc) continue;
    // Age on the file clock, shifted by how far the given moment is from the real one.
    const auto age =
        (fs::file_time_type::clock::now() - written) + (now - std::chrono::system_clock::now());
    if (age > kKeepUploads) {
      std::error_code rmEc;
      fs::remove_all(it->path(), rmEc);
    }
  }
}

void sendJSON(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

}  // namespace

std::string UploadFileName(std::string_view raw) {
  // The path goes back to the page in JSON, which cannot carry invalid UTF-8: a name with such
  // bytes would come back as a path that names no file.
  const std::string valid = ToValidUTF8(raw);
  std::string_view name = valid;
  const size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string out;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    out += c;
  }
  if (out.size() > kMaxNameBytes) {
    // Cut on a UTF-8 boundary, keeping the extension the capture looks at.
    const size_t dot = out.rfind('.');
    std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : "";
    size_t keep = kMaxNameBytes - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out = out.substr(0, keep) + ext;
  }
  if (out.empty() || out == "." || out == "..") out = "file";
  return out;
}

Result<fs::path> SaveUpload(const fs::path& root, std::string_view name, std::string_view bytes,
                            std::chrono::system_clock::time_point now) {
  if (root.empty()) return Failf("upload: no storage root");
  const fs::path uploads = root / "uploads";
  removeOldUploads(uploads, now);
  const fs::path dir = uploads / randomFolderName();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail(SysError("mkdir", dir, ec).wrap("upload"));
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  const fs::path file = dir / UploadFileName(name);
  {
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      // A full disk fails the write or the close; the stream keeps no more than errno.
      const int err = errno;
      std::error_code ec;
      fs::remove(file, ec);
      return Fail(SysError("write", file, err != 0 ? err : EIO).wrap("upload"));
    }
  }
  return fs::absolute(file);
}

void RouteUploads(httplib::Server& server, const Bindings& bindings) {
  server.Post("/api/upload", [&bindings](const httplib::Request& req, httplib::Response& res) {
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
    auto saved = SaveUpload(root.value.get<std::string>(), req.get_param_value("name"), req.body);
    if (!saved) {
      sendJSON(res, 400, Json{{"error", UserErrorText(saved.error())}});
      return;
    }
    sendJSON(res, 200, Json{{"path", saved->string()}});
  });
}

}  // namespace hamlo::shell
