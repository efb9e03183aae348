#include "search/term_source.h"

#include <algorithm>
#include <cmath>

#include "search/tfidf_weight.h"

namespace hamlo::search {

TermSource::TermSource(std::string term, const DocLengths& lengths)
    : term_(std::move(term)), lengths_(lengths) {}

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

void TermSource::next(double) {
  if (started_) ++postings_;
  started_ = true;
}

void TermSource::skip_to(Xapian::docid id, double) {
  started_ = true;
  postings_.skip_to(id);
}

double TermSource::get_weight() const {
  const Xapian::docid id = *postings_;
  const std::optional<Xapian::termcount> known = lengths_.Get(id);
  const Xapian::termcount length = known ? *known : db_.get_doclength(id);
  return idfSquared_ * TfIdfDocScore(postings_.get_wdf(), length);
}

Xapian::Query ScoredTerm(const std::string& term, const DocLengths* lengths) {
  if (lengths == nullptr) return Xapian::Query(term);
  return Xapian::Query((new TermSource(term, *lengths))->release());
}

}  // namespace hamlo::search
