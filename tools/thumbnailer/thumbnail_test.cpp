/*
 * Runs the built thumbnailer program as a child process on files written to a temporary folder,
 * then checks its exit status, its error text and the picture it leaves. libvips also runs inside
 * the test process, to write the fixtures and to measure the results, so the suite starts it once
 * before its tests. Inputs come from picture() or write(), go through run(), and the result is
 * found again by its path.
 */
#include "thumbnail.h"

#include <vips/vips.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "util/process.h"
#include "util/testing/png.h"
#include "util/testing/temp_dir.h"

// The HEIC encoder that writes the test's own fixture keeps a few buffers until the process
// ends; LeakSanitizer would fail the suite on them.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\n"; }

namespace hamlo::thumbnailer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Binary mode keeps image bytes unchanged. A file that cannot be opened gives an empty string, not
// an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One page of 200 × 100 points with a filled rectangle; readers rebuild the missing xref.
const std::string kTinyPdf =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >> endobj\n"
    "4 0 obj << /Length 38 >> stream\n"
    "1 0 0 rg 20 20 160 60 re f\n"
    "endstream endobj\n"
    "trailer << /Root 1 0 R >>\n"
    "%%EOF\n";

class ThumbnailerTool : public ::testing::Test {
 protected:
  // Runs once for the whole suite, where SetUp would call Init again for each test.
  static void SetUpTestSuite() { ASSERT_TRUE(Init("thumbnailer_test")); }

  // A 640 × 480 gradient saved by libvips in the format the name's suffix selects; empty when
  // this libvips cannot write that format.
  fs::path picture(const std::string& name) {
    VipsImage* xyz = nullptr;
    VipsImage* picture = nullptr;
    // Each pixel holds its own x and y. The cast to 8 bits clips at 255, so the pixel at (300,
    // 100) becomes (255, 100).
    EXPECT_EQ(vips_xyz(&xyz, 640, 480, nullptr), 0);
    EXPECT_EQ(vips_cast_uchar(xyz, &picture, nullptr), 0);
    g_object_unref(xyz);
    const fs::path path = dir / name;
    const int rc = vips_image_write_to_file(picture, path.c_str(), nullptr);
    g_object_unref(picture);
    // A failed save leaves its text in libvips's process-wide error buffer, where it would mix
    // with later messages.
    vips_error_clear();
    return rc == 0 ? path : fs::path();
  }

  fs::path write(const std::string& name, std::string_view bytes) {
    hamlo::testing::WriteFile(dir / name, bytes);
    return dir / name;
  }

  ProcessResult run(const fs::path& input, const fs::path& out, const std::string& size = "128") {
    auto run = RunProcess({THUMBNAILER_TOOL, input.string(), out.string(), size}, 60s);
    EXPECT_TRUE(run.has_value());
    // Without a result, the caller still gets a text to compare and print, instead of reading an
    // empty value.
    return run ? *run : ProcessResult{"not started", "", ""};
  }

  // A new fixture object is made for each test, so tests can reuse names such as out.webp without
  // meeting each other's files.
  hamlo::testing::TempDir dir;
};

TEST_F(ThumbnailerTool, MakesSmallWebpOfEveryKind) {
  const fs::path png = picture("photo.png");
  std::vector<std::pair<std::string, fs::path>> inputs = {
      {"png", png},
      {"jpeg", picture("photo.jpg")},
      {"webp", picture("photo.webp")},
      {"gif", picture("photo.gif")},
      {"bmp", picture("photo.bmp")},
      {"heic", picture("photo.heic")},
      {"pdf", write("doc.pdf", kTinyPdf)},
      // The kind comes from the content: a PNG named .jpg is still a PNG.
      {"png named .jpg", write("misnamed.jpg", readFile(png))},
  };
  for (const auto& [label, input] : inputs) {
    if (input.empty()) {
      std::printf("no %s writer in this libvips: that kind is not tried\n", label.c_str());
      continue;
    }
    const fs::path out = dir / (label + ".webp");
    const ProcessResult result = run(input, out);
    ASSERT_TRUE(result.ok()) << label << ": " << result.runError << " " << result.err;
    EXPECT_EQ(result.err, "") << label;
    const std::string bytes = readFile(out);
    // Checks the content, since the .webp name was chosen here and proves nothing about the
    // format.
    EXPECT_EQ(Sniff(bytes), Kind::kWebp) << label;
    VipsImage* thumb = vips_image_new_from_file(out.c_str(), nullptr);
    ASSERT_NE(thumb, nullptr) << label;
    const int longer = std::max(vips_image_get_width(thumb), vips_image_get_height(thumb));
    g_object_unref(thumb);
    // 640 × 480 comes down to 128 × 96; the 200 × 100 point PDF page to 128 × 64.
    EXPECT_EQ(longer, 128) << label;
  }
}

// The limit of 1024 would allow a 640 pixel wide picture to grow 1.6 times; the width must stay
// 640.
TEST_F(ThumbnailerTool, NeverEnlarges) {
  const fs::path out = dir / "big.webp";
  ASSERT_TRUE(run(picture("small.png"), out, "1024").ok());
  VipsImage* thumb = vips_image_new_from_file(out.c_str(), nullptr);
  ASSERT_NE(thumb, nullptr);
  EXPECT_EQ(vips_image_get_width(thumb), 640);
  g_object_unref(thumb);
}

TEST_F(ThumbnailerTool, BadInputEndsWithOneChineseLine) {
  // Half of the file still starts with the bytes that tell its kind, so the cut copy expects the
  // damaged-file text, not the unknown-kind one.
  const std::string jpeg = readFile(picture("whole.jpg"));
  struct Case {
    std::string label;
    fs::path input;
    std::string want;
  } cases[] = {
      {"claims 100,000 × 100,000", write("huge.png", testing::ClaimedPng(100000, 100000)),
       "图片过大（100000×100000 像素），无法生成缩略图\n"},
      {"truncated JPEG", write("cut.jpg", jpeg.substr(0, jpeg.size() / 2)),
       "图片已损坏或不完整，无法生成缩略图\n"},
      {"text named .png", write("note.png", "只是一段文字，不是图片"),
       "不是可识别的图片或 PDF 文件\n"},
      {"empty file", write("empty.gif", ""), "不是可识别的图片或 PDF 文件\n"},
      {"truncated PDF", write("cut.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog"),
       "图片已损坏或不完整，无法生成缩略图\n"},
      {"missing", dir / "nothing.png", "无法读取文件\n"},
  };
  for (const auto& c : cases) {
    // The cases share one output path, so a file left by one of them would also fail those after
    // it.
    const fs::path out = dir / "out.webp";
    const ProcessResult result = run(c.input, out);
    EXPECT_EQ(result.runError, "exit status 1") << c.label;
    // An exact comparison, newline included: anything a decoder prints besides the one line fails
    // the case.
    EXPECT_EQ(result.err, c.want) << c.label;
    EXPECT_FALSE(fs::exists(out)) << c.label;
  }
}

TEST_F(ThumbnailerTool, RefusesBadCommandLine) {
  // The input is a good PNG, so only the size argument can cause the refusal. Exit status 2 tells
  // a bad command line from the 1 given for a bad file.
  const fs::path png = picture("a.png");
  for (const std::string size : {"0", "8", "4096", "12x", ""}) {
    const ProcessResult result = run(png, dir / "out.webp", size);
    EXPECT_EQ(result.runError, "exit status 2") << size;
  }
}

}  // namespace
}  // namespace hamlo::thumbnailer
