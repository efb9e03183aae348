// chinese/dictionary.h
//
// The segmenter's word list and hidden-Markov model in compiled form: one flat blob that is read
// in place, without parsing and without allocating. The program embeds a blob compiled at build
// time from data/dict, so the dictionary is ready the moment the process starts and only the
// pages that cuts actually touch become resident.
//
// Words are kept in a trie over dense character ids, laid out in level order: the children of a
// node are consecutive nodes, so a node needs only the index of its first child and each edge
// only its 16-bit label (8.3 MB for both word lists). The root's children are found through a
// direct table, deeper ones by searching the node's few sorted labels.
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
    if (node == kRoot) {
      const uint32_t child = root_[id];
      node = child == 0 ? node : child;
      return child != 0;
    }
    const uint32_t lo = nodes_[node].firstChild, hi = nodes_[node + 1].firstChild;
    if (lo > hi || hi > nodeCount_) return false;
    const uint16_t* begin = labels_ + lo;
    const uint16_t* end = labels_ + hi;
    if (hi - lo <= 8) {
      for (const uint16_t* at = begin; at < end; ++at) {
        if (*at == id) {
          node = static_cast<Node>(at - labels_);
          return true;
        }
      }
      return false;
    }
    while (begin < end) {
      const uint16_t* mid = begin + (end - begin) / 2;
      if (*mid < id) {
        begin = mid + 1;
      } else {
        end = mid;
      }
    }
    if (begin == labels_ + hi || *begin != id) return false;
    node = static_cast<Node>(begin - labels_);
    return true;
  }
  bool IsWord(Node node) const { return nodes_[node].logProb <= 0; }
  // log(freq / total) of the word that ends at `node`; IsWord(node) must hold.
  float LogProb(Node node) const { return nodes_[node].logProb; }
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
    uint64_t nodeCount;
    uint64_t nodesOffset;   // nodeCount + 1 TrieNode, the last a sentinel
    uint64_t labelsOffset;  // nodeCount uint16_t: the label of the edge into each node
    uint64_t rootOffset;    // charCount + 1 uint32_t: the root's child for each id, or 0
    uint64_t bmpOffset;
    uint64_t supplementaryOffset;
    uint64_t emitOffset;
    uint64_t size;
    double unknownLogProb;
    double start[4];
    double trans[4][4];
  };
  struct TrieNode {
    uint32_t firstChild;  // children run to the next node's firstChild
    float logProb;        // > 0 where no word ends
  };

 private:
  uint32_t supplementaryId(char32_t c) const;

  std::shared_ptr<const std::string> owned_;
  const Header* header_ = nullptr;
  const TrieNode* nodes_ = nullptr;
  const uint16_t* labels_ = nullptr;
  const uint32_t* root_ = nullptr;
  uint32_t nodeCount_ = 0;
  const uint16_t* bmp_ = nullptr;
  const uint32_t* supplementary_ = nullptr;  // pairs: code point, id; sorted by code point
  uint32_t supplementaryCount_ = 0;
  const double* emit_ = nullptr;
  size_t size_ = 0;
};

}  // namespace hamlo::search
