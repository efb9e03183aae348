#include "chinese/chinese_tokenizer.h"

#include <ostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/strings.h"

namespace hamlo::search {

void PrintTo(const Token& t, std::ostream* os) {
  *os << "(" << Quote(t.term) << ", " << t.start << ", " << t.end << ", " << t.position << ", "
      << static_cast<int>(t.type) << ")";
}

namespace {

constexpr auto A = TokenType::kAlphaNumeric;
constexpr auto I = TokenType::kIdeographic;
constexpr auto N = TokenType::kNumeric;

std::vector<Token> tokenize(std::string_view input) { return ChineseTokenizer().Tokenize(input); }

TEST(Tokenize, WorkedExample) {
  EXPECT_EQ(tokenize("北京天安门"), (std::vector<Token>{
                                        {"北京", 0, 6, 0, I},
                                        {"天安门", 6, 15, 1, I},
                                        {"北", 0, 3, 2, I},
                                        {"北京", 0, 6, 3, I},
                                        {"京", 3, 6, 4, I},
                                        {"京天", 3, 9, 5, I},
                                        {"天", 6, 9, 6, I},
                                        {"天安", 6, 12, 7, I},
                                        {"安", 9, 12, 8, I},
                                        {"安门", 9, 15, 9, I},
                                        {"门", 12, 15, 10, I},
                                    }));
}

TEST(Tokenize, LatinWordsAndTheCursorRule) {
  // The lower-cased piece is not in the input, so each token starts at the running cursor.
  EXPECT_EQ(tokenize("Hello World"), (std::vector<Token>{
                                         {"hello", 0, 5, 0, A},
                                         {"world", 5, 10, 1, A},
                                     }));
  // The first "hello" is found further on; the second then starts at the cursor, past the end.
  EXPECT_EQ(tokenize("HELLO hello"), (std::vector<Token>{
                                         {"hello", 6, 11, 0, A},
                                         {"hello", 11, 16, 1, A},
                                     }));
  // A repeated word is searched for from the cursor, so the second gets its own offset.
  EXPECT_EQ(tokenize("abc abc"), (std::vector<Token>{
                                     {"abc", 0, 3, 0, A},
                                     {"abc", 4, 7, 1, A},
                                 }));
}

TEST(Tokenize, WordOffsetsOnLongMixedCaseText) {
  // Long enough for the indexed search; the offsets must be those of a plain search.
  std::string input;
  for (int i = 0; input.size() < 20000; ++i) {
    input += i % 7 == 0 ? "HELLO World hello 北京 " : "Hello WORLD 天安门 world! ";
    if (i % 11 == 0) input += "HeLLo ";
  }
  std::string lowered;
  std::vector<std::string_view> pieces;
  DefaultSegmenter().Cut(input, lowered, pieces);
  size_t cursor = 0, i = 0;
  const auto tokens = tokenize(input);
  for (auto piece : pieces) {
    const auto word = TrimSpace(piece);
    if (word.empty()) continue;
    size_t start = cursor;
    if (cursor < input.size() && input.find(word, cursor) != std::string::npos) {
      start = input.find(word, cursor);
    }
    cursor = start + word.size();
    ASSERT_LT(i, tokens.size());
    ASSERT_EQ(tokens[i].start, start) << i << " " << word;
    ++i;
  }
}

TEST(Tokenize, EmptyAndWhitespaceInputs) {
  for (std::string_view input : {"", " ", " \t\r\n\u3000\u00a0"}) {
    EXPECT_TRUE(tokenize(input).empty()) << Quote(input);
  }
}

TEST(Tokenize, SingleHanCharacter) {
  EXPECT_EQ(tokenize("猫"), (std::vector<Token>{{"猫", 0, 3, 0, I}, {"猫", 0, 3, 1, I}}));
}

TEST(Tokenize, NoBigramAcrossAGap) {
  for (std::string_view input : {"猫 狗", "猫a狗", "猫\xff狗", "猫，狗"}) {
    for (const auto& t : tokenize(input)) {
      const bool both =
          t.term.find("猫") != std::string::npos && t.term.find("狗") != std::string::npos;
      EXPECT_FALSE(both) << Quote(input) << " " << t.term;
    }
  }
  // Pairs cross word boundaries: 我们 + 爱 gives 们爱.
  bool found = false;
  for (const auto& t : tokenize("我们爱")) found = found || t.term == "们爱";
  EXPECT_TRUE(found);
}

TEST(Tokenize, DigitsPunctuationAndTypes) {
  EXPECT_EQ(tokenize("3.14, abc123"), (std::vector<Token>{
                                          {"3.14", 0, 4, 0, N},
                                          {",", 4, 5, 1, A},
                                          {"abc123", 6, 12, 2, A},
                                      }));
  EXPECT_EQ(tokenize("买了2台"), (std::vector<Token>{
                                     {"买", 0, 3, 0, I},
                                     {"了", 3, 6, 1, I},
                                     {"2", 6, 7, 2, N},
                                     {"台", 7, 10, 3, I},
                                     {"买", 0, 3, 4, I},
                                     {"买了", 0, 6, 5, I},
                                     {"了", 3, 6, 6, I},
                                     {"台", 7, 10, 7, I},
                                 }));
}

TEST(Tokenize, SupplementaryPlaneHanIsOneCharacter) {
  // U+20000 (Extension B) is four bytes.
  const auto tokens = tokenize("\U00020000字");
  ASSERT_GE(tokens.size(), 3u);
  const std::vector<Token> chars(tokens.end() - 3, tokens.end());
  const uint32_t p = chars[0].position;
  EXPECT_EQ(chars, (std::vector<Token>{
                       {"\U00020000", 0, 4, p, I},
                       {"\U00020000字", 0, 7, p + 1, I},
                       {"字", 4, 7, p + 2, I},
                   }));
}

// ForEachWord cuts a long text a stretch at a time; its terms must be exactly Words' terms,
// whatever falls at the seams: "\r\n" line ends, upper case, a line far longer than a stretch
// with only spaces in it, and a run with no space or line feed at all.
TEST(ForEachWord, CutsALongTextExactlyAsWords) {
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    text += fmt::format("第{}行 服务器连接超时，正在重试 RETRY Connection ΣΊΣΥΦΟΣ 3.14%\r\n", i);
  }
  for (int i = 0; i < 30000; ++i) text += fmt::format("word{} 北京天安门 ", i);
  text += "\n";
  for (int i = 0; i < 30000; ++i) text += "中华人民共和国";
  text += "\nend";
  ASSERT_GT(text.size(), 4u * 64 * 1024);

  const ChineseTokenizer tokenizer;
  const std::vector<Token> words = tokenizer.Words(text);
  std::vector<Token> streamed;
  const uint32_t count = tokenizer.ForEachWord(text, [&](const ChineseTokenizer::WordTerm& t) {
    streamed.push_back(Token{std::string(t.term), 0, 0, t.position, t.type});
  });
  EXPECT_EQ(count, words.size());
  ASSERT_EQ(streamed.size(), words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    ASSERT_EQ(streamed[i].term, words[i].term) << i;
    ASSERT_EQ(streamed[i].position, words[i].position) << i;
    ASSERT_EQ(streamed[i].type, words[i].type) << i;
  }
}

TEST(TokenType, FirstCharacterDecides) {
  struct Case {
    std::string_view word;
    TokenType want;
  } cases[] = {
      {"北京", I}, {"〇", I},   {"\U00020000", I}, {"⺀", I},  {"123", N},
      {"٣٤", N},   {"１２", N}, {"4s店", N},       {"abc", A}, {"ab12", A},
      {",", A},    {"", A},     {"\xff", A},       {"Ⅻ", A},   {"½", A},
  };
  for (const auto& c : cases) EXPECT_EQ(tokenType(c.word), c.want) << c.word;
}

}  // namespace
}  // namespace hamlo::search
