/*
 * Keeps the autostart setting as one desktop entry file, whose presence alone means "on". Both
 * public functions get its path from `entryPath`, so they agree as long as XDG_CONFIG_HOME stays
 * the same between calls. Turning on writes the whole entry anew with the program's current
 * folder, and turning off deletes it.
 */
#include <cstdlib>
#include <string>
#include <system_error>

#include "app/autostart.h"
#include "util/file.h"
#include "util/fs.h"

namespace hamlo::app {

namespace fs = std::filesystem;

namespace {

fs::path entryPath(const fs::path& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path base =
      config && *config && fs::path(config).is_absolute() ? fs::path(config) : home / ".config";
  return base / "autostart" / "hamlo.desktop";
}

// A desktop entry's Exec argument: quoted, with the characters its quoting reserves escaped.
std::string execArgument(const std::string& path) {
  // The two passes must run in this order, because the second doubles the backslashes added by the
  // first. A `$` becomes `\$` and then `\\$`; a backslash in the path becomes two and then four.
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  // A backslash in a desktop file's string value is itself escaped once more.
  std::string escaped;
  for (char c : out) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

Result<bool> AutostartEnabled(const fs::path& home) {
  std::error_code ec;
  // A missing file, or a missing folder above it, gives false without setting `ec`; only a real
  // failure such as a denied lookup becomes an error.
  const bool present = fs::exists(entryPath(home), ec);
  if (ec) return Fail(SysError("stat", entryPath(home), ec));
  return present;
}

Status SetAutostart(const fs::path& home, bool on, const fs::path& exeDir) {
  const fs::path entry = entryPath(home);
  std::error_code ec;
  if (!on) {
    // Removing a file that is not there sets no error, so turning off twice succeeds.
    fs::remove(entry, ec);
    if (ec) return Fail(SysError("remove", entry, ec));
    return {};
  }
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return Fail(SysError("mkdir", entry.parent_path(), ec));
  const std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=窖窖\n"
      "Comment=登录时启动窖窖的悬浮条\n"
      "Exec=" +
      execArgument((exeDir / "hamlo").string()) +
      "\n"
      "Icon=hamlo\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return WriteReplacing(entry, ".hamlo.desktop-", [&](File& file) { return file.WriteAll(text); });
}

}  // namespace hamlo::app
