/*
 * Checks uploads on the real file system, through SaveUpload for whole files and through Upload
 * itself for pieces. Each test works in its own folder under the system's temporary directory,
 * named with the process id so that parallel runs stay apart, and clears it both before and after
 * in case an earlier run stopped halfway.
 */
#include "shell/http/upload.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/platform.h"

namespace hamlo::shell {
namespace {

namespace fs = std::filesystem;

// Binary, so Windows translates no line ends. A missing file also reads as an empty string, so an
// empty result does not prove that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Upload, WritesAPrivateCopyAndForgetsOldOnes) {
  const fs::path root =
      fs::temp_directory_path() / ("hamlo-upload-" + std::to_string(CurrentProcessId()));
  fs::remove_all(root);
  const auto now = std::chrono::system_clock::now();
  // The length is given because the text holds a zero byte: 5 + 1 + 4 = 10. Without it the string
  // would end after "alpha".
  auto a = SaveUpload(root, "../a.txt", std::string("alpha\0beta", 10), now);
  ASSERT_TRUE(a) << a.error().message();
  auto b = SaveUpload(root, "a.txt", "second", now);
  ASSERT_TRUE(b);
  EXPECT_TRUE(a->is_absolute());
  EXPECT_EQ(a->filename(), "a.txt");
  EXPECT_NE(a->parent_path(), b->parent_path()) << "same names never collide";
  EXPECT_EQ(a->parent_path().parent_path(), fs::absolute(root / "uploads"));
  EXPECT_EQ(slurp(*a), std::string("alpha\0beta", 10));

  // A day and more later the old folders are gone; the new one stays.
  auto c = SaveUpload(root, "c.txt", "", now + std::chrono::hours(25));
  // The 25 hours pass both limits: the hour between sweeps and the day that uploads are kept.
  // Begin sweeps before it creates the new folder, so this one survives.
  ASSERT_TRUE(c);
  EXPECT_FALSE(fs::exists(*a));
  EXPECT_FALSE(fs::exists(*b));
  EXPECT_TRUE(fs::exists(*c));
  EXPECT_EQ(fs::file_size(*c), 0u);

  EXPECT_FALSE(SaveUpload("", "x", "y"));
  fs::remove_all(root);
}

// The name the page sends becomes the file's name on every platform: Chinese as it is, one that
// Windows keeps for a device or refuses made portable.
TEST(Upload, NamesTheFileAsThePageDidWhereTheSystemAllows) {
  const fs::path root =
      fs::temp_directory_path() / ("hamlo-upload-names-" + std::to_string(CurrentProcessId()));
  fs::remove_all(root);
  const std::pair<std::string, std::string> cases[] = {
      {"报告.docx", "报告.docx"}, {"aux.txt", "_aux.txt"},      {"CON", "_CON"},
      {"a:b?.txt", "a_b_.txt"},   {"notes.txt. ", "notes.txt"},
  };
  for (const auto& [name, want] : cases) {
    auto saved = SaveUpload(root, name, "bytes");
    ASSERT_TRUE(saved) << name << ": " << saved.error().message();
    EXPECT_EQ(saved->filename().string(), want) << name;
    // Goes through string() as the upload route's reply does: that text must lead back to the
    // file.
    EXPECT_EQ(slurp(PathFromUTF8(saved->string())), "bytes") << name;
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(saved->parent_path())) {
      listed.push_back(entry.path().filename().string());
    }
    // The listing shows the name the system stored, which can differ from the one asked for:
    // Windows drops trailing dots and spaces.
    EXPECT_EQ(listed, std::vector<std::string>{want}) << name;
  }
  fs::remove_all(root);
}

TEST(Upload, WritesPiecesAsTheyComeAndLeavesNothingWhenCutShort) {
  const fs::path root =
      fs::temp_directory_path() / ("hamlo-upload-pieces-" + std::to_string(CurrentProcessId()));
  fs::remove_all(root);
  fs::path folder;
  {
    auto upload = Upload::Begin(root, "cut.bin");
    ASSERT_TRUE(upload) << upload.error().message();
    ASSERT_TRUE(upload->Append("first "));
    ASSERT_TRUE(upload->Append("second"));
    // The root was just cleared, so the first entry is this upload's folder. It is noted outside
    // the block because the destructor, run at the block's end without Finish, is what removes it.
    folder = fs::directory_iterator(root / "uploads")->path();
    EXPECT_EQ(slurp(folder / "cut.bin"), "first second") << "on disk before the end";
  }
  EXPECT_FALSE(fs::exists(folder)) << "a connection lost mid-upload leaves no folder";

  auto whole = Upload::Begin(root, "whole.bin");
  ASSERT_TRUE(whole);
  ASSERT_TRUE(whole->Append(std::string(1 << 20, 'z')));
  auto path = whole->Finish();
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(fs::file_size(*path), 1u << 20);
  fs::remove_all(root);
}

}  // namespace
}  // namespace hamlo::shell
