// search/xapian_query.h
//
// The Xapian query a search runs, for the engine alone. A text is read once, before the attempts
// that run it against a reader; each attempt then builds its query against that reader's terms,
// since wildcards, regular expressions and fuzzy words expand to the terms the index holds,
// within the bounds of kMaxExpansions, kExpansionPostings and kExpansionReads.
//
// Thread-safety: none needed; the reader passed in is the caller's own.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <xapian.h>

#include "chinese/chinese_tokenizer.h"
#include "search/doc_table.h"
#include "search/engine.h"
#include "search/query_parser.h"
#include "util/error.h"

namespace hamlo::search {

// A search's text as read: every document ("" or "*"), the Chinese character terms of a text
// with Han characters, or else the parsed clauses.
struct ReadQuery {
  bool all = false;
  std::optional<std::vector<std::string>> cjk;
  std::vector<Clause> clauses;
};

// Fails with the parser's own error for a text it refuses.
Result<ReadQuery> readQuery(const std::string& text);

// The query for `read` against `db`'s terms, narrowed by the filter. Its terms take the
// documents' lengths from `table` when given, which must answer for `db` (see DocTableCache)
// and outlive the query.
Xapian::Query searchQuery(const Xapian::Database& db, const ChineseTokenizer& tokenizer,
                          const DocTable* table, const ReadQuery& read, const Filter& filter);

}  // namespace hamlo::search
