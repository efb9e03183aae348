/*
 * Puts a small script named xdg-open on a replaced PATH and reads back the arguments it logged.
 */
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "util/desktop.h"
#include "util/testing/scoped_path.h"
#include "util/testing/temp_dir.h"

namespace hamlo {
namespace {

namespace fs = std::filesystem;
using testing::ScopedPath;
using testing::TempDir;

TEST(OpenWithDesktop, StartsTheOpenerFromAnArgumentVector) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  const fs::path log = dir / "args";
  testing::WriteFile(bin / "xdg-open",
                     "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + log.string() + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  ScopedPath path(bin.string());
  // A shell would split or run parts of this name; it has to arrive as one argument.
  const std::string tricky = (dir / "a b; rm -rf x $(id) 'q'.txt").string();
  ASSERT_TRUE(OpenWithDesktop(tricky));
  // The call returns before the script has finished, so the log is polled for up to 200 × 10 ms,
  // two seconds.
  for (int i = 0; i < 200 && testing::ReadFile(log).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(testing::ReadFile(log), "[" + tricky + "]\n");

  // This folder is never created, so no opener can be found and the start must fail.
  ScopedPath nowhere((dir / "empty").string());
  EXPECT_FALSE(OpenWithDesktop(tricky));
}

}  // namespace
}  // namespace hamlo
