// What the app does its own way on Windows: the extraction tool found through PATHEXT.
#include <windows.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_test_fixture.h"
#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

// Sets an environment variable of this process for the test's length.
class ScopedEnv {
 public:
  ScopedEnv(std::wstring name, const std::wstring& value) : name_(std::move(name)) {
    if (const wchar_t* old = _wgetenv(name_.c_str())) old_ = old;
    _wputenv((name_ + L"=" + value).c_str());
  }
  ~ScopedEnv() { _wputenv((name_ + L"=" + old_).c_str()); }

 private:
  std::wstring name_, old_;
};

TEST_F(AppTest, ToolPathRulesOnWindows) {
  // A folder with a space and Chinese in its name, quoted as PATH may quote it.
  const fs::path onPath = dir.path() / PathFromUTF8("工具 bin");
  const fs::path exeDir = dir / "bin";
  fs::create_directories(root());
  ScopedEnv path(L"PATH", L"\"" + onPath.wstring() + L"\";.;relative");
  ScopedEnv pathext(L"PATHEXT", L".COM;.EXE");

  EXPECT_EQ(defaultOxidePath(root(), exeDir), "office-oxide");

  // Without an extension of PATHEXT a file is no program.
  WriteFile(onPath / "office-oxide", "MZ");
  WriteFile(onPath / "office-oxide.txt", "MZ");
  EXPECT_EQ(defaultOxidePath(root(), exeDir), "office-oxide");

  // PATHEXT's extensions are appended, in any case.
  WriteFile(onPath / "office-oxide.EXE", "MZ");
  EXPECT_EQ(defaultOxidePath(root(), exeDir), (onPath / "office-oxide.exe").string());

  // The tool beside the program wins over PATH, the one in the storage root over both.
  WriteFile(exeDir / "office-oxide.exe", "MZ");
  EXPECT_EQ(defaultOxidePath(root(), exeDir), (exeDir / "office-oxide.exe").string());
  WriteFile(root() / "office-oxide.exe", "MZ");
  EXPECT_EQ(defaultOxidePath(root(), exeDir), (root() / "office-oxide.exe").string());

  // A folder of that name does not count.
  fs::remove(root() / "office-oxide.exe");
  fs::create_directories(root() / "office-oxide.exe");
  EXPECT_EQ(defaultOxidePath(root(), exeDir), (exeDir / "office-oxide.exe").string());
}

}  // namespace
}  // namespace hamlo::app
