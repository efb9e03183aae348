// chinese/segmenter.h
//
// The Chinese word segmenter: jieba's accurate mode with the hidden-Markov model, on a compiled
// Dictionary.
//
// A cut lower-cases the whole text first (full Unicode lower-casing), then splits it into
// blocks of Han characters, ASCII letters and digits and the joiners + # & . _ % -; every other
// character (whitespace, punctuation, Chinese punctuation such as ，。“”：；！？、（）《》…—
// and U+3000, other scripts, each invalid UTF-8 byte) is a piece of its own, except "\r\n",
// which stays one piece. Inside a block every dictionary word at every position forms a DAG and
// the route of greatest log-probability is taken; runs of characters that the route leaves
// single and that are not a word themselves go to the HMM. A run of ASCII letters and digits is
// never split (dictionary words may not begin or end inside one, though a word such as "4s店"
// or "c++" may contain one whole), and a decimal with a fraction ("3.14") and a percentage
// ("50%") stay one piece. The pieces, joined in order, give back the lower-cased text exactly.
//
// Thread-safety: Cut is const and keeps its scratch space per thread; any number of threads may
// cut at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "chinese/dictionary.h"
#include "util/error.h"

namespace hamlo::search {

class Segmenter {
 public:
  explicit Segmenter(Dictionary dictionary) : dict_(std::move(dictionary)) {}

  // Lower-cases `text` into `lowered` and appends its pieces to `pieces`, as views of `lowered`
  // (valid until `lowered` changes).
  void Cut(std::string_view text, std::string& lowered,
           std::vector<std::string_view>& pieces) const;
  // The same, with pieces that own their bytes.
  std::vector<std::string> Cut(std::string_view text) const;

  // Cuts text that is already lower-case; the pieces are views of `text`.
  void CutLowered(std::string_view text, std::vector<std::string_view>& pieces) const;

  const Dictionary& dictionary() const { return dict_; }

 private:
  struct Scratch;
  void cutBlock(Scratch& s, size_t begin, size_t end) const;
  void flushSingles(Scratch& s, size_t begin, size_t end) const;
  void cutUnknown(Scratch& s, size_t begin, size_t end) const;
  void emit(Scratch& s, size_t begin, size_t end) const;

  Dictionary dict_;
};

// True for a character of the Unicode Han script (ideographs of every extension, compatibility
// ideographs, radicals, and marks such as 々 and 〇).
bool IsHan(char32_t c);

// The names of the embedded word lists, simplified first.
inline constexpr std::string_view kEmbeddedDictNames = "s_1.txt,t_1.txt";

// The compiled dictionary embedded in the program.
std::string_view EmbeddedDictionary();

// Opens a blob as start-up loading does, with start-up's failure messages (see LoadSegmenter).
Result<Dictionary> OpenEmbeddedDictionary(std::string_view blob);

// Start-up loading: opens the dictionaries embedded in the program (compiled from s_1.txt and
// t_1.txt at build time) and makes them the process's segmenter. Runs the work once; later calls
// return the first call's outcome. On failure the caller logs the error and stops the process:
// "failed to read embedded dict s_1.txt,t_1.txt: ..." when the embedded data is missing or not a
// dictionary, "failed to initialise the segmenter: ..." when it is damaged inside.
Status LoadSegmenter();

// The process's segmenter. Loads it on first use when LoadSegmenter has not run; a damaged
// embedded dictionary then aborts the process (start-up reports it properly first).
const Segmenter& DefaultSegmenter();

}  // namespace hamlo::search
