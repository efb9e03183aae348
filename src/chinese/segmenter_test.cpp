#include "chinese/segmenter.h"

#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/strings.h"

namespace hamlo::search {
namespace {

std::string cut(std::string_view text) {
  return fmt::format("{}", fmt::join(DefaultSegmenter().Cut(text), "|"));
}

TEST(LoadSegmenter, EmbeddedDictionariesLoad) {
  ASSERT_TRUE(LoadSegmenter().has_value());
  // Simplified and traditional words, less the words the two lists share.
  EXPECT_GT(DefaultSegmenter().dictionary().WordCount(), 580000u);
  EXPECT_TRUE(LoadSegmenter().has_value());  // a second call is harmless
}

TEST(LoadSegmenter, FailureMessages) {
  EXPECT_EQ(OpenEmbeddedDictionary("").error().message(),
            "failed to read embedded dict s_1.txt,t_1.txt: no dictionary data (0 bytes)");
  // A blob cut short: the header is there, the sections are not.
  const auto blob = EmbeddedDictionary();
  alignas(8) static char cut[4096];
  std::memcpy(cut, blob.data(), sizeof cut);
  EXPECT_EQ(OpenEmbeddedDictionary({cut, sizeof cut}).error().message(),
            fmt::format("failed to initialise the segmenter: dictionary blob is 4096 bytes, its "
                        "header says {}",
                        blob.size()));
}

TEST(Segmenter, CutsLikeJiebaAccurateModeWithHmm) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"北京天安门", "北京|天安门"},
      {"他来到了网易杭研大厦", "他|来到|了|网易|杭研|大厦"},  // 杭研 comes from the HMM
      {"小明硕士毕业于中国科学院计算所，后在日本京都大学深造",
       "小明|硕士|毕业|于|中国科学院|计算所|，|后|在|日本京都大学|深造"},
      {"你好，世界！", "你好|，|世界|！"},
      {"臺灣的頭髮乾淨", "臺灣|的|頭髮|乾淨"},  // traditional words
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text), c.want) << c.text;
}

TEST(Segmenter, LatinDigitsAndMixedWords) {
  struct Case {
    std::string_view text, want;
  } cases[] = {
      {"Hello World", "hello| |world"},
      {"我有abc123个", "我|有|abc123|个"},
      {"3.14和50%", "3.14|和|50%"},
      {"买T恤和学C++", "买|t恤|和学|c++"},  // as jieba cuts the upper-case text
      {"4S店", "4s店"},
      {"我爱iPhone6s手机", "我|爱|iphone6s|手机"},
      {"windows10", "windows10"},  // no dictionary word splits a run of letters and digits
      {"a, b", "a|,| |b"},
      {"行1\r\n行2\n", "行|1|\r\n|行|2|\n"},
      {"ÀB Σ", "à|b| |σ"},  // full lower-casing; other letters are single characters
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.text), c.want) << c.text;
}

TEST(Segmenter, ChinesePunctuationBreaksUnknownRuns) {
  // Each quoted run is cut on its own: the model never sees the marks.
  EXPECT_EQ(cut("“杭研”：杭研大厦；杭研！杭研？杭研、（杭研）《杭研》杭研…杭研—杭研\u3000杭研"),
            "“|杭研|”|：|杭研|大厦|；|杭研|！|杭研|？|杭研|、|（|杭研|）|《|杭研|》|杭研|…|"
            "杭研|—|杭研|\u3000|杭研");
}

TEST(Segmenter, InvalidUtf8LosesNothing) {
  EXPECT_EQ(cut("北京\xff天安门"), "北京|\xff|天安门");
  EXPECT_EQ(cut("\xe5\x8c"
                "京"),
            "\xe5|\x8c|京");  // a cut-off character
  EXPECT_EQ(cut("ABC\xc3"), "abc|\xc3");
}

TEST(Segmenter, PiecesJoinToTheLowerCasedText) {
  const std::string_view texts[] = {
      "工信处女干事每月经过下属科室都要亲口交代24口交换机等技术性器件的安装工作",
      "Ünïcödé ＡＢＣ １２３ 𠀀𠀁 々〇 ㊀ 🙂 \t\v\f 3.14.15 --__## 50%%",
      "混合 text，with\xff"
      "bad\xc0\x80 bytes。\r\n末尾",
  };
  for (std::string_view text : texts) {
    std::string joined;
    for (const auto& piece : DefaultSegmenter().Cut(text)) {
      EXPECT_FALSE(piece.empty()) << text;
      joined += piece;
    }
    EXPECT_EQ(joined, ToLower(text)) << text;
  }
}

}  // namespace
}  // namespace hamlo::search
