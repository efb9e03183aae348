#include "media-text/media_text.h"

#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/process.h"
#include "util/testing/png.h"
#include "util/testing/temp_dir.h"

namespace hamlo::media {
namespace {

namespace fs = std::filesystem;
using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

const fs::path kData = MEDIA_TESTDATA;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PDF of `pages` pages that all show one content stream, stored Flate-compressed when
// `compress`: enough to build a page bomb or a decompression bomb in a few lines.
std::string pdfWithPages(int pages, const std::string& content, bool compress) {
  std::string stream = content, filter;
  if (compress) {
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    stream.resize(size);
    compress2(reinterpret_cast<Bytef*>(stream.data()), &size,
              reinterpret_cast<const Bytef*>(content.data()), static_cast<uLong>(content.size()),
              9);
    stream.resize(size);
    filter = " /Filter /FlateDecode";
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto add = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 5 + i);
  add("<< /Type /Catalog /Pages 2 0 R >>");
  add(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  add(fmt::format("<< /Length {}{} >>\nstream\n{}\nendstream", stream.size(), filter, stream));
  for (int i = 0; i < pages; ++i) {
    add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>");
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     offsets.size() + 1, xref);
  return out;
}

TEST(PdfText, TextLayerPageByPageInReadingOrder) {
  auto text = PdfText(kData / "text.pdf");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "窖窖测试文档：合同编号与发票\nHello PDF text layer 2026\n"
            "第二页的中文内容\nSecond page ends here\n");
}

TEST(PdfText, EncryptedIsReadUnlessItNeedsAPassword) {
  auto owner = PdfText(kData / "owner.pdf");
  ASSERT_TRUE(owner) << owner.error().message();
  EXPECT_EQ(*owner, "窖窖测试文档：合同编号与发票\nHello PDF text layer 2026\n");
  auto locked = PdfText(kData / "locked.pdf");
  ASSERT_FALSE(locked);
  EXPECT_TRUE(locked.error().is(ErrEncrypted));
  EXPECT_EQ(locked.error().message(), "文件已加密");
}

// The scan holds two lines of known text as a small grey picture (it is scaled up first);
// the PDF holds the same picture on a page with no text layer. (The rare 窖 of the first line
// is read as one character or another; the rest is what is checked.)
TEST(Recognition, ReadsChineseAndEnglishInPicturesAndScannedPages) {
  for (const auto& [name, got] : {std::pair{"scan.png", PictureText(kData / "scan.png")},
                                  std::pair{"scanned.pdf", PdfText(kData / "scanned.pdf")}}) {
    ASSERT_TRUE(got) << name << ": " << got.error().message();
    EXPECT_NE(got->find("截图识别测试"), std::string::npos) << name << ": " << *got;
    EXPECT_NE(got->find("Screenshot OCR check 2026"), std::string::npos) << name << ": " << *got;
  }
}

TEST(Recognition, TidyJoinsHanCharactersAndKeepsWordSpaces) {
  struct Case {
    std::string_view raw, want;
  } cases[] = {
      {"窖 窖 截 图\n", "窖窖截图\n"},
      {"微 信 WeChat 聊 天 ， 好 的  \n", "微信 WeChat 聊天，好的\n"},
      {"去 爬 山 吗 ? 好 ! 时间: 10:30, ok?\n", "去爬山吗？好！时间： 10:30, ok?\n"},
      {"\n\nfirst line\n\n\n\nsecond  line\n\n", "first line\n\nsecond line\n"},
      {"  ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TidyRecognised(c.raw), c.want) << c.raw;
}

// The output limit stops a small file whose pages all show one compressed stream of text, and
// the page limit one that claims thousands of pages. (A single stream that inflates to
// gigabytes meets the tool's memory cap and deadline instead: bench/media_text_pdf.py.)
TEST(PdfText, BombsEndInALimitError) {
  TempDir dir;
  std::string lines = "BT /F1 6 Tf 20 820 Td 9 TL ";
  for (int i = 0; i < 85; ++i)
    lines += "(bomb bomb bomb bomb bomb bomb bomb bomb bomb bomb bomb bomb bomb bomb bomb) ' ";
  lines += "ET";
  WriteFile(dir / "inflate.pdf", pdfWithPages(200, lines, true));
  ASSERT_LT(fs::file_size(dir / "inflate.pdf"), 40'000u);
  WriteFile(dir / "pages.pdf", pdfWithPages(6000, "BT /F1 8 Tf 20 800 Td (x) Tj ET", false));

  Limits small;
  small.maxOutputBytes = 1 << 20;
  auto inflated = PdfText(dir / "inflate.pdf", small);
  ASSERT_FALSE(inflated);
  EXPECT_EQ(inflated.error().message(), "文字超过 1 MB 上限");
  auto pages = PdfText(dir / "pages.pdf");
  ASSERT_FALSE(pages);
  EXPECT_EQ(pages.error().message(), "PDF 页数过多（6000 页，最多读取 5000 页）");
}

// The tool's contract, on the files a user may drop: text and exit 0, or one line on standard
// error and exit 1 (2 for a wrong command line).
TEST(Tool, HostileAndBrokenFilesGiveOneLineErrors) {
  TempDir dir;
  const std::string pdf = readFile(kData / "text.pdf");
  WriteFile(dir / "truncated.pdf", pdf.substr(0, 40));
  WriteFile(dir / "photo.pdf", readFile(kData / "scan.png"));
  WriteFile(dir / "huge.png", testing::ClaimedPng(100'000, 100'000));
  WriteFile(dir / "notes.png", "just some text, not a picture\n");
  WriteFile(dir / "empty.jpg", "");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"text", (kData / "locked.pdf").string()}, 1, "文件已加密\n"},
      {{"text", (dir / "truncated.pdf").string()}, 1, "PDF 文件已损坏或不完整，无法读取\n"},
      {{"text", (dir / "photo.pdf").string()}, 1, "不是 PDF 文件\n"},
      {{"text", (dir / "missing.pdf").string()},
       1,
       fmt::format("无法打开文件：{}\n", (dir / "missing.pdf").string())},
      {{"ocr", (dir / "huge.png").string()}, 1, "图片尺寸过大（100000×100000 像素），无法识别\n"},
      {{"ocr", (dir / "notes.png").string()}, 1, "无法识别的图片格式，或图片已损坏\n"},
      {{"ocr", (dir / "empty.jpg").string()}, 1, "无法识别的图片格式，或图片已损坏\n"},
      {{"pdf", (kData / "text.pdf").string()},
       2,
       "用法: media-text text <PDF 文件> | media-text ocr <图片>\n"},
      {{"text"}, 2, "用法: media-text text <PDF 文件> | media-text ocr <图片>\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{MEDIA_TOOL};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto run = RunProcess(argv, std::chrono::seconds(60));
    ASSERT_TRUE(run) << c.args.back();
    EXPECT_EQ(run->runError, fmt::format("exit status {}", c.status)) << c.args.back();
    EXPECT_EQ(run->err, c.err) << c.args.back();
    EXPECT_EQ(run->out, "") << c.args.back();
  }
  auto ok =
      RunProcess({MEDIA_TOOL, "text", (kData / "owner.pdf").string()}, std::chrono::seconds(60));
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok()) << ok->err;
  EXPECT_EQ(ok->out, "窖窖测试文档：合同编号与发票\nHello PDF text layer 2026\n");
}

}  // namespace
}  // namespace hamlo::media
