#include "chinese/hmm.h"

namespace hamlo::search {
namespace {

constexpr int B = Dictionary::kBegin, M = Dictionary::kMiddle, E = Dictionary::kEnd,
              S = Dictionary::kSingle;
// The states a state can follow.
constexpr int kPrev[4][2] = {{E, S}, {M, B}, {B, M}, {S, E}};
// jieba compares (probability, state letter) pairs, so equal probabilities go to the later
// letter in "BEMS" order.
constexpr int kLetterRank[4] = {0, 2, 1, 3};

struct Scratch {
  std::vector<double> score;
  std::vector<uint8_t> from;
};

}  // namespace

void HmmCut(const Dictionary& dict, std::span<const uint32_t> ids, std::vector<uint32_t>& ends) {
  const size_t n = ids.size();
  if (n == 0) return;
  thread_local Scratch scratch;
  auto& score = scratch.score;
  auto& from = scratch.from;
  score.resize(n * 4);
  from.resize(n * 4);

  for (int y = 0; y < 4; ++y) score[y] = dict.StartLogProb(y) + dict.EmitLogProb(ids[0], y);
  for (size_t t = 1; t < n; ++t) {
    const double* last = &score[(t - 1) * 4];
    for (int y = 0; y < 4; ++y) {
      const double emit = dict.EmitLogProb(ids[t], y);
      const int a = kPrev[y][0], b = kPrev[y][1];
      const double pa = last[a] + dict.TransLogProb(a, y) + emit;
      const double pb = last[b] + dict.TransLogProb(b, y) + emit;
      const bool takeA = pa > pb || (pa == pb && kLetterRank[a] > kLetterRank[b]);
      score[t * 4 + y] = takeA ? pa : pb;
      from[t * 4 + y] = static_cast<uint8_t>(takeA ? a : b);
    }
  }
  const double* final = &score[(n - 1) * 4];
  int state = final[E] > final[S] ? E : S;

  // Walk the best path back into the scratch's state row, then read the words off it.
  auto& states = scratch.from;  // row t's first byte is free to hold the chosen state
  for (size_t t = n; t-- > 0;) {
    const int previous = t > 0 ? from[t * 4 + state] : 0;
    states[t * 4] = static_cast<uint8_t>(state);
    state = previous;
  }
  size_t next = 0;
  for (size_t t = 0; t < n; ++t) {
    const int s = states[t * 4];
    if (s == E || s == S) {
      ends.push_back(static_cast<uint32_t>(t + 1));
      next = t + 1;
    }
  }
  if (next < n) ends.push_back(static_cast<uint32_t>(n));
}

}  // namespace hamlo::search
