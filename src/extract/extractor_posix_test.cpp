// What needs a POSIX shell and file system: shell scripts as the Office tool, named pipes and
// devices.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include "extract/extractor.h"
#include "extract/extractor_test_fixture.h"
#include "util/fs.h"
#include "util/testing/deadline.h"

namespace hamlo::extract {
namespace {

TEST_F(ExtractorTest, ToolOutcomes) {
  const auto doc = file("a.DOCX", "PK");
  struct Case {
    std::string name, body;
    std::string text, error;  // error: the message wanted, or its prefix when it ends in "*"
  } cases[] = {
      {"prints", R"(printf ' 第一段\n\n%s\n' "$1:$2")",
       fmt::format(" 第一段\n\ntext:{}\n", doc.string()), ""},
      {"silent", "exit 0", "", ""},
      {"fails", "echo 'bad file' >&2; exit 1", "", "office-oxide: exit status 1: bad file"},
      {"killed", "kill -9 $$", "", "office-oxide: signal: Killed: "},
      {"hangs", "exec sleep 30", "", "office-oxide: 运行超过 0 秒，已终止: "},
  };
  for (const auto& c : cases) {
    Extractor ex(tool(c.name, c.body), std::chrono::milliseconds(300));
    auto got = ex.Extract(doc, "file");
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.text) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST_F(ExtractorTest, SkipsImagesOtherExtensionsAndFilesOverTheLimit) {
  const Extractor ex(tool("prints", "echo converted"));
  EXPECT_TRUE(ex.Extract(file("a.txt", "x"), "image").error().is(ErrSkipped));
  EXPECT_TRUE(ex.Extract(file("a.pdf", "x"), "file").error().is(ErrSkipped));
  EXPECT_TRUE(ex.Extract(file("README", "x"), "file").error().is(ErrSkipped));
  EXPECT_EQ(*ex.Extract(file("limit.docx", std::string(kMaxExtractBytes, 'x')), "file"),
            "converted\n");
  EXPECT_TRUE(ex.Extract(file("over.docx", std::string(kMaxExtractBytes + 1, 'x')), "file")
                  .error()
                  .is(ErrSkipped));
}

// A path that is not a regular file has no text to take: a folder (the storage root itself,
// for an item whose own stored path is empty), a named pipe, a device. Each is skipped at once;
// reading a pipe or /dev/zero would never end.
TEST_F(ExtractorTest, AnythingButARegularFileIsSkipped) {
  const Extractor ex(tool("prints", "echo converted"));
  fs::create_directories(dir / "folder.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.txt");
  fs::create_symlink(dir / "pipe.txt", dir / "pipe.docx");
  for (const fs::path& path :
       {dir.path(), dir / "folder.txt", dir / "pipe.txt", dir / "zero.txt", dir / "pipe.docx"}) {
    testing::MustReturnWithin(std::chrono::seconds(5), "extracting " + path.string(), [&] {
      auto got = ex.Extract(path, "file");
      ASSERT_FALSE(got) << path;
      EXPECT_TRUE(got.error().is(ErrSkipped)) << path << ": " << got.error().message();
    });
  }
}

// PDFs go to the media tool's "text", pictures (by extension or by the job's kind) to its
// "ocr"; without that tool both are skipped, as they always were.
TEST_F(ExtractorTest, PdfsAndPicturesGoToTheMediaTool) {
  const Extractor ex(tool("oxide", "echo office"),
                     tool("media", R"sh(printf '%s %s' "$1" "$(basename "$2")")sh"));
  const Extractor without(tool("oxide2", "echo office"));
  struct Case {
    std::string name, kind, text;
  } cases[] = {
      {"contract.PDF", "file", "text contract.PDF"},
      {"shot.png", "image", "ocr shot.png"},
      {"photo.JPEG", "file", "ocr photo.JPEG"},
      {"anim.gif", "image", "ocr anim.gif"},
      {"notes.txt", "file", "x"},
      {"report.docx", "file", "office\n"},
  };
  for (const auto& c : cases) {
    const auto path = file(c.name, "x");
    EXPECT_EQ(*ex.Extract(path, c.kind), c.text) << c.name;
    auto skipped = without.Extract(path, c.kind);
    if (c.text.starts_with("text ") || c.text.starts_with("ocr ")) {
      ASSERT_FALSE(skipped) << c.name;
      EXPECT_TRUE(skipped.error().is(ErrSkipped)) << c.name;
    }
  }
  // A scan or a phone photo larger than the text limit is still read, up to the media limit.
  const auto big = file("scan.pdf", "");
  fs::resize_file(big, kMaxExtractBytes + 1);
  EXPECT_EQ(*ex.Extract(big, "file"), "text scan.pdf");
  fs::resize_file(big, kMaxMediaBytes + 1);
  EXPECT_TRUE(ex.Extract(big, "file").error().is(ErrSkipped));

  const Extractor failing("", tool("locked", "echo '文件已加密' >&2; exit 1"));
  EXPECT_EQ(failing.Extract(file("locked.pdf", "%PDF-"), "file").error().message(),
            "media-text: exit status 1: 文件已加密");
}

// Recognition fills a core for seconds: two queues sharing the extractor never run the media
// tool at once.
TEST_F(ExtractorTest, MediaToolRunsOneAtATime) {
  const std::string lock = (dir / "running").string();
  const Extractor ex(
      "", tool("media", fmt::format("mkdir '{0}' 2>/dev/null || {{ echo overlap; exit 0; }}\n"
                                    "sleep 0.2; rmdir '{0}'; echo alone",
                                    lock)));
  const auto picture = file("a.png", "x");
  std::string first, second;
  std::thread other([&] { first = *ex.Extract(picture, "image"); });
  second = *ex.Extract(picture, "image");
  other.join();
  EXPECT_EQ(first, "alone\n");
  EXPECT_EQ(second, "alone\n");
}

}  // namespace
}  // namespace hamlo::extract
