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
  const fs::path file = dir / FileNameForPage(name);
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
