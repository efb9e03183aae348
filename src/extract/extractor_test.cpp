/*
 * Covers the extractor outcomes that need no runnable tool: an unset or missing Office tool, plain
 * text, and how an extension is cut from a path.
 */
#include "extract/extractor.h"
#include "extract/extractor_test_fixture.h"

#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo::extract {
namespace {

TEST_F(ExtractorTest, ToolMissingOrNotConfigured) {
  // The file must exist: Extract stats it before it looks at the tool path.
  const auto doc = file("a.xls", "x");
  EXPECT_EQ(Extractor("").Extract(doc, "file").error().message(), "office-oxide 路径未配置");
  auto missing = Extractor((dir / "no-such-tool").string()).Extract(doc, "file");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("office-oxide: fork/exec "))
      << missing.error().message();
}

TEST_F(ExtractorTest, PlainTextIsReadByteForByte) {
  const Extractor ex("");
  // Not valid UTF-8 and ends in CRLF, so any decoding or newline translation would show.
  const std::string gbk = "\xc4\xe3\xba\xc3 legacy code page\r\n";
  EXPECT_EQ(*ex.Extract(file("old.TXT", gbk), "file"), gbk);
  EXPECT_EQ(*ex.Extract(file("notes.md", ""), "file"), "");
  EXPECT_TRUE(ex.Extract(dir / "gone.txt", "file").error().is(ErrNotExist));
}

TEST(LowerExtension, LastDotAfterTheLastSeparator) {
  EXPECT_EQ(LowerExtension("C:\\a.b\\Photo.JPG"), ".jpg");
  // The only dot belongs to the folder.
  EXPECT_EQ(LowerExtension("/x.y/readme"), "");
  EXPECT_TRUE(IsImageExtension(LowerExtension("a.WebP")));
  EXPECT_FALSE(IsImageExtension(LowerExtension("a.svg")));
}

}  // namespace
}  // namespace hamlo::extract
