#include "search/tfidf_weight.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace hamlo::search {

double TfIdfIdf(double docCount, double termFreq) {
  return 1.0 + std::log(docCount / (termFreq + 1.0));
}

double TfIdfTermScore(double wdf, double fieldLength, double idf) {
  if (wdf <= 0 || fieldLength <= 0) return 0;
  return std::sqrt(wdf) * idf * idf / std::sqrt(fieldLength);
}

namespace {

// Square roots of the usual wdfs and half lengths, taken once: a common word is weighed in a
// fifth of a large library's documents, and two roots cost more than the rest of each weighing.
// They are the same roots TfIdfTermScore takes, so the score is the same to the last bit.
template <size_t N, typename F>
std::array<double, N> rootsOf(F value) {
  std::array<double, N> roots{};
  for (size_t i = 0; i < N; ++i) roots[i] = std::sqrt(value(i));
  return roots;
}

// Half the length: every term counts once in its field and once in the composite field.
double halfLength(Xapian::termcount docLength) { return std::max(1.0, docLength / 2.0); }

const auto kWdfRoots = rootsOf<64>([](size_t wdf) { return static_cast<double>(wdf); });
const auto kHalfLengthRoots =
    rootsOf<4096>([](size_t length) { return halfLength(static_cast<Xapian::termcount>(length)); });

}  // namespace

double TfIdfDocScore(Xapian::termcount wdf, Xapian::termcount docLength) {
  if (wdf >= kWdfRoots.size() || docLength >= kHalfLengthRoots.size()) {
    return TfIdfTermScore(wdf, halfLength(docLength), 1.0);
  }
  return kWdfRoots[wdf] / kHalfLengthRoots[docLength];
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
double TfIdfMaxScore(Xapian::termcount wdfUpperBound, Xapian::termcount docLengthLowerBound) {
  const double wdfMax = std::max<double>(1, wdfUpperBound);
  const double shortest = halfLength(docLengthLowerBound);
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
