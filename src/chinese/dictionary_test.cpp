/*
 * Compiles small word lists with a tiny HMM table and checks what the resulting Dictionary
 * answers. The compile helper goes through CompileDictionary and Own, and lookup walks the trie
 * character by character as a caller would. The remaining tests check the error texts for
 * malformed input and that altered blobs are refused.
 */
#include "chinese/dictionary.h"

#include <cmath>

#include <gtest/gtest.h>

namespace hamlo::search {
namespace {

// Leaves gaps on purpose, such as a start value for M, so that the defaults can be checked. The
// last emission is U+20000, written as its UTF-8 bytes.
constexpr std::string_view kHmm =
    "# comment\n"
    "start B -0.26\nstart S -1.46\n"
    "trans B E -0.51\ntrans B M -0.91\ntrans E B -0.58\ntrans E S -0.80\n"
    "trans M E -0.33\ntrans M M -1.26\ntrans S B -0.72\ntrans S S -0.66\n"
    "emit B 中 -5.0\nemit E 国 -4.0\nemit S \xF0\xA0\x80\x80 -9.5\n";

// Uses Own rather than Open because the blob is local to this function and the returned dictionary
// has to outlive it.
Dictionary compile(std::vector<DictionaryText> lists) {
  auto blob = CompileDictionary(lists, kHmm);
  EXPECT_TRUE(blob.has_value()) << blob.error().message();
  auto dict = Dictionary::Own(std::move(*blob));
  EXPECT_TRUE(dict.has_value()) << dict.error().message();
  return std::move(*dict);
}

// The log-probability of a word, or NaN when it is not one.
double lookup(const Dictionary& d, std::u32string_view word) {
  Dictionary::Node node = Dictionary::kRoot;
  for (char32_t c : word) {
    const uint32_t id = d.CharId(c);
    // Id 0 labels no edge, so it has to be caught before Next is asked.
    if (id == 0 || !d.Next(node, id)) return NAN;
  }
  return d.IsWord(node) ? d.LogProb(node) : NAN;
}

TEST(CompileDictionary, FirstEntryStandsAndLettersCompareInLowerCase) {
  const auto d = compile({
      {"s.txt", "北京 30 ns\nC++ 10 nz\n北京 5 ns\n天安门 20 ns\nzero 0 x\n"},
      {"t.txt", "北京 7 ns\nc++ 99 nz\n台灣 30 ns\n"},
  });
  // Totals count the entries that stand: 30 + 10 + 20 + 30.
  const double total = 90;
  // The four are 北京, c++, 天安门 and 台灣; the repeated 北京 and c++ lines add nothing.
  EXPECT_EQ(d.WordCount(), 4u);
  // Word values are stored as float, hence the wider tolerance than for UnknownLogProb, which is a
  // double.
  EXPECT_NEAR(lookup(d, U"北京"), std::log(30 / total), 1e-6);
  EXPECT_NEAR(lookup(d, U"c++"), std::log(10 / total), 1e-6);
  EXPECT_NEAR(lookup(d, U"台灣"), std::log(30 / total), 1e-6);
  EXPECT_NEAR(d.UnknownLogProb(), -std::log(total), 1e-9);
  EXPECT_TRUE(std::isnan(lookup(d, U"C++")));   // the dictionary holds lower case only
  EXPECT_TRUE(std::isnan(lookup(d, U"天安")));  // a prefix is not a word
  EXPECT_TRUE(std::isnan(lookup(d, U"zero")));  // frequency 0 marks no word
}

TEST(CompileDictionary, ModelTablesAndCharacterIds) {
  const auto d = compile({{"s.txt", "中国 10 ns\n"}});
  EXPECT_DOUBLE_EQ(d.StartLogProb(Dictionary::kBegin), -0.26);
  EXPECT_DOUBLE_EQ(d.StartLogProb(Dictionary::kMiddle), Dictionary::kMinLogProb);
  EXPECT_DOUBLE_EQ(d.TransLogProb(Dictionary::kBegin, Dictionary::kEnd), -0.51);
  EXPECT_DOUBLE_EQ(d.TransLogProb(Dictionary::kBegin, Dictionary::kSingle),
                   Dictionary::kMinLogProb);
  EXPECT_DOUBLE_EQ(d.EmitLogProb(d.CharId(U'中'), Dictionary::kBegin), -5.0);
  // The model has a line for 中 in state B alone, so its other states keep the default.
  EXPECT_DOUBLE_EQ(d.EmitLogProb(d.CharId(U'中'), Dictionary::kEnd), Dictionary::kMinLogProb);
  // A character only the model knows, outside the Basic Multilingual Plane.
  const uint32_t ext = d.CharId(U'\U00020000');
  EXPECT_NE(ext, 0u);
  EXPECT_DOUBLE_EQ(d.EmitLogProb(ext, Dictionary::kSingle), -9.5);
  EXPECT_EQ(d.CharId(U'x'), 0u);
  // A neighbour of the known U+20000, so the search through the supplementary pairs has to end
  // without a match.
  EXPECT_EQ(d.CharId(U'\U00020001'), 0u);
}

TEST(CompileDictionary, MalformedInputNamesTheLine) {
  struct Case {
    std::string_view list, hmm, want;
  } cases[] = {
      {"好 3 a\n坏\n", kHmm, "s.txt line 2: not a dictionary entry: \"坏\""},
      {"好 x a\n", kHmm, "s.txt line 1: not a dictionary entry: \"好 x a\""},
      {"好 3 a\n\xff 3 a\n", kHmm, "s.txt line 2: not a dictionary entry: \"\\xff 3 a\""},
      {"", kHmm, "no dictionary entries"},
      {"好 3 a\n", "start X 1\n", "hmm model line 1: \"start X 1\""},
  };
  // The model is parsed before the lists, so the last case fails on its model line although its
  // list is well formed.
  for (const auto& c : cases) {
    const DictionaryText list{"s.txt", c.list};
    auto blob = CompileDictionary({&list, 1}, c.hmm);
    ASSERT_FALSE(blob.has_value()) << c.want;
    EXPECT_EQ(blob.error().message(), c.want);
  }
}

TEST(Dictionary, OpenRejectsDamagedBlobs) {
  const DictionaryText list{"s.txt", "北京 30 ns\n"};
  const auto blob = *CompileDictionary({&list, 1}, kHmm);
  // The untouched blob has to open, or the refusals below would prove nothing.
  ASSERT_TRUE(Dictionary::Own(blob).has_value());

  std::string badMagic = blob;
  badMagic[0] = 'X';
  // The header still states the old size, so the two no longer agree.
  std::string truncated = blob.substr(0, blob.size() - 8);
  std::string badNodes = blob;
  // At 8 bytes a node this claims 8 GiB, far beyond the end of the blob.
  reinterpret_cast<Dictionary::Header*>(badNodes.data())->nodeCount = 1u << 30;
  std::string badId = blob;
  const auto* h = reinterpret_cast<const Dictionary::Header*>(blob.data());
  // The blob has five character ids, two from 北京 and three from the model, so 60000 would index
  // past the emission table.
  reinterpret_cast<uint16_t*>(badId.data() + h->bmpOffset)['a'] = 60000;
  // The last one has the right magic but ends before the rest of the header.
  for (const auto& damaged : {badMagic, truncated, badNodes, badId, std::string("HAMLODIC")}) {
    EXPECT_FALSE(Dictionary::Own(damaged).has_value());
  }
}

}  // namespace
}  // namespace hamlo::search
