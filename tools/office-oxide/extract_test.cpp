#include "extract.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "encoding.h"
#include "errors.h"
#include "util/fs.h"
#include "util/process.h"
#include "util/testing/temp_dir.h"

extern char** environ;

namespace hamlo::oxide {
namespace {

namespace fs = std::filesystem;

const std::string kTestdata = OXIDE_TESTDATA;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string fixture(const std::string& name) { return readFile(kTestdata + "/" + name); }

// A folder of files the test writes, removed when the test ends.
class TempDir {
 public:
  fs::path Write(const std::string& name, const std::string& bytes) const {
    hamlo::testing::WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  hamlo::testing::TempDir dir_;
};

// Byte offset of the first occurrence of `needle`, which the test expects to be there.
size_t find(const std::string& haystack, std::string_view needle) {
  const size_t at = haystack.find(needle);
  EXPECT_NE(at, std::string::npos) << "pattern missing from fixture";
  return at == std::string::npos ? 0 : at;
}

TEST(ExtractFixture, MatchesExpectedText) {
  for (const char* name :
       {"report.docx", "sheets.xlsx", "slides.pptx", "report.doc", "sheets.xls", "slides.ppt"}) {
    auto text = ExtractFile(kTestdata + "/" + name);
    ASSERT_TRUE(text.has_value()) << name << ": " << text.error().message();
    EXPECT_EQ(*text, fixture(std::string(name) + ".txt")) << name;
  }
}

TEST(ExtractFixture, FormatComesFromContentNotName) {
  TempDir dir;
  auto text = ExtractFile(dir.Write("actually-a-document.xlsx", fixture("report.docx")));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, fixture("report.docx.txt"));
  text = ExtractFile(dir.Write("deck.doc", fixture("slides.ppt")));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, fixture("slides.ppt.txt"));
}

TEST(ExtractFixture, UnsupportedAndUnreadableInputs) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"notes.docx", "plain text, not a document", "不支持的文件格式"},
      {"empty.doc", "", "不支持的文件格式"},
      {"letter.doc", "{\\rtf1\\ansi hello}", "不支持的文件格式"},
      {"archive.docx", fixture("report.docx").substr(0, 1000), "文件已损坏"},
  };
  for (const auto& c : cases) {
    auto text = ExtractFile(dir.Write(c.name, c.bytes));
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_TRUE(text.error().message().starts_with(c.want))
        << c.name << ": " << text.error().message();
  }
  auto missing = ExtractFile(dir.path() / "missing.docx");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("无法读取文件")) << missing.error().message();
  auto folder = ExtractFile(dir.path());
  ASSERT_FALSE(folder.has_value());
}

TEST(ExtractFixture, EncryptedDocumentsAreRecognised) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"report.doc", fixture("report.doc")},
               {"sheets.xls", fixture("sheets.xls")},
               {"slides.ppt", fixture("slides.ppt")}};
  // Word: the fEncrypted flag of the file information block.
  std::string& doc = cases[0].bytes;
  size_t fib = 512;
  while (fib < doc.size() && !std::string_view(doc).substr(fib).starts_with("\xEC\xA5")) fib += 512;
  ASSERT_LT(fib, doc.size());
  doc[fib + 0x0B] |= 0x01;
  // Excel: a FILEPASS record right after the workbook's BOF (16 bytes of BOF data).
  std::string& xls = cases[1].bytes;
  const size_t bof = find(xls, std::string_view("\x09\x08\x10\x00\x00\x06\x05\x00", 8));
  xls[bof + 20] = 0x2F, xls[bof + 21] = 0x00;
  // PowerPoint: the encrypted-document token of the Current User stream.
  std::string& ppt = cases[2].bytes;
  const size_t token = find(ppt, std::string_view("\x5F\xC0\x91\xE3", 4));
  ppt.replace(token, 4, std::string_view("\xDF\xC4\xD1\xF3", 4));
  for (const auto& c : cases) {
    auto text = ExtractText(c.bytes);
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_TRUE(text.error().is(ErrEncrypted)) << c.name << ": " << text.error().message();
  }
}

TEST(ExtractLimits, ZipBombStopsAtTheLimit) {
  const std::string bomb = fixture("bomb.docx");
  ASSERT_LT(bomb.size(), 64u << 10);
  Limits part;
  part.maxPartBytes = 1 << 20;
  Limits total;
  total.maxTotalBytes = 1 << 20;
  for (const Limits& limits : {part, total}) {
    auto text = ExtractText(bomb, limits);
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(text.error().message().starts_with("文件超出处理上限")) << text.error().message();
  }
  auto text = ExtractText(bomb);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, "end\n");
}

TEST(ExtractLimits, RecordCountLimit) {
  Limits limits;
  limits.maxRecords = 20;
  for (const char* name : {"sheets.xls", "slides.ppt"}) {
    auto text = ExtractText(fixture(name), limits);
    ASSERT_FALSE(text.has_value()) << name;
    EXPECT_TRUE(text.error().message().starts_with("文件超出处理上限"))
        << name << ": " << text.error().message();
  }
}

// One shared string shown by many cells (or one outline text by many shapes) must not turn a
// small file into an unbounded text: every reader stops at the output limit.
TEST(ExtractLimits, OutputLimit) {
  Limits limits;
  limits.maxOutputBytes = 40;
  for (const char* name :
       {"report.docx", "sheets.xlsx", "slides.pptx", "report.doc", "sheets.xls", "slides.ppt"}) {
    auto text = ExtractText(fixture(name), limits);
    ASSERT_FALSE(text.has_value()) << name;
    EXPECT_EQ(text.error().message(), "文件超出处理上限: text longer than the limit") << name;
  }
}

// Cut and damaged copies of every fixture: an error or text, never a crash (the sanitizer builds
// run this) and never invalid UTF-8. A cut package always fails: its directory is at the end.
TEST(ExtractRobustness, TruncatedAndDamagedFixtures) {
  for (const char* name :
       {"report.docx", "sheets.xlsx", "slides.pptx", "report.doc", "sheets.xls", "slides.ppt"}) {
    const std::string original = fixture(name);
    const bool package = original.starts_with("PK");
    for (size_t cut = 1; cut < 16; ++cut) {
      auto text = ExtractText(std::string_view(original).substr(0, original.size() * cut / 16));
      if (package) {
        EXPECT_FALSE(text.has_value()) << name << " cut " << cut;
      }
    }
    uint32_t seed = 12345;
    for (int round = 0; round < 200; ++round) {
      std::string damaged = original;
      for (int k = 0; k < 4; ++k) {
        seed = seed * 1103515245 + 12345;
        damaged[(seed >> 8) % damaged.size()] = static_cast<char>(seed >> 24);
      }
      auto text = ExtractText(damaged);
      if (text) {
        EXPECT_EQ(*text, SanitizeUtf8(*text)) << name << " round " << round;
      }
    }
  }
}

struct Run {
  int status = -1;
  std::string out, err;
};

// Runs the built tool with an argument vector, no shell, capturing both output streams.
Run runTool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{OXIDE_TOOL};
  argv.insert(argv.end(), args.begin(), args.end());
  auto ran = RunProcess(argv, std::chrono::seconds(60));
  if (!ran) return Run{.err = ran.error().message()};
  int status = ran->ok() ? 0 : -1;
  if (ran->runError.starts_with("exit status ")) status = std::stoi(ran->runError.substr(12));
  return Run{status, std::move(ran->out), std::move(ran->err)};
}

TEST(CommandLine, Contract) {
  auto ok = runTool({"text", kTestdata + "/report.docx"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, fixture("report.docx.txt"));
  EXPECT_EQ(ok.err, "");

  TempDir dir;
  const std::string plain = dir.Write("a.docx", "hello").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {{}, 2, "用法: office-oxide text <文件>\n"},
      {{"txt", plain}, 2, "用法: office-oxide text <文件>\n"},
      {{"text", plain, "extra"}, 2, "用法: office-oxide text <文件>\n"},
      {{"text", plain}, 1, "不支持的文件格式: not an Office document\n"},
      {{"text", (dir.path() / "none.doc").string()}, 1, nullptr},
  };
  for (const auto& c : cases) {
    auto run = runTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "") << run.err;
    if (c.err != nullptr) {
      EXPECT_EQ(run.err, c.err);
    }
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

// The path arrives as UTF-8 text: a document in a Chinese folder (a Windows user's profile may
// be one) is read like any other.
TEST(CommandLine, AChinesePath) {
  TempDir dir;
  const fs::path folder = dir.path() / PathFromUTF8("张三的 文件");
  fs::create_directories(folder);
  const fs::path document = folder / PathFromUTF8("报告.docx");
  fs::copy_file(kTestdata + "/report.docx", document);
  auto run = runTool({"text", document.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, fixture("report.docx.txt"));
}

}  // namespace
}  // namespace hamlo::oxide
