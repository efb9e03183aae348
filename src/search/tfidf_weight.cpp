#include "search/tfidf_weight.h"

#include <algorithm>
#include <cmath>

namespace hamlo::search {

double TfIdfIdf(double docCount, double termFreq) {
  return 1.0 + std::log(docCount / (termFreq + 1.0));
}

double TfIdfTermScore(double wdf, double fieldLength, double idf) {
  if (wdf <= 0 || fieldLength <= 0) return 0;
  return std::sqrt(wdf) * idf * idf / std::sqrt(fieldLength);
}

double TfIdfDocScore(Xapian::termcount wdf, Xapian::termcount docLength) {
  // Half the length: every term counts once in its field and once in the composite field.
  return TfIdfTermScore(wdf, std::max(1.0, docLength / 2.0), 1.0);
}

double TfIdfMaxScore(Xapian::termcount wdfUpperBound, Xapian::termcount docLengthLowerBound) {
  const double wdfMax = std::max<double>(1, wdfUpperBound);
  const double shortest = std::max(1.0, docLengthLowerBound / 2.0);
  // sqrt(wdf / (doclen / 2)) never exceeds sqrt(2) since wdf <= doclen.
  return std::min(std::sqrt(2.0), std::sqrt(wdfMax / shortest));
}

TfIdfWeight::TfIdfWeight() {
  need_stat(COLLECTION_SIZE);
  need_stat(TERMFREQ);
  need_stat(WDF);
  need_stat(WDF_MAX);
  need_stat(DOC_LENGTH);
  need_stat(DOC_LENGTH_MIN);
}

void TfIdfWeight::init(double factor) {
  // init(0) stands for a term whose weight is not wanted (a boolean context).
  if (factor == 0) {
    factor_ = 0;
    return;
  }
  const double idf =
      TfIdfIdf(static_cast<double>(get_collection_size()), static_cast<double>(get_termfreq()));
  factor_ = factor * idf * idf;
}

double TfIdfWeight::get_sumpart(Xapian::termcount wdf, Xapian::termcount doclen,
                                Xapian::termcount) const {
  if (factor_ == 0 || wdf == 0) return 0;
  return factor_ * TfIdfDocScore(wdf, doclen);
}

double TfIdfWeight::get_maxpart() const {
  if (factor_ == 0) return 0;
  return factor_ * TfIdfMaxScore(get_wdf_upper_bound(), get_doclength_lower_bound());
}

}  // namespace hamlo::search
