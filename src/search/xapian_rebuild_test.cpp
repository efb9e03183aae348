#include "search/xapian_rebuild.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xapian.h>

#include "search/engine_test_util.h"
#include "search/xapian_engine.h"
#include "search/xapian_schema.h"

namespace hamlo::search {
namespace {

namespace fs = std::filesystem;

// A rebuild split into many shards a thread (a few hundred documents each here) keeps every
// document once, in the order of the work: the live documents it keeps, then the batch by item.
// The shards are gone afterwards, and the index keeps the first shard's metadata.
TEST(ShardedRebuild, ManyShardsAThreadKeepEveryDocumentInOrder) {
  TempDir dir;
  const IndexPlace place(dir / "xapian");
  const ChineseTokenizer tokenizer;
  {
    auto empty = place.EmptyIndexPath();
    ASSERT_TRUE(empty) << empty.error().message();
    Xapian::WritableDatabase live(*empty, Xapian::DB_CREATE);
    for (int64_t id : {9000, 7000, 8000, 3}) {
      live.replace_document(idTerm(id), indexDocument(doc(id, "北京天气 kept"), tokenizer));
    }
    live.commit();
  }
  std::vector<int64_t> batch;
  for (int64_t id = 1; id <= 2100; ++id) batch.push_back(id);  // replaces item 3
  const DocLoader load = [](std::span<const int64_t> run) -> Result<std::vector<Doc>> {
    std::vector<Doc> docs;
    for (int64_t id : run) docs.push_back(doc(id, "北京天气 batch " + std::to_string(id)));
    return docs;
  };

  auto written = writeRebuilt(Xapian::Database(place.Live()), place, batch, load, tokenizer, 300);
  ASSERT_TRUE(written) << written.error().message();

  const Xapian::Database rebuilt(written->string());
  std::vector<int64_t> order;
  for (auto d = rebuilt.postlist_begin(""); d != rebuilt.postlist_end(""); ++d) {
    order.push_back(itemIDOfValue(rebuilt.get_document(*d).get_value(kItemIDSlot)));
  }
  std::vector<int64_t> want = {9000, 7000, 8000};
  want.insert(want.end(), batch.begin(), batch.end());
  EXPECT_EQ(order, want);
  EXPECT_EQ(rebuilt.get_termfreq("北京"), want.size());
  EXPECT_EQ(rebuilt.get_termfreq("kept"), 3u);
  EXPECT_EQ(rebuilt.get_metadata(std::string(kMsgTextComplete)), "1");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find("shard"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace hamlo::search
