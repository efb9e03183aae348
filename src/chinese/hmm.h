// chinese/hmm.h
//
// The segmenter's fallback for text the dictionary does not know: a four-state hidden-Markov
// model (a character Begins, is in the Middle of or Ends a word, or is a Single-character word)
// decoded with Viterbi. Ties are broken as jieba's finalseg breaks them, so both cut alike.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "chinese/dictionary.h"

namespace hamlo::search {

// Cuts a run of characters, given by their dictionary ids, into words. Appends to `ends` the end
// of every word (an index into `ids`, exclusive), in order; the last one is ids.size().
void HmmCut(const Dictionary& dict, std::span<const uint32_t> ids, std::vector<uint32_t>& ends);

}  // namespace hamlo::search
