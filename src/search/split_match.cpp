/*
 * Ranks documents with TfIdfWeight, over the whole index or a range of ids. A range is a posting
 * source put as a filter on the query, so both ways share one match routine. Each half of a split
 * search must keep its own full `limit`, since all the best documents may lie in one half.
 */
#include "search/split_match.h"

#include <algorithm>

#include "search/tfidf_weight.h"

namespace hamlo::search {

namespace {

// The documents with ids in [first, last], weighing nothing: a filter.
class DocIDRange : public Xapian::PostingSource {
 public:
  DocIDRange(Xapian::docid first, Xapian::docid last) : first_(first), last_(last) {}

  void init(const Xapian::Database&) override {
    // Xapian's document ids begin at 1, so 0 can mean "not yet moved".
    current_ = 0;
    set_maxweight(0);
  }
  // The range also covers ids no document has, so only the upper bound is known.
  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return last_ - first_ + 1; }
  Xapian::doccount get_termfreq_max() const override { return last_ - first_ + 1; }
  void next(double) override { current_ = current_ == 0 ? first_ : current_ + 1; }
  // Never moves back or before the range: in [500, 900], a first skip to 3 lands on 500, and one
  // to 950 is past the end.
  void skip_to(Xapian::docid id, double) override { current_ = std::max({id, first_, current_}); }
  bool at_end() const override { return current_ > last_; }
  Xapian::docid get_docid() const override { return current_; }
  DocIDRange* clone() const override { return new DocIDRange(first_, last_); }
  std::string name() const override { return "hamlo.docid_range"; }

 private:
  const Xapian::docid first_, last_;
  Xapian::docid current_ = 0;
};

// MergeRanked relies on this being the order RankedMatch returns.
bool ranksBefore(const Ranked& a, const Ranked& b) {
  return a.weight != b.weight ? a.weight > b.weight : a.id < b.id;
}

}  // namespace

std::vector<Ranked> RankedMatch(Xapian::Database& db, const Xapian::Query& query, int limit) {
  Xapian::Enquire enquire(db);
  enquire.set_weighting_scheme(TfIdfWeight());
  enquire.set_query(query);
  const Xapian::MSet mset = enquire.get_mset(0, static_cast<Xapian::doccount>(limit));
  std::vector<Ranked> ranked;
  ranked.reserve(mset.size());
  for (auto it = mset.begin(); it != mset.end(); ++it) ranked.push_back({it.get_weight(), *it});
  return ranked;
}

std::vector<Ranked> RankedMatchOf(Xapian::Database& db, const Xapian::Query& query, int limit,
                                  Xapian::docid first, Xapian::docid last) {
  // A filter adds no weight, and the term statistics remain those of the whole database, so
  // weights from two ranges can be compared directly.
  DocIDRange range(first, last);
  return RankedMatch(db, Xapian::Query(Xapian::Query::OP_FILTER, query, Xapian::Query(&range)),
                     limit);
}

std::vector<Ranked> MergeRanked(const std::vector<Ranked>& a, const std::vector<Ranked>& b,
                                size_t limit) {
  std::vector<Ranked> merged(a.size() + b.size());
  // With limit 3, weights 9, 5 (ids 2, 3) and 9, 6 (ids 7, 8) give ids 2, 7, 8: the tie goes to
  // the lower id.
  std::merge(a.begin(), a.end(), b.begin(), b.end(), merged.begin(), ranksBefore);
  if (merged.size() > limit) merged.resize(limit);
  return merged;
}

}  // namespace hamlo::search
