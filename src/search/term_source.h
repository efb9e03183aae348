// search/term_source.h
//
// A term of a search, scored by the same rule as TfIdfWeight but with each document's length
// taken from a DocTable table where it has one. Xapian hands a weight only the length it looked
// up itself, so the term comes to the match as a posting source of its own.
//
// Once the match has its hundred best, it asks each term only for documents that could still
// score their way in: the source steps over the others itself, a few loads and a division each,
// where the match would weigh every one. A common word is in every fifth message.
//
// Thread-safety: one search's; the table is shared and outlives the query.
#pragma once

#include <cstdint>
#include <string>

#include <xapian.h>

#include "search/doc_table.h"

namespace hamlo::search {

// How a search's terms are scored: from a table of lengths when there is one, and scaled by the
// boost the query gives their clause, which the match applies outside the source.
struct TermScoring {
  const DocTable* table = nullptr;
  double boost = 1;
};

class TermSource : public Xapian::PostingSource {
 public:
  TermSource(std::string term, const DocTable& table, double boost);

  void init(const Xapian::Database& db) override;
  Xapian::doccount get_termfreq_min() const override { return termFreq_; }
  Xapian::doccount get_termfreq_est() const override { return termFreq_; }
  Xapian::doccount get_termfreq_max() const override { return termFreq_; }
  void next(double minWeight) override;
  void skip_to(Xapian::docid id, double minWeight) override;
  bool at_end() const override { return postings_ == end_; }
  Xapian::docid get_docid() const override { return *postings_; }
  double get_weight() const override;
  TermSource* clone() const override { return new TermSource(term_, table_, boost_); }
  std::string name() const override { return "hamlo.term"; }

 private:
  double weightHere() const;
  // Moves past the documents whose weight falls below `minWeight`.
  void skipBelow(double minWeight);
  // The longest document in which the word, held once, weighs `minWeight` or more.
  int64_t longestReaching(double minWeight) const;

  const std::string term_;
  const DocTable& table_;
  const double boost_;
  Xapian::Database db_;  // init's argument is a handle made for that call
  Xapian::PostingIterator postings_, end_;
  bool started_ = false;
  Xapian::doccount termFreq_ = 0;
  double idfSquared_ = 0;
  double cutoff_ = 0;         // the least weight skipBelow was last given
  int64_t longestOnce_ = -1;  // longestReaching(cutoff_)
};

// The query for one scored term: a TermSource when there is a table, else the plain term.
Xapian::Query ScoredTerm(const std::string& term, TermScoring scoring);

}  // namespace hamlo::search
