// search/tfidf_weight.h
//
// Classic tf-idf for Xapian: a term scores sqrt(wdf) * idf² / sqrt(length) times its boost, with
// idf = 1 + ln(N / (df + 1)). Xapian hands a weight only the whole document's length, never a
// field's. The engine keeps that length at exactly twice the composite field's: every term counts
// once in its field and once in the composite field, and a padding term stands in for the field
// copies of character terms, which only the composite field holds. So queries on the composite
// field rank exactly by the rule, single-field queries by the composite length.
//
// The query normalisation of the classic rule is a constant for one query, so it is left out: the
// order is the same, the figures are larger by that constant.
#pragma once

#include <string>

#include <xapian.h>

namespace hamlo::search {

// The pure rule, shared by the weight and the tests.
double TfIdfIdf(double docCount, double termFreq);
double TfIdfTermScore(double wdf, double fieldLength, double idf);
// A term's score in a document of `docLength`, without its idf and boost.
double TfIdfDocScore(Xapian::termcount wdf, Xapian::termcount docLength);
// The most TfIdfDocScore can give for a term, from bounds of its wdf and of the documents' lengths.
double TfIdfMaxScore(Xapian::termcount wdfUpperBound, Xapian::termcount docLengthLowerBound);

class TfIdfWeight : public Xapian::Weight {
 public:
  TfIdfWeight();

  std::string name() const override { return "hamlo.tfidf"; }
  TfIdfWeight* clone() const override { return new TfIdfWeight(); }
  std::string serialise() const override { return {}; }
  TfIdfWeight* unserialise(const std::string&) const override { return new TfIdfWeight(); }

  void init(double factor) override;
  double get_sumpart(Xapian::termcount wdf, Xapian::termcount doclen,
                     Xapian::termcount uniqterms) const override;
  double get_maxpart() const override;
  double get_sumextra(Xapian::termcount, Xapian::termcount) const override { return 0; }
  double get_maxextra() const override { return 0; }

 private:
  double factor_ = 0;  // boost * idf²
};

}  // namespace hamlo::search
