// search/dictionary.h
//
// The segmenter's word list and hidden-Markov model in compiled form: one flat blob that is read
// in place, without parsing and without allocating. The program embeds a blob compiled at build
// time from data/dict, so the dictionary is ready the moment the process starts and only the
// pages that cuts actually touch become resident.
//
// Words are kept in a double-array trie over dense character ids: characters are numbered by how
// often they occur in the word lists (frequent characters get small ids, which packs the trie
// tightly), and one step of a lookup is an addition and a comparison.
//
// Thread-safety: a Dictionary is immutable; any number of threads may read it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace hamlo::search {

// One word list in the "word freq tag" line format, with the name errors report it by.
struct DictionaryText {
  std::string_view name;
  std::string_view text;
};

// Compiles word lists and the HMM table (data/dict/hmm_model.txt format) into a blob. Lists are
// taken in order and lines within a list in order; when a word occurs again (words are compared
// after full lower-casing) the first entry stands. A malformed line is an error naming the list
// and the line number.
Result<std::string> CompileDictionary(std::span<const DictionaryText> lists,
                                      std::string_view hmmModel);

class Dictionary {
 public:
  // The four HMM states, in the order of the model's tables.
  enum State { kBegin = 0, kMiddle = 1, kEnd = 2, kSingle = 3 };
  // The model's "impossible": finite, so sums of several of them still compare.
  static constexpr double kMinLogProb = -3.14e100;

  // Reads a blob in place after checking its header and the bounds of every section; `blob` must
  // outlive the dictionary and start on an 8-byte boundary.
  static Result<Dictionary> Open(std::string_view blob);
  // Same, keeping its own copy of the blob.
  static Result<Dictionary> Own(std::string blob);

  using Node = uint32_t;
  static constexpr Node kRoot = 0;

  // The dense id of a character; 0 when no word and no HMM emission uses it.
  uint32_t CharId(char32_t c) const {
    if (c < 0x10000) return bmp_[c];
    return supplementaryId(c);
  }
  // Follows the edge labelled `id` (non-zero) out of `node`; false when there is none.
  bool Next(Node& node, uint32_t id) const {
    const uint64_t to = static_cast<uint64_t>(units_[node].base) + id;
    if (to >= unitCount_ || units_[to].check != node) return false;
    node = static_cast<Node>(to);
    return true;
  }
  bool IsWord(Node node) const { return units_[node].logProb <= 0; }
  // log(freq / total) of the word that ends at `node`; IsWord(node) must hold.
  float LogProb(Node node) const { return units_[node].logProb; }
  // log(1 / total): what a character that starts no word costs on the route.
  double UnknownLogProb() const { return header_->unknownLogProb; }

  double StartLogProb(int state) const { return header_->start[state]; }
  double TransLogProb(int from, int to) const { return header_->trans[from][to]; }
  // Emission log-probability of a character (by id) in a state; kMinLogProb when unseen.
  double EmitLogProb(uint32_t id, int state) const { return emit_[id * 4 + state]; }

  uint32_t WordCount() const { return header_->wordCount; }
  // The blob's size in bytes.
  size_t Size() const { return size_; }

  // The blob's layout: this header, then the sections at the offsets it names.
  struct Header {
    char magic[8];
    uint32_t version;
    uint32_t wordCount;
    uint32_t charCount;  // character ids run from 1 to charCount
    uint32_t supplementaryCount;
    uint64_t unitCount;
    uint64_t unitsOffset;
    uint64_t bmpOffset;
    uint64_t supplementaryOffset;
    uint64_t emitOffset;
    uint64_t size;
    double unknownLogProb;
    double start[4];
    double trans[4][4];
  };
  struct Unit {
    uint32_t base;
    uint32_t check;  // the parent's index; UINT32_MAX for an unused unit or the root
    float logProb;   // > 0 where no word ends
  };

 private:
  uint32_t supplementaryId(char32_t c) const;

  std::shared_ptr<const std::string> owned_;
  const Header* header_ = nullptr;
  const Unit* units_ = nullptr;
  uint64_t unitCount_ = 0;
  const uint16_t* bmp_ = nullptr;
  const uint32_t* supplementary_ = nullptr;  // pairs: code point, id; sorted by code point
  uint32_t supplementaryCount_ = 0;
  const double* emit_ = nullptr;
  size_t size_ = 0;
};

}  // namespace hamlo::search
