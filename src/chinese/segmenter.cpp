#include "chinese/segmenter.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

#include <unicode/uscript.h>

#include "chinese/hmm.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"

// The compiled dictionary, embedded by the build (see dictionary_compile.cpp), under the symbol
// names the embedding assembly gives it.
extern "C" const char hamlo_search_dict_blob[];      // NOLINT(readability-identifier-naming)
extern "C" const char hamlo_search_dict_blob_end[];  // NOLINT(readability-identifier-naming)

namespace hamlo::search {
namespace {

enum Kind : uint8_t { kOther = 0, kHan, kAlnum, kJoiner };

constexpr char32_t kInvalid = 0xFFFFFFFF;

Kind kindOf(char32_t c) {
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return kAlnum;
    switch (c) {
      case '+':
      case '#':
      case '&':
      case '.':
      case '_':
      case '%':
      case '-':
        return kJoiner;
      default:
        return kOther;
    }
  }
  return IsHan(c) ? kHan : kOther;
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsHan(char32_t c) {
  if (c < 0x2E80 || c > 0x10FFFF) return false;
  // The unified ideographs' main block is Han throughout; ask ICU about the rest.
  if (c >= 0x4E00 && c <= 0x9FFF) return true;
  UErrorCode err = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &err) == USCRIPT_HAN;
}

struct Segmenter::Scratch {
  std::string_view text;
  std::vector<std::string_view>* pieces = nullptr;
  std::vector<char32_t> chars;
  std::vector<uint32_t> offsets;  // byte offset of every character, and the text's size last
  std::vector<Kind> kinds;
  std::vector<uint32_t> ids;
  std::vector<double> best;     // log-probability of the best route from a character on
  std::vector<uint32_t> route;  // end (exclusive) of the first word of that route
  std::vector<uint32_t> hmmEnds;
};

void Segmenter::emit(Scratch& s, size_t begin, size_t end) const {
  s.pieces->push_back(s.text.substr(s.offsets[begin], s.offsets[end] - s.offsets[begin]));
}

void Segmenter::CutLowered(std::string_view text, std::vector<std::string_view>& pieces) const {
  thread_local Scratch s;
  s.text = text;
  s.pieces = &pieces;
  s.chars.clear();
  s.offsets.clear();
  s.kinds.clear();
  for (size_t i = 0; i < text.size();) {
    // Every byte of a broken sequence stands alone.
    const UTF8Char c = DecodeUTF8(text, i, InvalidUTF8::kByte);
    const char32_t ch = c.valid() ? static_cast<char32_t>(c.code) : kInvalid;
    s.chars.push_back(ch);
    s.offsets.push_back(static_cast<uint32_t>(i));
    s.kinds.push_back(c.valid() ? kindOf(ch) : kOther);
    i += c.length;
  }
  const size_t n = s.chars.size();
  s.offsets.push_back(static_cast<uint32_t>(text.size()));
  s.ids.resize(n);
  s.best.resize(n + 1);
  s.route.resize(n + 1);

  for (size_t i = 0; i < n;) {
    if (s.kinds[i] != kOther) {
      size_t j = i + 1;
      while (j < n && s.kinds[j] != kOther) ++j;
      cutBlock(s, i, j);
      i = j;
    } else if (s.chars[i] == '\r' && i + 1 < n && s.chars[i + 1] == '\n') {
      emit(s, i, i + 2);
      i += 2;
    } else {
      emit(s, i, i + 1);
      ++i;
    }
  }
}

void Segmenter::cutBlock(Scratch& s, size_t begin, size_t end) const {
  for (size_t i = begin; i < end; ++i) s.ids[i] = dict_.CharId(s.chars[i]);
  auto insideAlnum = [&](size_t left, size_t right) {
    return left >= begin && right < end && s.kinds[left] == kAlnum && s.kinds[right] == kAlnum;
  };

  // The best route, from the block's end backwards; ties go to the longer word, as in jieba.
  s.best[end] = 0;
  for (size_t k = end; k-- > begin;) {
    double bestValue = -std::numeric_limits<double>::infinity();
    size_t bestEnd = 0;
    if (!(k > begin && insideAlnum(k - 1, k))) {
      Dictionary::Node node = Dictionary::kRoot;
      for (size_t j = k; j < end; ++j) {
        const uint32_t id = s.ids[j];
        if (id == 0 || !dict_.Next(node, id)) break;
        if (!dict_.IsWord(node) || insideAlnum(j, j + 1)) continue;
        const double value = dict_.LogProb(node) + s.best[j + 1];
        if (bestEnd == 0 || value >= bestValue) {
          bestValue = value;
          bestEnd = j + 1;
        }
      }
    }
    if (bestEnd == 0) {
      bestValue = dict_.UnknownLogProb() + s.best[k + 1];
      bestEnd = k + 1;
    }
    s.best[k] = bestValue;
    s.route[k] = static_cast<uint32_t>(bestEnd);
  }

  // Follow the route; characters it leaves single gather until the next longer word.
  size_t singles = end;  // start of the gathered singles; `end` while there are none
  for (size_t x = begin; x < end;) {
    const size_t y = s.route[x];
    if (y - x == 1) {
      if (singles == end) singles = x;
    } else {
      if (singles != end) flushSingles(s, singles, x);
      singles = end;
      emit(s, x, y);
    }
    x = y;
  }
  if (singles != end) flushSingles(s, singles, end);
}

void Segmenter::flushSingles(Scratch& s, size_t begin, size_t end) const {
  if (end - begin == 1) {
    emit(s, begin, end);
    return;
  }
  // Singles that together spell a dictionary word stay single (the route preferred them so);
  // anything else is text the dictionary does not know.
  Dictionary::Node node = Dictionary::kRoot;
  bool word = true;
  for (size_t i = begin; i < end && word; ++i) {
    word = s.ids[i] != 0 && dict_.Next(node, s.ids[i]);
  }
  if (!(word && dict_.IsWord(node))) {
    cutUnknown(s, begin, end);
    return;
  }
  for (size_t i = begin; i < end;) {
    size_t j = i + 1;
    if (s.kinds[i] == kAlnum) {
      while (j < end && s.kinds[j] == kAlnum) ++j;
    }
    emit(s, i, j);
    i = j;
  }
}

void Segmenter::cutUnknown(Scratch& s, size_t begin, size_t end) const {
  for (size_t i = begin; i < end;) {
    size_t j = i + 1;
    if (s.kinds[i] == kHan) {
      while (j < end && s.kinds[j] == kHan) ++j;
      s.hmmEnds.clear();
      HmmCut(dict_, std::span<const uint32_t>(s.ids).subspan(i, j - i), s.hmmEnds);
      size_t from = i;
      for (uint32_t e : s.hmmEnds) {
        emit(s, from, i + e);
        from = i + e;
      }
      i = j;
      continue;
    }
    // Letters and digits (with a fraction or a per cent sign) are one piece; what lies between
    // them stays together as it is.
    while (j < end && s.kinds[j] != kHan) ++j;
    size_t pending = i;
    for (size_t k = i; k < j;) {
      if (s.kinds[k] != kAlnum) {
        ++k;
        continue;
      }
      if (pending < k) emit(s, pending, k);
      size_t m = k;
      while (m < j && s.kinds[m] == kAlnum) ++m;
      if (m + 1 < j && s.chars[m] == '.' && isDigit(s.chars[m + 1])) {
        m += 2;
        while (m < j && isDigit(s.chars[m])) ++m;
      }
      if (m < j && s.chars[m] == '%') ++m;
      emit(s, k, m);
      k = pending = m;
    }
    if (pending < j) emit(s, pending, j);
    i = j;
  }
}

void Segmenter::Cut(std::string_view text, std::string& lowered,
                    std::vector<std::string_view>& pieces) const {
  lowered = ToLower(text);
  CutLowered(lowered, pieces);
}

std::vector<std::string> Segmenter::Cut(std::string_view text) const {
  std::string lowered;
  std::vector<std::string_view> pieces;
  Cut(text, lowered, pieces);
  return std::vector<std::string>(pieces.begin(), pieces.end());
}

namespace {

std::once_flag loadOnce;
Status loadStatus;
std::optional<Segmenter> processSegmenter;

}  // namespace

std::string_view EmbeddedDictionary() {
  return std::string_view(hamlo_search_dict_blob,
                          static_cast<size_t>(hamlo_search_dict_blob_end - hamlo_search_dict_blob));
}

Result<Dictionary> OpenEmbeddedDictionary(std::string_view blob) {
  if (blob.size() < sizeof(Dictionary::Header) || std::memcmp(blob.data(), "HAMLODIC", 8) != 0) {
    return Failf("failed to read embedded dict {}: no dictionary data ({} bytes)",
                 kEmbeddedDictNames, blob.size());
  }
  auto dict = Dictionary::Open(blob);
  if (!dict) return Fail(dict.error().wrap("failed to initialise the segmenter"));
  return dict;
}

Status LoadSegmenter() {
  std::call_once(loadOnce, [] {
    auto dict = OpenEmbeddedDictionary(EmbeddedDictionary());
    if (!dict) {
      loadStatus = Fail(dict.error());
      return;
    }
    processSegmenter.emplace(std::move(*dict));
  });
  return loadStatus;
}

const Segmenter& DefaultSegmenter() {
  if (auto status = LoadSegmenter(); !status) {
    Log(status.error().message());
    std::abort();
  }
  return *processSegmenter;
}

}  // namespace hamlo::search
