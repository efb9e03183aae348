#include "search/term_source.h"

#include <algorithm>
#include <cmath>

#include "search/tfidf_weight.h"

namespace hamlo::search {

TermSource::TermSource(std::string term, const DocTable& table, double boost)
    : term_(std::move(term)), table_(table), boost_(boost) {}

void TermSource::init(const Xapian::Database& db) {
  db_ = db;
  postings_ = db.postlist_begin(term_);
  end_ = db.postlist_end(term_);
  started_ = false;
  termFreq_ = db.get_termfreq(term_);
  const double idf = TfIdfIdf(static_cast<double>(db.get_doccount()), termFreq_);
  idfSquared_ = idf * idf;
  set_maxweight(idfSquared_ *
                TfIdfMaxScore(db.get_wdf_upper_bound(term_), db.get_doclength_lower_bound()));
}

void TermSource::next(double minWeight) {
  if (started_) ++postings_;
  started_ = true;
  skipBelow(minWeight);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): Xapian's signature
void TermSource::skip_to(Xapian::docid id, double minWeight) {
  started_ = true;
  postings_.skip_to(id);
  skipBelow(minWeight);
}

void TermSource::skipBelow(double minWeight) {
  // The match takes no document below its least weight; one scored equal may still enter. A
  // boosted term is left to the match: Xapian does not say in which scale it hands it the least.
  if (minWeight <= 0 || boost_ != 1) return;
  if (minWeight != cutoff_) {
    cutoff_ = minWeight;
    longestOnce_ = longestReaching(minWeight);
  }
  // Most documents hold a word once: for them the length alone decides, without weighing.
  for (; postings_ != end_; ++postings_) {
    if (postings_.get_wdf() == 1) {
      const std::optional<Xapian::termcount> length = table_.Length(*postings_);
      if (length && static_cast<int64_t>(*length) > longestOnce_) continue;
    }
    if (weightHere() >= minWeight) return;
  }
}

int64_t TermSource::longestReaching(double minWeight) const {
  // The weight of a word held once falls as the length grows, so the lengths that reach
  // `minWeight` are those up to some longest one: -1 when not even the shortest does.
  int64_t reaches = -1;
  int64_t fallsShort = int64_t{UINT32_MAX} + 1;
  while (fallsShort - reaches > 1) {
    const int64_t length = reaches + (fallsShort - reaches) / 2;
    if (idfSquared_ * TfIdfDocScore(1, static_cast<Xapian::termcount>(length)) >= minWeight) {
      reaches = length;
    } else {
      fallsShort = length;
    }
  }
  return reaches;
}

double TermSource::get_weight() const { return weightHere(); }

double TermSource::weightHere() const {
  const Xapian::docid id = *postings_;
  const std::optional<Xapian::termcount> known = table_.Length(id);
  const Xapian::termcount length = known ? *known : db_.get_doclength(id);
  return idfSquared_ * TfIdfDocScore(postings_.get_wdf(), length);
}

Xapian::Query ScoredTerm(const std::string& term, TermScoring scoring) {
  if (scoring.table == nullptr) return Xapian::Query(term);
  return Xapian::Query((new TermSource(term, *scoring.table, scoring.boost))->release());
}

}  // namespace hamlo::search
