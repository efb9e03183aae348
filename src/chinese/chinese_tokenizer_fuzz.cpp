// Tokenize on arbitrary bytes: it must not crash, the cut must give back the lower-cased input,
// word offsets must follow the cursor rule, and the character terms must be exactly the input's
// Han characters and adjacent pairs.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chinese/chinese_tokenizer.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace hamlo::search;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto pieces = DefaultSegmenter().Cut(input);
  std::string joined;
  for (const auto& p : pieces) {
    check(!p.empty());
    joined += p;
  }
  check(joined == hamlo::ToLower(input));

  const auto tokens = ChineseTokenizer().Tokenize(input);
  size_t i = 0, cursor = 0;
  uint32_t position = 0;
  // Word tokens: in order, each at or after the cursor; where the input holds the term there,
  // the offsets are exact.
  for (const auto& p : pieces) {
    const std::string_view word = hamlo::TrimSpace(p);
    if (word.empty()) continue;
    check(i < tokens.size());
    const Token& t = tokens[i++];
    check(t.term == word && t.position == position++ && t.start >= cursor);
    check(t.end == t.start + word.size());
    check(t.start == cursor || input.substr(t.start, word.size()) == word);
    check(t.type == tokenType(word));
    cursor = t.end;
  }
  // Character tokens: exactly the unigrams and bigrams, recomputed here the plain way.
  struct Char {
    size_t offset, length;
    bool han;
  };
  std::vector<Char> chars;
  for (size_t at = 0; at < input.size();) {
    const hamlo::UTF8Char c = hamlo::DecodeUTF8(input, at, hamlo::InvalidUTF8::kByte);
    chars.push_back({at, c.length, c.valid() && IsHan(static_cast<char32_t>(c.code))});
    at += c.length;
  }
  for (size_t k = 0; k < chars.size(); ++k) {
    if (!chars[k].han) continue;
    check(i < tokens.size());
    const Token& u = tokens[i++];
    check(u.term == input.substr(chars[k].offset, chars[k].length) && u.start == chars[k].offset &&
          u.end == chars[k].offset + chars[k].length && u.position == position &&
          u.type == TokenType::kIdeographic);
    if (k + 1 < chars.size() && chars[k + 1].han) {
      check(i < tokens.size());
      const Token& b = tokens[i++];
      const size_t length = chars[k].length + chars[k + 1].length;
      check(b.term == input.substr(chars[k].offset, length) && b.start == chars[k].offset &&
            b.end == chars[k].offset + length && b.position == position + 1 &&
            b.type == TokenType::kIdeographic);
      position += 2;
    } else {
      position += 1;
    }
  }
  check(i == tokens.size());
  return 0;
}
