// What only POSIX systems let the app suite arrange or observe: file modes, executable bits,
// shell scripts standing in for programs.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_test_fixture.h"
#include "util/testing/scoped_path.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {
namespace {

namespace fs = std::filesystem;
using testing::ScopedPath;
using testing::WriteFile;

TEST_F(AppTest, TheStorageRootIsOnlyTheOwners) {
  const auto modeOf = [](const fs::path& p) {
    return fs::status(p).permissions() & fs::perms::all;
  };
  start();
  EXPECT_EQ(modeOf(root()), fs::perms::owner_all);
  // A root an earlier release left open to everyone is closed at the next start; what lies
  // inside keeps its modes.
  stop();
  fs::permissions(root(), static_cast<fs::perms>(0755));
  fs::permissions(root() / "metadata.db", static_cast<fs::perms>(0644));
  const fs::perms filesMode = modeOf(root() / "files");
  start();
  EXPECT_EQ(modeOf(root()), fs::perms::owner_all);
  EXPECT_EQ(modeOf(root() / "metadata.db"), static_cast<fs::perms>(0644));
  EXPECT_EQ(modeOf(root() / "files"), filesMode);
}

void writeTool(const fs::path& path, bool executable = true) {
  WriteFile(path, "#!/bin/sh\necho tool\n");
  if (executable) fs::permissions(path, fs::perms::owner_all);
}

TEST_F(AppTest, ToolPathRules) {
  const fs::path onPath = dir / "path-bin";
  const fs::path exeDir = dir / "bin";
  fs::create_directories(root());
  ScopedPath path(onPath.string() + ":.:relative");

  EXPECT_EQ(defaultOxidePath(root(), exeDir), "office-oxide");

  writeTool(onPath / "office-oxide");
  EXPECT_EQ(defaultOxidePath(root(), exeDir), (onPath / "office-oxide").string());

  writeTool(exeDir / "office-oxide");
  EXPECT_EQ(defaultOxidePath(root(), exeDir), (exeDir / "office-oxide").string());

  writeTool(root() / "office-oxide");
  EXPECT_EQ(defaultOxidePath(root(), exeDir), (root() / "office-oxide").string());

  // Not executable, but an existing file: still chosen, and first.
  writeTool(root() / "office-oxide.exe", false);
  EXPECT_EQ(defaultOxidePath(root(), exeDir), (root() / "office-oxide.exe").string());

  // A folder of that name does not count.
  fs::remove(root() / "office-oxide.exe");
  fs::remove(root() / "office-oxide");
  fs::create_directories(root() / "office-oxide");
  EXPECT_EQ(defaultOxidePath(root(), exeDir), (exeDir / "office-oxide").string());

  // At start-up a stored setting wins over every candidate, even a path that does not exist.
  start();
  EXPECT_EQ(app->oxidePath(), (exeDir / "office-oxide").string());
  EXPECT_FALSE(svc().ApplyOxidePath("   "));
  EXPECT_EQ(svc().ApplyOxidePath("   ").error().message(), "路径不能为空");
  ASSERT_TRUE(svc().ApplyOxidePath(" /no/such/tool "));
  EXPECT_EQ(setting(kOxideSetting), " /no/such/tool ");
  EXPECT_EQ(app->oxidePath(), (exeDir / "office-oxide").string());  // until the next start
  restart();
  EXPECT_EQ(app->oxidePath(), " /no/such/tool ");
}

}  // namespace
}  // namespace hamlo::app
