// search/split_match.h
//
// A match run over a range of document ids, and the merge of two such runs. A common word in a
// large library has hundreds of thousands of postings; two halves of the ids, matched at once on
// two readers of the same revision, find the same best documents as one match of all of them, in
// about half the time on two cores.
//
// Thread-safety: a match uses only the reader it is given.
#pragma once

#include <vector>

#include <xapian.h>

namespace hamlo::search {

struct Ranked {
  double weight = 0;
  Xapian::docid id = 0;
};

// The best `limit` documents of `query` on `db`, ranked by TfIdfWeight as Xapian orders them:
// by weight, then by id.
std::vector<Ranked> RankedMatch(Xapian::Database& db, const Xapian::Query& query, int limit);

// The same, among the documents whose ids lie in [first, last].
std::vector<Ranked> RankedMatchOf(Xapian::Database& db, const Xapian::Query& query, int limit,
                                  Xapian::docid first, Xapian::docid last);

// The best `limit` of two matches over ranges of ids that do not overlap, in the order one
// match of both ranges would give.
std::vector<Ranked> MergeRanked(const std::vector<Ranked>& a, const std::vector<Ranked>& b,
                                size_t limit);

}  // namespace hamlo::search
