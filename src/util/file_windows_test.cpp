// What only Windows has: names that open a device instead of a file.
#include <gtest/gtest.h>

#include "util/file.h"
#include "util/testing/temp_dir.h"

namespace hamlo {
namespace {

using testing::TempDir;

TEST(FileCreateNewWindows, RefusesDeviceNames) {
  TempDir dir;
  for (const char* device : {"CON", "nul", "aux.txt", "COM1.log"}) {
    auto file = File::CreateNew(dir / device);
    EXPECT_FALSE(file) << device;
  }
  auto plain = File::CreateNew(dir / "console.txt");
  EXPECT_TRUE(plain) << plain.error().message();
}

}  // namespace
}  // namespace hamlo
