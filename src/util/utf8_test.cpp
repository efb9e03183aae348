#include "util/utf8.h"

#include <gtest/gtest.h>

namespace hamlo {
namespace {

TEST(DecodeUTF8, OneCharacterAtAPosition) {
  struct Case {
    std::string_view text;
    size_t pos;
    int32_t code;      // -1: invalid
    size_t byByte;     // length with InvalidUTF8::kByte
    size_t bySubpart;  // length with InvalidUTF8::kMaximalSubpart
  } cases[] = {
      {"a", 0, 'a', 1, 1},
      {"\x7f", 0, 0x7f, 1, 1},
      {"é", 0, 0xE9, 2, 2},
      {"x中y", 1, 0x4E2D, 3, 3},
      {"😀", 0, 0x1F600, 4, 4},
      {"\xe4\xb8", 0, -1, 1, 2},          // cut short at the end of the text
      {"\xe4\xb8x", 0, -1, 1, 2},         // cut short by an ASCII byte
      {"\xf0\x9f\x98", 0, -1, 1, 3},      // three bytes of a four-byte character
      {"\x80", 0, -1, 1, 1},              // a stray continuation byte
      {"\xff\xbf", 0, -1, 1, 1},          // never a lead byte
      {"\xc0\xaf", 0, -1, 1, 1},          // an overlong "/"
      {"\xed\xa0\x80", 0, -1, 1, 1},      // a surrogate
      {"\xf4\x90\x80\x80", 0, -1, 1, 1},  // past U+10FFFF
      {"中\xe4\xb8", 3, -1, 1, 2},        // at an offset
  };
  for (const auto& c : cases) {
    const UTF8Char byByte = DecodeUTF8(c.text, c.pos, InvalidUTF8::kByte);
    const UTF8Char bySubpart = DecodeUTF8(c.text, c.pos, InvalidUTF8::kMaximalSubpart);
    EXPECT_EQ(byByte.valid(), c.code >= 0) << c.text;
    EXPECT_EQ(byByte.code, c.code) << c.text;
    EXPECT_EQ(bySubpart.code, c.code) << c.text;
    EXPECT_EQ(byByte.length, c.byByte) << c.text;
    EXPECT_EQ(bySubpart.length, c.bySubpart) << c.text;
  }
}

TEST(UTF8PrefixLength, CountsCharactersAnInvalidSequenceAsOne) {
  struct Case {
    std::string_view text;
    size_t n, want;
  } cases[] = {
      {"", 3, 0},           {"abc", 2, 2},        {"中文字", 2, 6},
      {"中文", 5, 6},       {"a\xe4\xb8z", 2, 3},  // the cut sequence is the second character
      {"a\xe4\xb8z", 3, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(UTF8PrefixLength(c.text, c.n), c.want) << c.text;
}

TEST(IsUTF8Continuation, OnlyTheBytesAfterALead) {
  const std::string_view text = "a中😀";
  std::string kinds;
  for (char byte : text) kinds += IsUTF8Continuation(byte) ? 'c' : 'l';
  EXPECT_EQ(kinds, "llcclccc");
}

}  // namespace
}  // namespace hamlo
