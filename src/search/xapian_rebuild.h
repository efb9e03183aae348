// search/xapian_rebuild.h
//
// A large batch (a rebuild) is written as a new index beside the live one and exchanged with
// it, rather than through the writer. Xapian's writer keeps the postings of uncommitted
// documents in ordered maps keyed by term: over a batch of thousands of documents with a few
// hundred terms each, nearly every lookup misses the cache, and the flushes into a growing
// B-tree leave its blocks part-filled. So the batch (a later duplicate id winning) and the live
// documents it does not replace are split between up to one thread per core, each writing a
// private shard that commits every few thousand documents, in place and without syncs, and
// starts another every hundred thousand; the shards are compacted into one index with full blocks,
// synced, and swapped in by the engine. Searches read the old index up to the swap and the whole
// new one after it, so the batch still becomes visible at once.
//
// Thread-safety: the caller holds its writer's lock throughout, so that the live index does not
// change underneath and no other rebuild writes beside it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include <xapian.h>

#include "chinese/chinese_tokenizer.h"
#include "search/engine.h"
#include "search/index_place.h"
#include "util/error.h"

namespace hamlo::search {

// What the page is told when a batch does not go in, whichever way it was written.
inline constexpr std::string_view kBulkFailed = "批量写入搜索索引失败";

// A batch this large, and at least a quarter of the index, is rebuilt (see writeRebuilt);
// smaller ones go through the writer in one transaction.
inline constexpr size_t kRebuildFrom = 1000;

// Each commit merges into its shard's B-tree, which costs more the larger the tree: a thread
// starts a new shard after this many documents. A million items were rebuilt in 395 s so, against
// 471 s with one shard a thread.
inline constexpr size_t kShardDocuments = 100'000;

// Writes the new index into place.Fresh(): the documents of `live` (the live index, as the
// caller's writer reads it) that the batch does not replace, then the batch: the documents of
// `itemIDs` (ascending, each once), read through `load` a run at a time by each shard. Returns
// that folder, compacted and synced, for the caller to swap in; on failure (the loader's
// included) nothing is left beside the live index.
Result<std::filesystem::path> writeRebuilt(const Xapian::Database& live, const IndexPlace& place,
                                           const std::vector<int64_t>& itemIDs,
                                           const DocLoader& load, const ChineseTokenizer& tokenizer,
                                           size_t shardDocuments = kShardDocuments);

// The batch of BulkIndex as writeRebuilt takes it: its ids, ascending, and a loader that gives
// each id's last document in `docs`. The loader points into `docs`, which must outlive it.
std::vector<int64_t> batchIDs(const std::vector<Doc>& docs);
DocLoader loaderOf(const std::vector<Doc>& docs);

}  // namespace hamlo::search
