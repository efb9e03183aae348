#include "search/engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xapian.h>

#include "chinese/chinese_tokenizer.h"
#include "search/engine_test_util.h"
#include "search/tfidf_weight.h"
#include "search/xapian_compaction.h"
#include "search/xapian_engine.h"
#include "search/xapian_query.h"
#include "search/xapian_schema.h"
#include "util/fs.h"
#include "util/testing/temp_dir.h"

namespace hamlo::search {
namespace {

Filter filterOf(std::string kind, std::string nodePath, std::string from = "",
                std::string to = "") {
  return Filter{std::move(kind), std::move(nodePath), std::move(from), std::move(to)};
}

TEST(EngineMarker, FreshIndexWritesMarkerAndCountsZero) {
  TempDir dir;
  auto e = open(dir);
  EXPECT_EQ(*e->DocCount(), 0u);
  EXPECT_EQ(readFile(dir / "index/.version"), kIndexVersion);
}

TEST(EngineMarker, SameMarkerKeepsAndTrailingLineFeedDiscards) {
  TempDir dir;
  {
    auto e = open(dir);
    ASSERT_TRUE(e->Index(doc(1, "kept")));
  }
  {
    auto e = open(dir);
    EXPECT_EQ(*e->DocCount(), 1u);
  }
  testing::WriteFile(dir / "index/.version", std::string(kIndexVersion) + "\n");
  {
    auto e = open(dir);
    EXPECT_EQ(*e->DocCount(), 0u);
  }
  EXPECT_EQ(readFile(dir / "index/.version"), kIndexVersion);
}

TEST(EngineMarker, SecondOpenOfSameIndexIsRefusedClearly) {
  TempDir dir;
  auto first = open(dir);
  auto second = Engine::New(dir / "index");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("正被另一个进程使用"), std::string::npos)
      << second.error().message();
}

TEST(EngineWrites, ReplaceRemoveAndCounts) {
  TempDir dir;
  auto e = open(dir);
  ASSERT_TRUE(e->Index(doc(7, "first version")));
  ASSERT_TRUE(e->Index(doc(7, "second version")));
  EXPECT_EQ(*e->DocCount(), 1u);
  EXPECT_EQ(ids(*e, "first"), Ids{});
  EXPECT_EQ(ids(*e, "second"), Ids{7});
  EXPECT_TRUE(e->Remove(12345));
  ASSERT_TRUE(e->BulkIndex({doc(1, "alpha"), doc(2, "beta"), doc(1, "gamma")}));
  EXPECT_EQ(*e->DocCount(), 3u);
  EXPECT_EQ(ids(*e, "alpha"), Ids{});
  EXPECT_EQ(ids(*e, "gamma"), Ids{1});
  ASSERT_TRUE(e->BulkIndex({}));
  ASSERT_TRUE(e->Remove(7));
  EXPECT_EQ(*e->DocCount(), 2u);
  ASSERT_TRUE(e->Index(doc(10, "ten")));
  EXPECT_EQ(*e->ItemIDs(), (std::vector<int64_t>{1, 2, 10}));
  ASSERT_TRUE(e->Reset());
  EXPECT_EQ(*e->DocCount(), 0u);
  ASSERT_TRUE(e->Close());
  EXPECT_FALSE(e->Index(doc(1, "x")));
  EXPECT_FALSE(e->DocCount());
}

// A small library for the query tests.
class EngineQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = open(dir);
    std::vector<Doc> docs;
    Doc a = doc(1, "Hello world, quarterly report attached", "text", "3/");
    a.Title = "Quarterly";
    a.Tags = {"urgent"};
    Doc b = doc(2, "report of the colour survey", "file", "13/", "2025-06-01T00:00:00Z");
    b.Attachments = {"survey.pdf"};
    b.AttachmentText = "colour results";
    Doc c = doc(3, "我们在北京开会，南京天气很好，然后去天安门", "text", "31/");
    Doc d = doc(4, "北京 和 天安门", "image", "3/5/");
    Doc f = doc(5, "", "file", "3/", "2026-12-01T00:00:00Z");
    f.AttachmentText = "hello from an attachment";
    Doc g = doc(6, "iPhone 报价 world report", "text", "1/7/", "not a time");
    docs = {a, b, c, d, f, g};
    ASSERT_TRUE(engine->BulkIndex(docs));
  }
  TempDir dir;
  std::unique_ptr<Engine> engine;
};

TEST_F(EngineQuery, QueryStringForms) {
  struct Case {
    std::string query;
    Ids want;  // sorted
  } cases[] = {
      {"Hello", {1, 5}},
      {"kind:file", {2, 5}},
      {"kind:image", {4}},
      {"image", {4}},  // the whole kind value is a term of _all
      {"node_path:1/7/", {6}},
      {"   ", {}},
      {"report -world", {2}},
      {"+report +colour", {2}},
      {"+report world", {1, 2, 6}},
      {"-report", {3, 4, 5}},
      {"title:quarterly", {1}},
      {"title:report", {}},
      {"\"quarterly report\"", {1}},
      {"\"report quarterly\"", {}},
      {"quart*", {1}},
      {"r?port", {1, 2, 6}},
      {"/col.ur/", {2}},
      {"attachments:/surv.*/", {2}},
      {"color~", {2}},
      {"colr~1", {}},
      {"colr~2", {2}},
      {"item_id:>=5", {5, 6}},
      {"item_id:<2", {1}},
      {"item_id:3", {3}},
      {"msg_time:>=\"2026-01-01T00:00:00Z\"", {1, 3, 4, 5}},
      {"tags:urgent", {1}},
      {"\\*", {}},
  };
  for (const auto& c : cases) {
    auto got = ids(*engine, c.query);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.query;
  }
}

TEST_F(EngineQuery, StarAloneListsAllInIndexOrderWithEqualScores) {
  auto hits = engine->Search("*", {}, 50);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 6u);
  for (size_t i = 0; i < hits->size(); ++i) {
    EXPECT_EQ((*hits)[i].ItemID, static_cast<int64_t>(i + 1));
    EXPECT_EQ((*hits)[i].Score, (*hits)[0].Score);
  }
  EXPECT_EQ(ids(*engine, "", {}, 2), (Ids{1, 2}));
  // With spaces around it, * is a wildcard over every term.
  EXPECT_EQ(ids(*engine, " * ").size(), 6u);
}

// What the page shows: Chinese, saying where the text goes wrong.
TEST_F(EngineQuery, ParseErrorsFailTheSearch) {
  auto hits = engine->Search("hello \"unterminated", {}, 10);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().message(), "搜索失败：第 7 个字符的引号“\"”没有配对，请在短语末尾补上 \"");
  auto bad = engine->Search("msg_time:>\"yesterday\"", {}, 10);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("日期“yesterday”无法识别"), std::string::npos)
      << bad.error().message();
}

// A `name:` that names no field is text: a pasted URL or a clock time finds what holds it.
TEST(EngineQueryText, ColonsThatNameNoFieldAreText) {
  TempDir dir;
  auto e = open(dir);
  Doc meeting = doc(1, "meeting moved to 14:30 tomorrow");
  meeting.Title = "standup";
  ASSERT_TRUE(e->BulkIndex({meeting, doc(2, "the draft is at https://example.com/a today"),
                            doc(3, "nothing to see"), doc(4, "hello nosuchfield")}));
  struct Case {
    std::string query;
    int64_t first;  // the best hit
  } cases[] = {
      {"14:30", 1},         {"https://example.com/a", 2},
      {"example.com/a", 2}, {"nosuchfield:hello", 4},
      {"Title:standup", 1},  // field names are lower case
      {"title:standup", 1},
  };
  for (const auto& c : cases) {
    auto got = ids(*e, c.query);
    ASSERT_FALSE(got.empty()) << c.query;
    EXPECT_EQ(got[0], c.first) << c.query;
  }
  EXPECT_EQ(ids(*e, "title:14"), Ids{});
}

TEST_F(EngineQuery, ChineseQueries) {
  struct Case {
    std::string query;
    Ids want;
  } cases[] = {
      {"北京天安门", {3}},  // 京天 only inside 南京天气
      {"北京", {3, 4}},    {"天安门 北京", {3, 4}}, {"iPhone 报价", {6}}, {"报", {6}}, {"东京", {}},
  };
  for (const auto& c : cases) {
    auto got = ids(*engine, c.query);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.query;
  }
}

TEST_F(EngineQuery, Filters) {
  struct Case {
    Filter filter;
    Ids want;
  } cases[] = {
      {filterOf("", "3/"), {1, 4, 5}},
      {filterOf("", "13/"), {2}},
      {filterOf("file", ""), {2, 5}},
      {filterOf("File", ""), {}},
      {filterOf("", "", "", "2026-01-01T00:00:00Z"), {2}},
      {filterOf("", "", "2026-01-01T00:00:00Z"), {1, 3, 4, 5}},
      {filterOf("", "", "2026-03-01T10:00:00+08:00", "2026-03-01T10:00:01+08:00"), {1, 3, 4}},
      {filterOf("", "", "2026-03-01T10:00:00+08:00", "2026-03-01T10:00:00+08:00"), {}},
      {filterOf("", "", "garbage"), {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    auto got = ids(*engine, "", c.filter);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.filter.Kind << c.filter.NodePath << c.filter.DateFrom
                           << c.filter.DateTo;
  }
  EXPECT_EQ(ids(*engine, "hello", filterOf("file", "")), Ids{5});
}

TEST(EngineRanking, FrequencyRarityLength) {
  TempDir dir;
  auto e = open(dir);
  std::vector<Doc> docs = {
      doc(1, "apple pear pear"), doc(2, "apple apple pear"),                     // frequency
      doc(3, "apple"),           doc(4, "apple pear pear pear pear pear pear"),  // length
      doc(5, "kiwi plum plum"),  doc(6, "apple plum plum"),  // rarity: kiwi is rare
  };
  for (auto& d : docs) d.Kind = "k", d.NodePath = "p", d.MsgTime = "m";
  ASSERT_TRUE(e->BulkIndex(docs));
  auto order = [&](const std::string& q, int64_t first, int64_t second) {
    auto got = ids(*e, q);
    auto pos = [&](int64_t id) { return std::find(got.begin(), got.end(), id) - got.begin(); };
    EXPECT_LT(pos(first), pos(second)) << q;
  };
  order("apple", 2, 1);
  order("apple", 3, 4);
  order("kiwi apple", 5, 6);
}

// Patterns that reach more terms than a query may expand to still answer. Every message time is
// a term, so 2024* reaches one term per message: it is answered from the times as values, for
// every message, whether the writer or a rebuild wrote the document.
TEST(EngineLimits, PatternsBeyondTheExpansionLimitAnswer) {
  TempDir dir;
  auto e = open(dir);
  const size_t total = kMaxExpansions + 1000;
  auto message = [](size_t i) {
    // fmt, not operator+: g++ 12 at -O3 takes "w" + std::to_string(...) for an overlapping copy.
    return doc(static_cast<int64_t>(i + 1), fmt::format("w{} note", 100000 + i), "text", "1/",
               fmt::format("2024-{:02}-{:02}T{:02}:{:02}:00+08:00", 1 + i % 12, 1 + i % 28,
                           i / 60 % 24, i % 60));
  };
  std::vector<Doc> first, rest;
  for (size_t i = 0; i < total; ++i) (i < 500 ? first : rest).push_back(message(i));
  first.push_back(doc(99999, "2024 was the year", "text", "1/", "2023-05-01T00:00:00Z"));
  ASSERT_TRUE(e->BulkIndex(first));  // through the writer
  ASSERT_TRUE(e->BulkIndex(rest));   // a batch built beside the index, keeping the first 500
  auto count = [&](const std::string& q) {
    auto hits = e->Search(q, {}, static_cast<int>(total) * 2);
    EXPECT_TRUE(hits) << q << ": " << hits.error().message();
    return hits ? hits->size() : 0;
  };
  EXPECT_EQ(count("2024*"), total + 1);  // the word 2024 too
  EXPECT_EQ(count("msg_time:2024*"), total);
  EXPECT_EQ(count("2024-03*"), total / 12 + (total % 12 > 2));
  EXPECT_EQ(ids(*e, "2024")[0], 99999);
  // Terms that are no times: the most frequent, as many as a query may expand to.
  EXPECT_EQ(count("w*"), kMaxExpansions);
  EXPECT_EQ(count("/w1.*/"), kMaxExpansions);
  EXPECT_EQ(count("w*0"), (total + 9) / 10);
  EXPECT_EQ(ids(*e, "+w* +w100001"), Ids{2});
  // The rebuilt index still says every document has the value, so the scans leave times alone.
  EXPECT_EQ(Xapian::Database((dir / "index" / kEngineDirName).string())
                .get_metadata(std::string(kMsgTextComplete)),
            "1");

  // An index written before the times were values still answers from the time terms.
  ASSERT_TRUE(e->Close());
  {
    Xapian::WritableDatabase db((dir / "index" / kEngineDirName).string());
    db.set_metadata(std::string(kMsgTextComplete), "");
    const std::vector<Xapian::docid> all(db.postlist_begin(""), db.postlist_end(""));
    for (Xapian::docid id : all) {
      Xapian::Document d = db.get_document(id);
      d.remove_value(kMsgTextSlot);
      db.replace_document(id, d);
    }
    db.commit();
  }
  e = open(dir);
  const size_t old = count("2024*");
  EXPECT_GT(old, kMaxExpansions / 2);
  EXPECT_LE(old, kMaxExpansions + 1);
  ASSERT_TRUE(e->BulkIndex({message(0)}));
  EXPECT_EQ(count("2024*"), old);  // the writer does not claim every document has the value
}

// The weight takes half a document's length as its composite field's length: every word and
// character term of the text, twice, also where a term is left out (a Han word of three or more
// characters has no composite term).
TEST(EngineMapping, DocumentLengthIsTwiceEveryTermOfTheText) {
  const std::string texts[] = {"季度报告书面通知已经发出", "我们的quarterly report在这里",
                               "hello world, hello", "人工智能人工智能"};
  TempDir dir;
  {
    auto e = open(dir);
    for (size_t i = 0; i < std::size(texts); ++i) {
      ASSERT_TRUE(e->Index(doc(static_cast<int64_t>(i) + 1, texts[i], "", "", "")));
    }
  }
  Xapian::Database db((dir / "index" / kEngineDirName).string());
  const ChineseTokenizer tokenizer;
  for (size_t i = 0; i < std::size(texts); ++i) {
    const Xapian::docid id = *db.postlist_begin(idTerm(static_cast<int64_t>(i) + 1));
    EXPECT_EQ(db.get_doclength(id), 2 * tokenizer.Tokenize(texts[i]).size()) << texts[i];
  }
}

// Character terms live in the composite field only, and phrases keep positions only where a
// phrase can reach: neither may change what the query forms find.
TEST(EngineMapping, FieldWordsPhrasesAndPatternsOverChineseText) {
  TempDir dir;
  auto e = open(dir);
  Doc a = doc(1, "我们的quarterly report在这里");
  a.Tags = {"工作"};
  a.Title = "季度";
  Doc b = doc(2, "report在北京，quarterly");
  ASSERT_TRUE(e->BulkIndex({a, b}));
  struct Case {
    std::string query;
    Ids want;
  } cases[] = {
      {"\"quarterly report\"", {1}},
      {"content:\"quarterly report\"", {1}},
      {"\"report\"", {1, 2}},
      {"kind:\"text\"", {1, 2}},
      {"tags:*", {1}},    // the segmenter's words stay in their field
      {"title:??", {1}},  // 季度
      {"content:report", {1, 2}},
      {"content:/quarter.*/", {1, 2}},
  };
  for (const auto& c : cases) {
    auto got = ids(*e, c.query);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.query;
  }
}

// A fuzzy scan jumps over every term that holds more characters the word lacks than it has
// edits; the terms it must not jump over sit right before and among those it skips.
TEST(EngineFuzzy, ReachesTermsAroundTheOnesItSkips) {
  TempDir dir;
  auto e = open(dir);
  ASSERT_TRUE(e->BulkIndex({doc(1, "", "北ab"), doc(2, "", "ab北"), doc(3, "北京天气", "t"),
                            doc(4, "", "北京ab"), doc(5, "", "zab"), doc(6, "", "zzab")}));
  struct Case {
    std::string query;
    Ids want;
  } cases[] = {
      {"xab~1", {1, 5}},
      {"abx~1", {2}},
      {"ab~1", {1, 2, 5}},
      {"a~1", {3}},
      {"ab~2", {1, 2, 3, 4, 5, 6}},
      {"xxab~2", {1, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    auto got = ids(*e, c.query);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.query;
  }
}

// Xapian hands the weight the whole document length; it must stay twice the composite field's,
// or Chinese queries would rank by a length that counts some fields' terms once and others twice.
TEST(EngineRanking, ChineseQueryScoresByTheCompositeLength) {
  TempDir dir;
  auto e = open(dir);
  ASSERT_TRUE(e->BulkIndex({doc(1, "北京天气"), doc(2, "hello")}));
  auto hits = e->Search("北京", {}, 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  // 北京 twice (the word and the pair) among 12 terms: the words 北京 天气, seven characters and
  // pairs, and the kind, time and folder values; one document in two holds it, so idf = 1.
  EXPECT_NEAR((*hits)[0].Score, std::sqrt(2.0) / std::sqrt(12.0), 1e-9);
}

// The searches read documents' lengths from a table kept in memory, and a large library's search
// runs in two halves at once. Whatever was rewritten or added since the table was read, every hit
// must score exactly as Xapian's own lengths rank it, in Xapian's order.
void expectRankedAsXapianDoes(SplitPolicy split) {
  TempDir dir;
  auto engine = Engine::New(dir / "index", {}, split);
  ASSERT_TRUE(engine) << engine.error().message();
  auto& e = *engine;
  auto text = [](int id, int words) {
    std::string t = id % 3 ? "预算 report" : "会议 budget report";
    for (int w = 0; w < words; ++w) t += fmt::format(" 词{} w{}", (id * 7 + w) % 13, w % 5);
    return t;
  };
  std::vector<Doc> docs;
  for (int id = 1; id <= 300; ++id) docs.push_back(doc(id, text(id, id * 37 % 50)));
  ASSERT_TRUE(e->BulkIndex(docs));
  // With a limit below the matches, the terms step over what cannot enter the best; boosts,
  // several terms and the kind's term change what "cannot" means.
  const std::vector<std::string> queries = {
      "预算",        "report",      "budget OR w3",    "词1 会议", "w*",
      "report^3 w1", "w2^0.5 预算", "+report -budget", "report^3", "report^0.3"};
  auto expectOwnLengths = [&](const std::string& when) {
    Xapian::Database db((dir / "index" / kEngineDirName).string());
    const ChineseTokenizer tokenizer;
    for (const std::string& q : queries) {
      for (const auto& [filter, limit] :
           {std::pair{Filter{}, 10}, {filterOf("text", ""), 10}, {Filter{}, 100}}) {
        auto got = e->Search(q, filter, limit);
        ASSERT_TRUE(got) << got.error().message();
        Xapian::Enquire enquire(db);
        enquire.set_weighting_scheme(TfIdfWeight());
        enquire.set_query(searchQuery(db, tokenizer, nullptr, *readQuery(q), filter));
        const Xapian::MSet want = enquire.get_mset(0, limit);
        ASSERT_EQ(got->size(), want.size()) << when << " " << q << " " << limit;
        size_t i = 0;
        for (auto it = want.begin(); it != want.end(); ++it, ++i) {
          const std::string where =
              fmt::format("{} {} kind {} limit {} hit {}", when, q, filter.Kind, limit, i);
          EXPECT_EQ((*got)[i].ItemID, storedItemID(it.get_document().get_data())) << where;
          EXPECT_DOUBLE_EQ((*got)[i].Score, it.get_weight()) << where;
        }
      }
    }
  };
  expectOwnLengths("read");
  // Rewritten one by one and in a small batch, longer and shorter, and added.
  ASSERT_TRUE(e->Index(doc(3, text(3, 30))));
  ASSERT_TRUE(e->Index(doc(4, "预算")));
  ASSERT_TRUE(e->BulkIndex({doc(5, text(5, 25)), doc(6, "report"), doc(301, text(301, 2))}));
  ASSERT_TRUE(e->Index(doc(302, "report 预算")));
  expectOwnLengths("rewritten");
}

TEST(EngineRanking, LengthsKeptInMemoryScoreAsTheIndexHasThem) {
  expectRankedAsXapianDoes({.fromDocuments = UINT64_MAX});
}

TEST(EngineRanking, SearchesInTwoHalvesRankAsOne) {
  expectRankedAsXapianDoes({.fromDocuments = 0});
}

// A large batch is built beside the index and swapped in; it must index exactly as the writer does.
TEST(EngineBulk, LargeBatchMatchesTheWriterAndKeepsWhatItDoesNotReplace) {
  // Enough documents for a shard per core on two cores or more.
  std::vector<Doc> batch;
  for (int i = 0; i < 2100; ++i) {
    Doc d = doc(2 + i, (i % 3 == 0 ? "quarterly report " : "北京天气 ") + std::to_string(i % 40),
                i % 2 ? "file" : "text", i % 5 ? "3/" : "13/");
    d.Title = i % 7 ? "" : "周报 summary";
    batch.push_back(d);
  }
  batch.push_back(doc(5, "later five wins"));

  TempDir bulkDir, writerDir;
  auto bulk = open(bulkDir);
  ASSERT_TRUE(bulk->Index(doc(1, "steady \"quarterly report\" kept")));
  ASSERT_TRUE(bulk->Index(doc(2, "old two")));
  ASSERT_TRUE(bulk->BulkIndex(batch));
  // The same documents through the writer: batches too small for the rebuild.
  auto writer = open(writerDir);
  ASSERT_TRUE(writer->Index(doc(1, "steady \"quarterly report\" kept")));
  for (size_t from = 0; from < batch.size(); from += 900) {
    ASSERT_TRUE(writer->BulkIndex(
        {batch.begin() + from, batch.begin() + std::min(batch.size(), from + 900)}));
  }

  EXPECT_EQ(*bulk->DocCount(), 2101u);
  EXPECT_EQ(*writer->DocCount(), 2101u);
  EXPECT_EQ(ids(*bulk, "old"), Ids{});
  EXPECT_EQ(ids(*bulk, "later"), Ids{5});
  EXPECT_EQ(ids(*bulk, "+\"quarterly report\" +steady"), Ids{1});
  for (const std::string q :
       {"北京", "report", "\"quarterly report\"", "title:summary", "周报", "kind:file 17", "*"}) {
    auto want = writer->Search(q, filterOf("", "3/"), 30);
    auto got = bulk->Search(q, filterOf("", "3/"), 30);
    ASSERT_TRUE(want && got) << q;
    ASSERT_EQ(got->size(), want->size()) << q;
    for (size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i].ItemID, (*want)[i].ItemID) << q << " #" << i;
      EXPECT_NEAR((*got)[i].Score, (*want)[i].Score, 1e-9) << q << " #" << i;
    }
  }
  // Nothing left beside the index.
  EXPECT_EQ(indexEntries(bulkDir).size(), indexEntries(TempDir()).size())
      << ::testing::PrintToString(indexEntries(bulkDir));
}

// A rebuild reads its documents through the loader a few hundred at a time, every id once
// (the loader may be called from several threads); an id the loader leaves out (an item gone
// meanwhile) gets no document. A loader that fails part-way fails the whole batch and leaves
// the live index as it was, with nothing beside it.
TEST(EngineBulk, ReindexReadsInRunsAndAFailedReadChangesNothing) {
  TempDir dir;
  auto engine = open(dir);
  ASSERT_TRUE(engine->Index(doc(1, "steady kept")));
  std::vector<int64_t> batch;
  for (int64_t id = 2; id < 2102; ++id) batch.push_back(id);

  std::mutex mu;
  std::vector<int64_t> asked;
  size_t longestRun = 0;
  const DocLoader load = [&](std::span<const int64_t> run) -> Result<std::vector<Doc>> {
    std::lock_guard lock(mu);
    longestRun = std::max(longestRun, run.size());
    std::vector<Doc> docs;
    for (int64_t id : run) {
      asked.push_back(id);
      if (id % 100 != 0) docs.push_back(doc(id, "北京天气 " + std::to_string(id)));
    }
    return docs;
  };
  ASSERT_TRUE(engine->Reindex(batch, load));
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, batch);
  EXPECT_LE(longestRun, 250u);
  EXPECT_EQ(*engine->DocCount(), 1u + 2100u - 21u);
  EXPECT_EQ(ids(*engine, "2100"), Ids{});
  EXPECT_EQ(ids(*engine, "2101"), Ids{2101});
  EXPECT_EQ(ids(*engine, "steady"), Ids{1});

  std::atomic<int> runs = 0;
  const DocLoader failing = [&](std::span<const int64_t> run) -> Result<std::vector<Doc>> {
    if (++runs == 3) return Fail(Error("读取失败"));
    std::vector<Doc> docs;
    for (int64_t id : run) docs.push_back(doc(id, "replaced"));
    return docs;
  };
  auto failed = engine->Reindex(batch, failing);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("读取失败"), std::string::npos)
      << failed.error().message();
  EXPECT_EQ(ids(*engine, "replaced"), Ids{});
  EXPECT_EQ(*engine->DocCount(), 1u + 2100u - 21u);
  EXPECT_EQ(indexEntries(dir).size(), indexEntries(TempDir()).size())
      << ::testing::PrintToString(indexEntries(dir));
}

// Run under ThreadSanitizer: searches see every batch whole or not at all and never fail.
TEST(EngineConcurrency, SearchWhileIndexing) {
  TempDir dir;
  auto e = open(dir);
  ASSERT_TRUE(e->Index(doc(1, "steady report")));
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 0; i < 60; ++i) {
      const Status indexed = e->Index(doc(100 + i % 5, "moving report " + std::to_string(i)));
      EXPECT_TRUE(indexed) << indexed.error().message();
      if (i % 3 == 0) {
        EXPECT_TRUE(e->Remove(100 + (i + 1) % 5));
      }
      if (i % 10 == 0) {
        EXPECT_TRUE(e->BulkIndex({doc(200, "bulk report"), doc(201, "bulk two")}));
      }
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        auto hits = e->Search("report", {}, 20);
        ASSERT_TRUE(hits) << hits.error().message();
        EXPECT_FALSE(hits->empty());
        auto cjk = e->Search("报告", {}, 20);
        EXPECT_TRUE(cjk);
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(ids(*e, "steady"), Ids{1});
}

// A large batch is followed by compacting the index and swapping the directory: searches running
// across the swap still answer, and the writer goes on in the new directory.
TEST(EngineConcurrency, SearchAcrossCompaction) {
  TempDir dir;
  auto e = open(dir);
  ASSERT_TRUE(e->Index(doc(1, "steady report")));
  std::vector<Doc> batch;
  for (int i = 0; i < 1200; ++i) batch.push_back(doc(10 + i, "bulk item " + std::to_string(i)));
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) {
      auto hits = e->Search("steady", {}, 5);
      ASSERT_TRUE(hits) << hits.error().message();
      EXPECT_EQ(hits->size(), 1u);
    }
  });
  for (int round = 0; round < 2; ++round) {
    batch[0].Content = "bulk round " + std::to_string(round);
    EXPECT_TRUE(e->BulkIndex(batch));
  }
  done = true;
  reader.join();
  EXPECT_EQ(*e->DocCount(), 1201u);
  EXPECT_EQ(ids(*e, "round"), Ids{10});
  EXPECT_EQ(ids(*e, "1199"), Ids{1209});
  ASSERT_TRUE(e->Index(doc(1, "changed after compaction")));
  EXPECT_EQ(ids(*e, "steady"), Ids{});
  EXPECT_EQ(ids(*e, "changed"), Ids{1});
  EXPECT_EQ(indexEntries(dir).size(), indexEntries(TempDir()).size())
      << ::testing::PrintToString(indexEntries(dir));
}

// An index that compacts after every commit: each item written is found by the next search
// while compactions copy and swap the index underneath, and nothing written during a copy is
// lost.
TEST(EngineConcurrency, BackgroundCompactionKeepsEveryCommittedItem) {
  TempDir dir;
  auto opened = Engine::New(dir / "index", {.fromBytes = 1, .growth = 0});
  ASSERT_TRUE(opened) << opened.error().message();
  Engine& e = **opened;
  std::atomic<int> committed = 0;
  std::thread reader([&] {
    for (int seen = 0; seen < 150;) {
      const int upTo = committed.load();
      if (upTo == seen) continue;
      seen = upTo;
      // The writer removes items 5, 15, 25, … five writes later, which a slow search may follow.
      if (seen % 10 == 5) continue;
      const std::string word = "item" + std::to_string(seen);
      auto hits = e.Search(word, {}, 5);
      ASSERT_TRUE(hits) << hits.error().message();
      ASSERT_EQ(hits->size(), 1u) << word;
    }
  });
  for (int i = 1; i <= 150; ++i) {
    EXPECT_TRUE(e.Index(doc(i, "item" + std::to_string(i) + " 报告 report")));
    if (i % 10 == 0) {
      EXPECT_TRUE(e.Remove(i - 5));
    }
    committed = i;
  }
  reader.join();
  ASSERT_TRUE(e.Close());
  auto reopened = Engine::New(dir / "index");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*(*reopened)->DocCount(), 135u);
  EXPECT_EQ(ids(**reopened, "item150"), Ids{150});
  EXPECT_EQ(ids(**reopened, "item145"), Ids{});
  EXPECT_EQ(indexEntries(dir).size(), indexEntries(TempDir()).size())
      << ::testing::PrintToString(indexEntries(dir));
}

// An index grown by single writes is compacted once it holds the policy's bytes and has grown
// past its share of the size it had after the last compaction, and not before.
TEST(EngineCompaction, StartsOnceTheIndexHasGrownEnough) {
  TempDir dir;
  {
    auto e = open(dir);
    for (int i = 1; i <= 40; ++i) {
      ASSERT_TRUE(e->Index(doc(i, "item" + std::to_string(i) + " 报告 report")));
    }
  }
  // What the last compaction left, as the index records it ("" before any; "?" while a swap
  // keeps it from being read).
  auto compactedSize = [&]() -> std::string {
    try {
      return Xapian::Database((dir / "index" / std::string(kEngineDirName)).string())
          .get_metadata(std::string(kCompactedBytesKey));
    } catch (const Xapian::Error&) {
      return "?";
    }
  };
  // Writes one more item, then gives a compaction it started a while to finish (Close gives
  // up one that has not): long where one is expected, a second where none is.
  auto writeOneMore = [&](int id, CompactionPolicy policy, bool compacts) {
    const std::string before = compactedSize();
    auto e = Engine::New(dir / "index", policy);
    ASSERT_TRUE(e) << e.error().message();
    ASSERT_TRUE((*e)->Index(doc(id, "one more")));
    for (int wait = 0; wait < (compacts ? 400 : 20) && compactedSize() == before; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE((*e)->Close());
  };
  writeOneMore(41, {.fromBytes = 1ull << 40}, false);
  EXPECT_EQ(compactedSize(), "");
  writeOneMore(42, {.fromBytes = 1}, true);
  const std::string first = compactedSize();
  EXPECT_NE(first, "");
  writeOneMore(43, {.fromBytes = 1, .growth = 100}, false);
  EXPECT_EQ(compactedSize(), first);
  auto e = open(dir);
  EXPECT_EQ(*e->DocCount(), 43u);
  EXPECT_EQ(ids(*e, "item40"), Ids{40});
  EXPECT_EQ(ids(*e, "one"), (Ids{41, 42, 43}));
}

}  // namespace
}  // namespace hamlo::search
