/*
 * Checks that file-system errors keep the system's text while staying recognisable by kind, that
 * users see full disks and read-only stores named as such, and that UTF-8 names survive the trip
 * through a path. The first two tests run tables of cases through one loop, and the last works on
 * real files in a temporary folder.
 */
#include "util/fs.h"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "util/testing/temp_dir.h"

namespace hamlo {
namespace {

// EDQUOT is the case to watch: its message must carry its own text while is(ErrNoSpace) holds.
// EACCES stands for the errors that match no sentinel.
TEST(SysError, KeepsTheSystemTextAndMarksTheKindsCallersActOn) {
  struct Case {
    int errnum;
    bool notExist, noSpace, readOnly;
  } cases[] = {
      {ENOENT, true, false, false}, {ENOSPC, false, true, false},  {EDQUOT, false, true, false},
      {EROFS, false, false, true},  {EACCES, false, false, false},
  };
  for (const auto& c : cases) {
    const Error err = SysError("write", "/r/files/ab", c.errnum);
    EXPECT_EQ(err.message(), std::string("write /r/files/ab: ") + std::strerror(c.errnum))
        << c.errnum;
    EXPECT_EQ(err.is(ErrNotExist), c.notExist) << c.errnum;
    EXPECT_EQ(err.is(ErrNoSpace), c.noSpace) << c.errnum;
    EXPECT_EQ(err.is(ErrReadOnly), c.readOnly) << c.errnum;
  }
  // The error_code overload must reach the same sentinel as the plain number does.
  EXPECT_TRUE(SysError("mkdir", "/r", std::make_error_code(std::errc::read_only_file_system))
                  .is(ErrReadOnly));
}

TEST(UserErrorText, NamesAFullDiskAndAReadOnlyStoreAndLeavesTheRest) {
  // This text goes into an Error with no cause, so only the search of the message can recognise
  // it.
  const std::string quotaText = fmt::format(
      "search index index: DatabaseError: Error writing to file ({})", std::strerror(EDQUOT));
  struct Case {
    Error err;
    std::string want;
  } cases[] = {
      {SysError("write", "/r/a", ENOSPC).wrap("write stored file"),
       "磁盘空间已满，请腾出空间后再试（write stored file: write /r/a: No space left on device）"},
      {Error::WithCause("database or disk is full", ErrNoSpace),
       "磁盘空间已满，请腾出空间后再试（database or disk is full）"},
      // The index keeps only the system's text (glibc's "Disk quota exceeded" on Linux).
      {Error(quotaText), fmt::format("磁盘空间已满，请腾出空间后再试（{}）", quotaText)},
      {SysError("mkdir", "/r/files/ab", EROFS),
       "存储目录是只读的，无法写入，请检查磁盘和权限（mkdir /r/files/ab: Read-only file system）"},
      {Error("正文不能为空"), "正文不能为空"},
      {SysError("open", "/r/a", EACCES), "open /r/a: Permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserErrorText(c.err), c.want);
}

// A file named by UTF-8 text is the file the system lists under that name, and its path gives
// the same text back.
TEST(PathFromUTF8, NamesTheFileTheTextSays) {
  testing::TempDir dir;
  // The characters outside ASCII make a conversion through the wrong encoding show up as a
  // different name.
  const std::string name = "报告 №1.txt";
  const std::filesystem::path path = dir.path() / PathFromUTF8(name);
  EXPECT_EQ(path.filename().string(), name);
  testing::WriteFile(path, "x");
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    listed.push_back(entry.path().filename().string());
  }
  // Exactly one entry under the exact name shows that the write made no second, garbled file.
  EXPECT_EQ(listed, std::vector<std::string>{name});
  // The whole path, turned into text and read back, must compare equal to the one it came from.
  EXPECT_EQ(PathFromUTF8((dir.path() / PathFromUTF8(name)).string()), path);

  // Bytes that are not UTF-8 still make a path.
  EXPECT_FALSE(PathFromUTF8("bad\xff.txt").empty());
}

}  // namespace
}  // namespace hamlo
