#include "util/strings.h"

#include <gtest/gtest.h>

namespace hamlo {
namespace {

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u3000\u00a0你好\u3000", "你好"},
      {"\u2003a b\u0085", "a b"},
      {"\xff x \xfe", "\xff x \xfe"},  // invalid bytes are kept, and stop the trim
      {" \xe4\xbd", "\xe4\xbd"},       // a cut sequence at the end is not whitespace
      {"\u200b字", "\u200b字"},        // zero width space is not White_Space
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(ToLower, FullUnicodeLowerCasing) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"Hello WORLD 123", "hello world 123"},
      {"T恤和C++", "t恤和c++"},
      {"ÀÉÎ ΑΒΓ", "àéî αβγ"},
      {"ΟΔΟΣ", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"İ", "i\u0307"},                      // one character becomes two
      {"\xffÀ\xe4\xbd"
       "B",
       "\xffà\xe4\xbd"
       "b"},  // invalid bytes pass through, the rest is lowered
      {"\xff"
       "AB",
       "\xff"
       "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToLower(c.in), c.want) << Quote(c.in);
}

TEST(Quote, EscapesLikeGo) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"priority", R"("priority")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"每周 一", R"("每周 一")"},
      {"\u3000\u00a0", R"("\u3000\u00a0")"},
      {"\xff", R"("\xff")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"😀é", "\"😀é\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(BaseName, EitherSeparator) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {R"(C:\Users\me\a.docx)", "a.docx"},
      {"files/ab/cd.pdf", "cd.pdf"},
      {"plain", "plain"},
      {"dir/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BaseName(c.in), c.want) << c.in;
}

TEST(ToValidUTF8, ReplacesEachInvalidByte) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"报告 ok.txt", "报告 ok.txt"},
      {"bad\xff\xfe.txt", "bad\uFFFD\uFFFD.txt"},
      {"\xe6\x8a", "\uFFFD\uFFFD"},            // a character cut short
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // an overlong "/"
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ToValidUTF8(c.in), c.want) << Quote(c.in);
}

TEST(FileNameForPage, KeepsOnlyTheLastElement) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.docx", "report.docx"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\报告.xlsx", "报告.xlsx"},
      {"a\nb\tc.txt", "abc.txt"},
      {"", "file"},
      {"..", "file"},
      {"dir/", "file"},
      // The path goes back in JSON: invalid UTF-8 would come back naming no file.
      {"bad\xff\xfe.txt", "bad\uFFFD\uFFFD.txt"},
      {"x/\xc0\xaf..\xc0\xafy.txt", "\uFFFD\uFFFD..\uFFFD\uFFFDy.txt"},
      // Made portable (PortableFileName).
      {"aux.txt", "_aux.txt"},
      {"...", "file"},
      {"a|b.txt ", "a_b.txt"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FileNameForPage(in), want) << in;
  const std::string longName = std::string(300, 'x') + ".pdf";
  EXPECT_EQ(FileNameForPage(longName), std::string(196, 'x') + ".pdf");
  std::string han;
  for (int i = 0; i < 100; ++i) han += "档";  // 300 bytes
  const std::string cut = FileNameForPage(han + ".txt");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut.size() % 3, 4u % 3) << "no character cut in half";
}

TEST(PortableFileName, WhatWindowsRefusesOrChanges) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.docx", "report.docx"},
      {"报告 (1).xlsx", "报告 (1).xlsx"},
      {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"back\\slash/x", "back_slash_x"},
      {"tab\there", "tab_here"},
      // Windows drops trailing dots and spaces.
      {"name.txt.", "name.txt"},
      {"name . . ", "name"},
      {" leading.txt", " leading.txt"},
      // Device names, in any case, with any extension, spaces before the dot ignored.
      {"CON", "_CON"},
      {"aux.txt", "_aux.txt"},
      {"Nul.tar.gz", "_Nul.tar.gz"},
      {"com1", "_com1"},
      {"LPT9.log", "_LPT9.log"},
      {"COM\u00B9.txt", "_COM\u00B9.txt"},
      {"CON .txt", "_CON .txt"},
      {"conin$", "_conin$"},
      {"PRN.", "_PRN"},
      // Only the whole stem names a device.
      {"CONSOLE.txt", "CONSOLE.txt"},
      {"COM10", "COM10"},
      {"my.con", "my.con"},
      {"xCON", "xCON"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(PortableFileName(in), want) << in;
}

}  // namespace
}  // namespace hamlo
