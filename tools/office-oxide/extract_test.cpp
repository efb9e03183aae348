#include "extract.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace hamlo::oxide {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const std::string kTestdata = OXIDE_TESTDATA;

TEST(ExtractFixture, MatchesExpectedText) {
  for (const char* name :
       {"report.docx", "sheets.xlsx", "slides.pptx", "report.doc", "sheets.xls", "slides.ppt"}) {
    auto text = ExtractFile(kTestdata + "/" + name);
    ASSERT_TRUE(text.has_value()) << name << ": " << text.error().message();
    EXPECT_EQ(*text, readFile(kTestdata + "/" + name + ".txt")) << name;
  }
}

}  // namespace
}  // namespace hamlo::oxide
