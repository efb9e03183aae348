// The XDG autostart entry: where it goes, what it starts, and that off removes it.
#include <gtest/gtest.h>

#include "app/autostart.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {
namespace {

namespace fs = std::filesystem;
using hamlo::testing::ReadFile;
using hamlo::testing::TempDir;

// Sets XDG_CONFIG_HOME for one test.
struct ScopedConfigHome {
  explicit ScopedConfigHome(const char* value) {
    // The old value is copied into a string at once, since the pointer from `getenv` may not
    // survive the `setenv` below.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) saved = old;
    if (value) {
      setenv("XDG_CONFIG_HOME", value, 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  ~ScopedConfigHome() {
    // An unset variable and an empty one are different states, which is why `saved` is optional:
    // without a value the variable is removed again, not set to "".
    if (saved) {
      setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::optional<std::string> saved;
};

TEST(Autostart, WritesAndRemovesTheXdgEntry) {
  TempDir dir;
  const fs::path home = dir / "home";
  const std::string config = (dir / "config").string();
  struct Case {
    const char* configHome;
    fs::path entry;
  } cases[] = {
      {nullptr, home / ".config/autostart/hamlo.desktop"},
      {"relative/ignored", home / ".config/autostart/hamlo.desktop"},
      {config.c_str(), dir / "config/autostart/hamlo.desktop"},
  };
  for (const auto& c : cases) {
    // The guard lives for one round, so each case starts from the caller's environment. The first
    // two cases share an entry path, and the second begins with "off" only because the first
    // removed its file.
    ScopedConfigHome scoped(c.configHome);
    EXPECT_FALSE(*AutostartEnabled(home));
    ASSERT_TRUE(SetAutostart(home, true, "/opt/my $apps"));
    EXPECT_TRUE(*AutostartEnabled(home));
    const std::string text = ReadFile(c.entry);
    // In the file this reads `\\$`: one backslash escapes the dollar sign within the quotes, and
    // the other escapes that backslash.
    EXPECT_NE(text.find("Exec=\"/opt/my \\\\$apps/hamlo\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=窖窖\n"), std::string::npos);
    // The folder differs from the one used for turning on, since removal depends on the entry's
    // path alone.
    ASSERT_TRUE(SetAutostart(home, false, "/opt/hamlo"));
    EXPECT_FALSE(fs::exists(c.entry));
    EXPECT_FALSE(*AutostartEnabled(home));
    EXPECT_TRUE(SetAutostart(home, false, "/opt/hamlo")) << "turning off twice is fine";
  }
}

}  // namespace
}  // namespace hamlo::app
