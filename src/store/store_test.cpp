#include "store/store.h"

#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/platform.h"
#include "util/testing/temp_dir.h"

namespace hamlo::store {
namespace {

namespace fs = std::filesystem;
using hamlo::testing::ReadFile;
using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

constexpr const char* kEmptySha =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::New(dir / "root");
    ASSERT_TRUE(s) << s.error().message();
    store.emplace(std::move(*s));
  }
  // A file's name, then its content.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
  fs::path source(std::string_view name, std::string_view bytes) {
    const fs::path path = dir / "src" / name;
    WriteFile(path, bytes);
    return path;
  }
  TempDir dir;
  std::optional<Store> store;
};

TEST(ExtensionOf, LastDotOfTheLastElementVerbatim) {
  struct Case {
    std::string_view path, want;
  } cases[] = {
      {"/a/Report.PDF", ".PDF"}, {"backup.tar.gz", ".gz"},     {"/a/name.", "."},
      {"/a/my.docs/readme", ""}, {R"(C:\my.docs\readme)", ""}, {"readme", ""},
      {"/a/.bashrc", ".bashrc"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionOf(c.path), c.want) << c.path;
}

TEST_F(StoreTest, PutNamesTheCopyByHashAndReusesIt) {
  const auto a = source("a.txt", "abc");
  auto first = store->Put(a);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->hash, kAbcSha);
  EXPECT_EQ(first->relativePath, fmt::format("files/ba/{}.txt", kAbcSha));
  EXPECT_EQ(first->size, 3);
  EXPECT_EQ(ReadFile(store->Abs(first->relativePath)), "abc");

  // A damaged copy under the name is reused unchanged; the source's size is still returned.
  WriteFile(store->Abs(first->relativePath), "damaged!");
  auto second = store->Put(source("again.txt", "abc"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->relativePath, first->relativePath);
  EXPECT_EQ(second->size, 3);
  EXPECT_EQ(ReadFile(store->Abs(first->relativePath)), "damaged!");
}

TEST_F(StoreTest, ExtensionCaseMakesADifferentCopyAndNoExtensionIsBareHash) {
  auto lower = store->Put(source("x.txt", "abc"));
  auto upper = store->Put(source("y.TXT", "abc"));
  auto bare = store->Put(source("my.docs/readme", ""));
  ASSERT_TRUE(lower && upper && bare);
  EXPECT_NE(lower->relativePath, upper->relativePath);
  EXPECT_TRUE(fs::exists(store->Abs(lower->relativePath)));
  EXPECT_TRUE(fs::exists(store->Abs(upper->relativePath)));
  EXPECT_EQ(bare->relativePath, fmt::format("files/e3/{}", kEmptySha));
  EXPECT_EQ(bare->size, 0);
  // A source name may be 255 bytes; the hash and an extension that long may not.
  const std::string longest = "x." + std::string(190, 'e');
  auto fits = store->Put(source(longest, "abc"));
  auto tooLong = store->Put(source("y." + std::string(191, 'e'), "abc"));
  ASSERT_TRUE(fits) << fits.error().message();
  ASSERT_TRUE(tooLong) << tooLong.error().message();
  EXPECT_EQ(fits->relativePath, fmt::format("files/ba/{}{}", kAbcSha, longest.substr(1)));
  EXPECT_EQ(tooLong->relativePath, fmt::format("files/ba/{}", kAbcSha));
  EXPECT_EQ(ReadFile(store->Abs(tooLong->relativePath)), "abc");
  // An extension Windows cannot end a name with is left off too; the copy is still found.
  for (const std::string ext : {".a:b", ".txt.", ".txt ", ".x?y", ".x\ty", ".x|y"}) {
    auto odd = store->PutBytes("abc", ext);
    ASSERT_TRUE(odd) << ext << ": " << odd.error().message();
    EXPECT_EQ(odd->relativePath, fmt::format("files/ba/{}", kAbcSha)) << ext;
    EXPECT_EQ(ReadFile(store->Abs(odd->relativePath)), "abc") << ext;
  }
  // No temporary file stays behind in a shard folder.
  for (const auto& entry : fs::recursive_directory_iterator(dir / "root")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

// A Chinese extension is kept, and the copy is the file the system lists under that name.
TEST_F(StoreTest, AChineseExtensionNamesTheCopy) {
  auto stored = store->PutBytes("abc", ".文档");
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->relativePath, fmt::format("files/ba/{}.文档", kAbcSha));
  EXPECT_EQ(ReadFile(store->Abs(stored->relativePath)), "abc");
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(dir / "root" / "files" / "ba")) {
    listed.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(listed, std::vector<std::string>{kAbcSha + std::string(".文档")});
}

TEST_F(StoreTest, ErrorsAreTheFileSystemsAndWriteFailuresAreWrapped) {
  auto missing = store->HashFile(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ErrNotExist));
  EXPECT_FALSE(store->Put(dir / "nope"));
  EXPECT_FALSE(store->Put(dir.path()));  // a folder cannot be read as a file
}

// What a copy killed part-way leaves in its shard folder goes; the copies, and the temporary
// files of puts this process is running, stay.
TEST_F(StoreTest, RemoveLeftoversTakesOnlyTemporaryFiles) {
  auto kept = store->PutBytes("abc", ".txt");
  ASSERT_TRUE(kept);
  WriteFile(dir / "root/files/ba/.tmp-Ab12Cd", "half a copy");
  WriteFile(dir / "root/files/e3/.tmp-zzzzzz", "");
  WriteFile(dir / "root/files/e3/tmp-not-ours", "x");
  // A put of this very process, still writing.
  const fs::path running =
      dir / "root/files/e3" / fmt::format(".tmp-{}-Ab12Cd", CurrentProcessId());
  WriteFile(running, "half");
  EXPECT_EQ(store->RemoveLeftovers(), 2u);
  EXPECT_TRUE(fs::exists(running));
  EXPECT_FALSE(fs::exists(dir / "root/files/ba/.tmp-Ab12Cd"));
  EXPECT_FALSE(fs::exists(dir / "root/files/e3/.tmp-zzzzzz"));
  EXPECT_TRUE(fs::exists(dir / "root/files/e3/tmp-not-ours"));
  EXPECT_EQ(ReadFile(store->Abs(kept->relativePath)), "abc");
  EXPECT_EQ(store->RemoveLeftovers(), 0u);
}

// A thumbnail is named by the copy's hash alone, so no stored path can lead it elsewhere; an
// unfinished one is a leftover like an unfinished copy.
TEST_F(StoreTest, ThumbnailsAreNamedByTheCopysHashAndGoWithIt) {
  const std::string copy = fmt::format("files/ba/{}.png", kAbcSha);
  const fs::path small = dir / "root/thumbs/ba" / fmt::format("{}-128.webp", kAbcSha);
  EXPECT_EQ(store->ThumbPath(copy, kThumbSmall), small);
  EXPECT_EQ(store->ThumbPath(fmt::format("files/ba/{}", kAbcSha), kThumbSmall), small);
  for (const std::string& refused :
       {std::string("files/ba/../../etc/passwd"), std::string("files/ba/short.png"),
        fmt::format("files/ba/{}.png", std::string(kAbcSha).replace(3, 1, "/")),
        fmt::format("files/ba/{}.png", upperCase(kAbcSha)), std::string()}) {
    EXPECT_EQ(store->ThumbPath(refused, kThumbSmall), fs::path()) << refused;
  }
  EXPECT_EQ(store->ThumbPath(copy, 300), fs::path());

  auto stored = store->PutBytes("abc", ".png");
  ASSERT_TRUE(stored);
  for (int size : kThumbSizes) WriteFile(store->ThumbPath(copy, size), "webp");
  WriteFile(dir / "root/thumbs/ba/.tmp-1-x.webp", "half");
  WriteFile(store->ThumbTempPath(copy, kThumbLarge), "being written");
  EXPECT_EQ(store->RemoveLeftovers(), 1u);
  ASSERT_TRUE(store->Delete(stored->relativePath));
  for (int size : kThumbSizes) EXPECT_FALSE(fs::exists(store->ThumbPath(copy, size)));
  // A copy without thumbnails goes as before.
  auto plain = store->PutBytes("abc", ".txt");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(store->Delete(plain->relativePath));
}

TEST_F(StoreTest, PutBytesDeleteAndAbs) {
  auto stored = store->PutBytes("abc", ".md");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->relativePath, fmt::format("files/ba/{}.md", kAbcSha));
  EXPECT_TRUE(store->Delete(""));
  ASSERT_TRUE(store->Delete(stored->relativePath));
  EXPECT_TRUE(fs::exists(dir / "root/files/ba"));  // shard folders stay
  auto again = store->Delete(stored->relativePath);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is(ErrNotExist));
  EXPECT_EQ(store->Abs(R"(files\ab\x.pdf)"), dir / "root" / R"(files\ab\x.pdf)");
}

TEST(StoreNew, FailsWhenTheRootIsAFile) {
  TempDir dir;
  WriteFile(dir / "root", "x");
  EXPECT_FALSE(Store::New(dir / "root"));
}

}  // namespace
}  // namespace hamlo::store
