/*
 * Turns word lists and an HMM table into one flat binary blob, and opens such a blob in place by
 * pointing into its bytes. CompileDictionary parses the text, gives the characters dense ids,
 * sorts the words by those ids, lays them out as a trie and appends the sections behind a header
 * that records their offsets. Open goes the other way: it checks the header and the section
 * bounds, then sets the Dictionary's pointers, and Own does the same for bytes it keeps alive.
 * Both sides rely on the same structs and section widths, so a layout change has to reach both.
 */
#include "chinese/dictionary.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "util/strings.h"
#include "util/utf8.h"

namespace hamlo::search {
namespace {

constexpr char kMagic[8] = {'H', 'A', 'M', 'L', 'O', 'D', 'I', 'C'};
constexpr uint32_t kVersion = 1;
// Open rejects node counts from this value up, so nodeCount + 1 still fits in 32 bits.
constexpr uint32_t kNone = UINT32_MAX;

// Splits a text into lines without their line ends ("\n", a "\r" before it dropped too).
template <typename F>
void forEachLine(std::string_view text, F&& f) {
  size_t lineno = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A final "\n" leaves nothing behind it, so "a\n" is one line, while an empty line in the
    // middle is still passed on and counted.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineno;
    if (!f(line, lineno)) return;
  }
}

// Splits at runs of spaces and tabs, so no field is empty; the views point into `line` and live no
// longer than its text.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    if (end > pos) out.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

// Code points of a valid UTF-8 word; false for invalid UTF-8.
bool decodeWord(std::string_view word, std::vector<char32_t>& out) {
  out.clear();
  for (size_t pos = 0; pos < word.size();) {
    const UTF8Char c = DecodeUTF8(word, pos, InvalidUTF8::kMaximalSubpart);
    if (!c.valid()) return false;
    out.push_back(static_cast<char32_t>(c.code));
    pos += c.length;
  }
  return true;
}

// Log-probabilities indexed by Dictionary::State. `emit` holds each character once, in order of
// first appearance, with one value per state.
struct Hmm {
  double start[4];
  double trans[4][4];
  std::vector<std::pair<char32_t, std::array<double, 4>>> emit;
};

int stateIndex(std::string_view s) {
  if (s == "B") return Dictionary::kBegin;
  if (s == "M") return Dictionary::kMiddle;
  if (s == "E") return Dictionary::kEnd;
  if (s == "S") return Dictionary::kSingle;
  return -1;
}

// The whole field must be a number: "1.5x" parses up to the x and is refused because ptr stops
// short of the end.
bool parseDouble(std::string_view s, double& out) {
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

Result<Hmm> parseHmm(std::string_view model) {
  Hmm hmm;
  // Whatever the table leaves out stays at "impossible", so a model needs to list just the starts
  // and transitions that can happen.
  std::fill(&hmm.start[0], &hmm.start[0] + 4, Dictionary::kMinLogProb);
  std::fill(&hmm.trans[0][0], &hmm.trans[0][0] + 16, Dictionary::kMinLogProb);
  std::unordered_map<char32_t, size_t> emitIndex;
  std::vector<char32_t> cps;
  std::string error;
  forEachLine(model, [&](std::string_view line, size_t lineno) {
    if (line.empty() || line[0] == '#') return true;
    auto f = fields(line);
    // Stays false for an unknown keyword or a wrong number of fields, so such lines end in the
    // error below, as does a line of blanks alone.
    bool ok = false;
    double value;
    if (f.size() == 3 && f[0] == "start") {
      const int s = stateIndex(f[1]);
      ok = s >= 0 && parseDouble(f[2], value);
      if (ok) hmm.start[s] = value;
    } else if (f.size() == 4 && f[0] == "trans") {
      const int from = stateIndex(f[1]), to = stateIndex(f[2]);
      ok = from >= 0 && to >= 0 && parseDouble(f[3], value);
      if (ok) hmm.trans[from][to] = value;
    } else if (f.size() == 4 && f[0] == "emit") {
      const int s = stateIndex(f[1]);
      ok = s >= 0 && decodeWord(f[2], cps) && cps.size() == 1 && parseDouble(f[3], value);
      if (ok) {
        // The size is read before the row is appended, so it is the index the new row will get. A
        // character seen before yields its old row, and a further state fills another column of
        // it.
        auto [it, fresh] = emitIndex.emplace(cps[0], hmm.emit.size());
        if (fresh) {
          std::array<double, 4> row;
          row.fill(Dictionary::kMinLogProb);
          hmm.emit.emplace_back(cps[0], row);
        }
        hmm.emit[it->second].second[s] = value;
      }
    }
    if (!ok) error = fmt::format("hmm model line {}: {}", lineno, Quote(line));
    return ok;
  });
  if (!error.empty()) return Fail(Error(error));
  return hmm;
}

// Entry i belongs to word i. The ids of all words lie back to back in one array, and an entry
// marks its stretch of it.
struct Entry {
  uint32_t keyOffset;  // into the shared id array
  uint32_t keyLength;
  float logProb;
};

// The trie in level order. Nodes at one depth are the distinct key prefixes of that length in
// sorted order, so handing out child indices while walking the nodes in order keeps every node's
// children consecutive and their labels sorted.
struct LevelOrderTrie {
  std::vector<Dictionary::TrieNode> nodes;
  std::vector<uint16_t> labels;
};

// Expects `order` sorted by id sequence, without duplicate keys. Each queue item is a range of
// `order` that shares its first `depth` ids, and its place in the queue is its node index. For the
// keys [1], [1,2] and [3] the labels come out as 0, 1, 3, 2 and the firstChild values as 1, 3, 4,
// 4, with a sentinel of 4.
LevelOrderTrie buildTrie(const std::vector<uint32_t>& ids, const std::vector<Entry>& entries,
                         const std::vector<uint32_t>& order) {
  struct Pending {
    size_t lo, hi;
    uint32_t depth;
  };
  LevelOrderTrie trie;
  std::vector<Pending> queue{{0, order.size(), 0}};
  trie.labels.push_back(0);
  for (size_t at = 0; at < queue.size(); ++at) {
    // Copied, not referenced: the push_back below may move the queue's storage, and `lo` is
    // advanced here.
    auto [lo, hi, depth] = queue[at];
    // The next item queued will be this node's first child. A leaf queues none, so the following
    // node gets the same firstChild and the leaf's range is empty. The positive 1.0f means that no
    // word ends here.
    Dictionary::TrieNode node{static_cast<uint32_t>(queue.size()), 1.0f};
    // A key that ends at this depth sorts before its own extensions, so looking at the first one
    // is enough; it is then skipped because it has no id at this depth.
    if (lo < hi && entries[order[lo]].keyLength == depth) {
      node.logProb = entries[order[lo]].logProb;
      ++lo;
    }
    trie.nodes.push_back(node);
    for (size_t i = lo; i < hi;) {
      const uint32_t label = ids[entries[order[i]].keyOffset + depth];
      size_t j = i + 1;
      while (j < hi && ids[entries[order[j]].keyOffset + depth] == label) ++j;
      queue.push_back({i, j, depth + 1});
      trie.labels.push_back(static_cast<uint16_t>(label));
      i = j;
    }
  }
  // The sentinel closes the child range of the last real node, which would otherwise have no
  // following node to end it.
  trie.nodes.push_back({static_cast<uint32_t>(queue.size()), 1.0f});
  return trie;
}

// Copies the elements as they lie in memory, so the blob carries the byte order and struct layout
// of the machine that compiles it.
template <typename T>
void appendRaw(std::string& blob, const T* data, size_t count) {
  blob.append(reinterpret_cast<const char*>(data), sizeof(T) * count);
}

// Rounds the size up to a multiple of 8 with zero bytes: 13 becomes 16, and 16 stays.
void padTo8(std::string& blob) { blob.resize((blob.size() + 7) / 8 * 8, '\0'); }

}  // namespace

Result<std::string> CompileDictionary(std::span<const DictionaryText> lists,
                                      std::string_view hmmModel) {
  auto hmm = parseHmm(hmmModel);
  if (!hmm) return Fail(hmm.error());

  // Words in load order, first entry standing.
  struct Word {
    std::vector<char32_t> chars;
    uint64_t freq;
  };
  std::vector<Word> words;
  std::unordered_map<std::string, uint32_t> seen;
  std::string error;
  for (const auto& list : lists) {
    forEachLine(list.text, [&](std::string_view line, size_t lineno) {
      auto f = fields(line);
      uint64_t freq = 0;
      std::vector<char32_t> chars;
      // The tag may be missing and its content is not used. Blank lines and comments are errors
      // here, unlike in the HMM table.
      bool ok = f.size() >= 2 && f.size() <= 3;
      if (ok) {
        auto [ptr, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), freq);
        ok = ec == std::errc() && ptr == f[1].data() + f[1].size();
      }
      std::string lowered;
      if (ok) {
        // Lower-casing comes before the duplicate check, so "C++" and "c++" count as one word.
        lowered = ToLower(f[0]);
        ok = decodeWord(lowered, chars);
      }
      if (!ok) {
        error =
            fmt::format("{} line {}: not a dictionary entry: {}", list.name, lineno, Quote(line));
        return false;
      }
      // A zero frequency marks no word, as in the original model.
      if (freq == 0) return true;
      // Entries with frequency 0 have already returned, so they do not keep a later entry for the
      // same word from standing.
      if (seen.emplace(std::move(lowered), static_cast<uint32_t>(words.size())).second) {
        words.push_back(Word{std::move(chars), freq});
      }
      return true;
    });
    if (!error.empty()) return Fail(Error(error));
  }
  // From here on the total is above zero, so its logarithm is finite.
  if (words.empty()) return Failf("no dictionary entries");

  // Dense character ids, the most frequent characters first; then the HMM's own characters.
  std::unordered_map<char32_t, uint64_t> counts;
  double total = 0;
  for (const auto& w : words) {
    total += static_cast<double>(w.freq);
    // Counts how often a character is written in the word list; the words' own frequencies do not
    // weigh in.
    for (char32_t c : w.chars) ++counts[c];
  }
  std::vector<std::pair<char32_t, uint64_t>> byCount(counts.begin(), counts.end());
  std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
    // Equal counts fall back to the code point, so the ids do not depend on the hash map's
    // iteration order.
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::unordered_map<char32_t, uint32_t> charId;
  // Ids start at 1, since 0 stands for "no such character" in the lookup tables.
  for (const auto& [c, n] : byCount) charId.emplace(c, static_cast<uint32_t>(charId.size() + 1));
  for (const auto& [c, row] : hmm->emit)
    charId.emplace(c, static_cast<uint32_t>(charId.size() + 1));
  const auto charCount = static_cast<uint32_t>(charId.size());
  // Ids are stored as 16-bit values both in the trie labels and in the character table, so this
  // limit is what makes the narrowing casts lossless.
  if (charCount >= 0xFFFF) return Failf("too many distinct characters: {}", charCount);

  std::vector<uint32_t> ids;
  std::vector<Entry> entries;
  entries.reserve(words.size());
  const double logTotal = std::log(total);
  for (const auto& w : words) {
    // The offset is taken before the word's ids are appended. The total is at least freq, so the
    // value is at most 0, which is how IsWord tells it from the 1.0f of nodes without a word.
    entries.push_back(Entry{static_cast<uint32_t>(ids.size()),
                            static_cast<uint32_t>(w.chars.size()),
                            static_cast<float>(std::log(static_cast<double>(w.freq)) - logTotal)});
    for (char32_t c : w.chars) ids.push_back(charId.at(c));
  }
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const auto* pa = ids.data() + entries[a].keyOffset;
    const auto* pb = ids.data() + entries[b].keyOffset;
    // Puts a prefix before its extensions and keeps words with a common prefix together, as
    // buildTrie needs.
    return std::lexicographical_compare(pa, pa + entries[a].keyLength, pb,
                                        pb + entries[b].keyLength);
  });
  const auto trie = buildTrie(ids, entries, order);
  // 0 can mean "no child" because node 0 is the root, which is nobody's child.
  std::vector<uint32_t> root(charCount + 1, 0);
  for (uint32_t child = trie.nodes[0].firstChild; child < trie.nodes[1].firstChild; ++child) {
    root[trie.labels[child]] = child;
  }

  std::vector<uint16_t> bmp(0x10000, 0);
  std::vector<uint32_t> supplementary;
  std::vector<std::pair<char32_t, uint32_t>> sorted(charId.begin(), charId.end());
  // Sorting by code point is what lets supplementaryId search the pairs by halving.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [c, id] : sorted) {
    if (c < 0x10000) {
      bmp[c] = static_cast<uint16_t>(id);
    } else {
      supplementary.push_back(static_cast<uint32_t>(c));
      supplementary.push_back(id);
    }
  }
  // One row of four per id, including id 0, so a character without an id can still be looked up
  // and gets "impossible" in each state.
  std::vector<double> emit(static_cast<size_t>(charCount + 1) * 4, Dictionary::kMinLogProb);
  for (const auto& [c, row] : hmm->emit) {
    std::copy(row.begin(), row.end(), emit.begin() + charId.at(c) * 4);
  }

  Dictionary::Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.version = kVersion;
  header.wordCount = static_cast<uint32_t>(words.size());
  header.charCount = charCount;
  header.supplementaryCount = static_cast<uint32_t>(supplementary.size() / 2);
  // Taken from the labels because the node array has one more element, the sentinel.
  header.nodeCount = trie.labels.size();
  header.unknownLogProb = -logTotal;
  std::copy(hmm->start, hmm->start + 4, header.start);
  std::copy(&hmm->trans[0][0], &hmm->trans[0][0] + 16, &header.trans[0][0]);

  // Holds the header's place: the offsets and the size are known once the sections are appended,
  // and the filled header is copied over it at the end.
  std::string blob(sizeof header, '\0');
  // The sections with the widest alignment come first, doubles, then nodes and 32-bit values, so
  // no padding is needed until after the 16-bit labels.
  header.emitOffset = blob.size();
  appendRaw(blob, emit.data(), emit.size());
  header.nodesOffset = blob.size();
  appendRaw(blob, trie.nodes.data(), trie.nodes.size());
  header.rootOffset = blob.size();
  appendRaw(blob, root.data(), root.size());
  header.labelsOffset = blob.size();
  appendRaw(blob, trie.labels.data(), trie.labels.size());
  padTo8(blob);
  header.bmpOffset = blob.size();
  appendRaw(blob, bmp.data(), bmp.size());
  padTo8(blob);
  header.supplementaryOffset = blob.size();
  appendRaw(blob, supplementary.data(), supplementary.size());
  padTo8(blob);
  header.size = blob.size();
  std::memcpy(blob.data(), &header, sizeof header);
  return blob;
}

Result<Dictionary> Dictionary::Open(std::string_view blob) {
  if (blob.size() < sizeof(Header))
    return Failf("dictionary blob too short: {} bytes", blob.size());
  // Section offsets are checked relative to the blob's start, so they give aligned pointers only
  // if the start is aligned too.
  if (reinterpret_cast<uintptr_t>(blob.data()) % 8 != 0) {
    return Failf("dictionary blob not aligned");
  }
  const auto* h = reinterpret_cast<const Header*>(blob.data());
  if (std::memcmp(h->magic, kMagic, sizeof kMagic) != 0) return Failf("not a dictionary blob");
  if (h->version != kVersion) return Failf("dictionary blob version {}", h->version);
  if (h->size != blob.size()) {
    return Failf("dictionary blob is {} bytes, its header says {}", blob.size(), h->size);
  }
  // The offset is compared first so that the subtraction cannot wrap, and dividing by the width
  // avoids a product that could overflow for a huge count.
  auto within = [&](uint64_t offset, uint64_t count, uint64_t width, uint64_t align) {
    return offset % align == 0 && offset <= blob.size() && count <= (blob.size() - offset) / width;
  };
  if (h->nodeCount == 0 || h->nodeCount >= kNone ||
      !within(h->nodesOffset, h->nodeCount + 1, sizeof(TrieNode), alignof(TrieNode)) ||
      !within(h->labelsOffset, h->nodeCount, sizeof(uint16_t), alignof(uint16_t)) ||
      !within(h->rootOffset, uint64_t{h->charCount} + 1, sizeof(uint32_t), alignof(uint32_t)) ||
      !within(h->bmpOffset, 0x10000, sizeof(uint16_t), alignof(uint16_t)) ||
      !within(h->supplementaryOffset, uint64_t{h->supplementaryCount} * 2, sizeof(uint32_t),
              alignof(uint32_t)) ||
      !within(h->emitOffset, (uint64_t{h->charCount} + 1) * 4, sizeof(double), alignof(double))) {
    return Failf("dictionary blob sections out of bounds");
  }
  Dictionary d;
  d.header_ = h;
  d.size_ = blob.size();
  d.nodes_ = reinterpret_cast<const TrieNode*>(blob.data() + h->nodesOffset);
  d.labels_ = reinterpret_cast<const uint16_t*>(blob.data() + h->labelsOffset);
  d.root_ = reinterpret_cast<const uint32_t*>(blob.data() + h->rootOffset);
  d.bmp_ = reinterpret_cast<const uint16_t*>(blob.data() + h->bmpOffset);
  d.supplementary_ = reinterpret_cast<const uint32_t*>(blob.data() + h->supplementaryOffset);
  d.supplementaryCount_ = h->supplementaryCount;
  d.emit_ = reinterpret_cast<const double*>(blob.data() + h->emitOffset);
  // Character ids index the emission table, so none may lie past it.
  for (uint32_t c = 0; c < 0x10000; ++c) {
    if (d.bmp_[c] > h->charCount) return Failf("dictionary blob: bad character id");
  }
  // Next() checks every child range against the node count; the node array is not walked here,
  // so that opening stays instant and touches none of its pages.
  d.nodeCount_ = static_cast<uint32_t>(h->nodeCount);
  // Next reads the following node's firstChild as the end of a range, and for the last node that
  // is the sentinel.
  if (d.nodes_[h->nodeCount].firstChild != h->nodeCount) return Failf("dictionary blob: bad trie");
  for (uint32_t id = 0; id <= h->charCount; ++id) {
    // Next takes a child of the root straight from this table without a range check, so the check
    // is made here.
    if (d.root_[id] >= h->nodeCount) return Failf("dictionary blob: bad trie");
  }
  for (uint32_t i = 0; i < d.supplementaryCount_; ++i) {
    if (d.supplementary_[2 * i + 1] > h->charCount) {
      return Failf("dictionary blob: bad character id");
    }
  }
  return d;
}

Result<Dictionary> Dictionary::Own(std::string blob) {
  // The string goes to its final place on the heap before Open takes pointers into it. Copies of
  // the Dictionary share it, and moving one leaves the pointers valid.
  auto owned = std::make_shared<const std::string>(std::move(blob));
  auto d = Open(*owned);
  if (!d) return d;
  d->owned_ = std::move(owned);
  return d;
}

// Binary search over the half-open range [lo, hi) of pairs, not of array elements: pair `mid` has
// its code point at 2 * mid and its id right after. Returns 0 when the character is missing.
uint32_t Dictionary::supplementaryId(char32_t c) const {
  uint32_t lo = 0, hi = supplementaryCount_;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint32_t at = supplementary_[2 * mid];
    if (at == c) return supplementary_[2 * mid + 1];
    if (at < c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return 0;
}

}  // namespace hamlo::search
