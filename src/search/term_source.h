// search/term_source.h
//
// A term of a search, scored by the same rule as TfIdfWeight but with each document's length
// taken from a DocLengths table where it has one. Xapian hands a weight only the length it looked
// up itself, so the term comes to the match as a posting source of its own.
//
// Thread-safety: one search's; the table is shared and outlives the query.
#pragma once

#include <string>

#include <xapian.h>

#include "search/doc_lengths.h"

namespace hamlo::search {

class TermSource : public Xapian::PostingSource {
 public:
  TermSource(std::string term, const DocLengths& lengths);

  void init(const Xapian::Database& db) override;
  Xapian::doccount get_termfreq_min() const override { return termFreq_; }
  Xapian::doccount get_termfreq_est() const override { return termFreq_; }
  Xapian::doccount get_termfreq_max() const override { return termFreq_; }
  void next(double minWeight) override;
  void skip_to(Xapian::docid id, double minWeight) override;
  bool at_end() const override { return postings_ == end_; }
  Xapian::docid get_docid() const override { return *postings_; }
  double get_weight() const override;
  TermSource* clone() const override { return new TermSource(term_, lengths_); }
  std::string name() const override { return "hamlo.term"; }

 private:
  const std::string term_;
  const DocLengths& lengths_;
  Xapian::Database db_;  // init's argument is a handle made for that call
  Xapian::PostingIterator postings_, end_;
  bool started_ = false;
  Xapian::doccount termFreq_ = 0;
  double idfSquared_ = 0;
};

// The query for one scored term: a TermSource when there is a table, else the plain term.
Xapian::Query ScoredTerm(const std::string& term, const DocLengths* lengths);

}  // namespace hamlo::search
