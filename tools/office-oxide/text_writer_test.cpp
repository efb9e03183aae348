/*
 * Pins the exact bytes that TextWriter and the encoding helpers produce: how paragraphs, cells,
 * rows and sections become separators, and how malformed input is replaced.
 */
#include "text_writer.h"

#include <gtest/gtest.h>

#include "encoding.h"

namespace hamlo::oxide {
namespace {

TEST(TextWriter, ParagraphsCellsAndSections) {
  TextWriter w;
  w.Text("标题 ");
  w.EndParagraph();
  w.EndParagraph();  // an empty paragraph leaves no blank line
  for (const auto& row : {std::vector<std::string>{"a", "", "c"}, {"d", "", ""}, {"", "", ""}}) {
    for (const auto& cell : row) {
      w.BeginCell();
      w.Text(cell);
      w.EndParagraph();
      w.EndCell();
    }
    w.EndRow();
  }
  w.BeginCell();
  w.Text("two");
  w.EndParagraph();
  w.Text("paragraphs");
  w.LineBreak();
  w.Text("and a break");
  w.EndCell();
  w.EndRow();
  w.Section();
  // The controls 01, 7F and U+0085 vanish, the tab stays and CR LF becomes one newline.
  w.Text("x\x01\x7F\xC2\x85y\tz\r\nnext");
  EXPECT_EQ(w.Take(), "标题\na\t\tc\nd\ntwo paragraphs and a break\n\nxy\tz\nnext\n");
}

TEST(TextWriter, InvalidUtf8BecomesReplacementCharacter) {
  TextWriter w;
  // Replacement goes byte by byte: FF, then E4 and B8 of a cut-off three-byte sequence, give three
  // marks.
  w.Text("ok\xFF\xE4\xB8");
  EXPECT_EQ(w.Take(), "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n");
  EXPECT_EQ(SanitizeUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(SanitizeUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

TEST(Utf16, SurrogatePairsAndLoneHalves) {
  std::string out;
  // The literal is split so that the letter a does not extend the hex escape before it; the length
  // 8 keeps the embedded zero bytes.
  AppendUtf16Le(out, std::string("\x3D\xD8\x00\xDE"
                                 "a\0"
                                 "\x00\xDC",
                                 8));
  EXPECT_EQ(out,
            "\xF0\x9F\x98\x80"
            "a\xEF\xBF\xBD");
  out.clear();
  AppendUtf16Le(out, std::string("\x3D\xD8", 2));
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace hamlo::oxide
