/*
 * Decodes the binary structures that say where a Word document's characters and their properties
 * lie. ParseFib comes first, since its positions and lengths feed both ParsePieceTable and the
 * PropertyIndex constructor. Those two read the table stream, but what they yield points into
 * WordDocument. Find goes from a byte offset to a 512-byte page and then to a run in it, and
 * FindSprm picks one modifier out of that run's list. The parse functions report bad data as
 * errors, while an index or a lookup that fails gives an empty result. A run's sprms is a view
 * into the WordDocument bytes, which must outlive it.
 */
#include "doc_format.h"

#include <algorithm>

#include <fmt/format.h>

#include "bytes.h"
#include "errors.h"

namespace hamlo::oxide {
namespace {

constexpr uint16_t kWordMagic = 0xA5EC;
constexpr uint16_t kWord97Fib = 0x00C0;  // Word 97 writes 0x00C1; a few writers 0x00C0
constexpr uint32_t kPageSize = 512;

// Indices of the fc/lcb pairs in FibRgFcLcb97.
constexpr int kPairPlcfHdd = 11;
constexpr int kPairPlcfBteChpx = 12;
constexpr int kPairPlcfBtePapx = 13;
constexpr int kPairClx = 33;

}  // namespace

Result<Fib> ParseFib(std::string_view wd) {
  Cursor c(wd);
  const uint16_t ident = c.U16();
  const uint16_t nFib = c.U16();
  if (!c.ok() || ident != kWordMagic) return Fail(CorruptError("doc: bad file information block"));
  if (nFib < kWord97Fib) return Fail(UnsupportedError("Word 95 or older document"));
  Fib fib;
  const uint16_t flags = LoadU16(wd.data() + 0x0A);
  fib.encrypted = (flags & 0x0100) != 0 || (flags & 0x8000) != 0;  // fEncrypted, fObfuscated
  fib.table1 = (flags & 0x0200) != 0;
  if (fib.encrypted) return Fail(ErrEncrypted);

  // Three arrays follow, each behind its count, so the positions depend on the counts. With csw 14
  // and cslw 22, the first array ends at 62, lwPos is 64, the second ends at 152 and pairPos is
  // 154.
  Cursor rest(wd, 32);
  const uint16_t csw = rest.U16();
  rest.Skip(2u * csw);
  const uint16_t cslw = rest.U16();
  const size_t lwPos = rest.pos();
  rest.Skip(4u * cslw);
  const uint16_t pairs = rest.U16();
  const size_t pairPos = rest.pos();
  rest.Skip(8u * pairs);
  // These checks cover the unchecked loads below: lw reads up to index 10 and pair up to index 33,
  // and ok() means the skipped arrays lie inside the stream.
  if (!rest.ok() || cslw < 11 || pairs <= kPairClx) {
    return Fail(CorruptError("doc: file information block too short"));
  }
  auto lw = [&](int i) { return LoadU32(wd.data() + lwPos + 4 * i); };
  fib.ccpText = lw(3), fib.ccpFtn = lw(4), fib.ccpHdd = lw(5), fib.ccpMcr = lw(6);
  fib.ccpAtn = lw(7), fib.ccpEdn = lw(8), fib.ccpTxbx = lw(9), fib.ccpHdrTxbx = lw(10);
  auto pair = [&](int i, uint32_t& fc, uint32_t& lcb) {
    fc = LoadU32(wd.data() + pairPos + 8 * i);
    lcb = LoadU32(wd.data() + pairPos + 8 * i + 4);
  };
  pair(kPairClx, fib.fcClx, fib.lcbClx);
  pair(kPairPlcfHdd, fib.fcPlcfHdd, fib.lcbPlcfHdd);
  pair(kPairPlcfBteChpx, fib.fcPlcfBteChpx, fib.lcbPlcfBteChpx);
  pair(kPairPlcfBtePapx, fib.fcPlcfBtePapx, fib.lcbPlcfBtePapx);
  return fib;
}

Result<std::vector<Piece>> ParsePieceTable(std::string_view table, const Fib& fib,
                                           std::string_view wd, const Limits& limits) {
  if (uint64_t{fib.fcClx} + fib.lcbClx > table.size() || fib.lcbClx == 0) {
    return Fail(CorruptError("doc: piece table out of range"));
  }
  Cursor c(table.substr(fib.fcClx, fib.lcbClx));
  // Property lists (Prc) come first; the piece table (Pcdt) follows them.
  for (;;) {
    const uint8_t clxt = c.U8();
    if (!c.ok()) return Fail(CorruptError("doc: no piece table"));
    if (clxt == 1) {
      // A property list is a two-byte length and its data, neither of which is needed here.
      // Running out of data clears ok() and ends the loop.
      c.Skip(c.U16());
      continue;
    }
    if (clxt != 2) return Fail(CorruptError("doc: bad piece table"));
    break;
  }
  const uint32_t lcb = c.U32();
  const std::string_view plc = c.Bytes(lcb);
  // n pieces take n + 1 positions of 4 bytes and n entries of 8, which makes 12n + 4: an lcb of 28
  // means 2 pieces, and 16 is the least for one.
  if (!c.ok() || lcb < 16 || (lcb - 4) % 12 != 0)
    return Fail(CorruptError("doc: bad piece table size"));
  const size_t n = (lcb - 4) / 12;
  if (n > limits.maxRecords) return Fail(LimitError("doc: too many pieces"));
  std::vector<Piece> pieces;
  pieces.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Piece p;
    p.cpStart = LoadU32(plc.data() + 4 * i);
    p.cpEnd = LoadU32(plc.data() + 4 * (i + 1));
    // The entries start after the positions, and the offset sits 2 bytes into its entry. For n = 2
    // and i = 1 that is 12 + 8 + 2 = 22.
    const uint32_t fc = LoadU32(plc.data() + 4 * (n + 1) + 8 * i + 2);
    p.compressed = (fc & 0x40000000) != 0;
    // A compressed piece stores twice its byte offset: 0x40001000 has the flag set and gives
    // 0x1000 / 2 = 0x800.
    p.offset = p.compressed ? (fc & 0x3FFFFFFF) / 2 : (fc & 0x3FFFFFFF);
    // Ascending positions keep the subtraction below from wrapping, and StoryWriter::Write
    // searches the pieces by them.
    if (p.cpEnd < p.cpStart || (i > 0 && p.cpStart < pieces.back().cpEnd)) {
      return Fail(CorruptError("doc: pieces out of order"));
    }
    const uint64_t bytes = uint64_t{p.cpEnd - p.cpStart} * (p.compressed ? 1 : 2);
    if (p.offset + bytes > wd.size()) return Fail(CorruptError("doc: piece out of range"));
    pieces.push_back(p);
  }
  return pieces;
}

// The table holds n + 1 offsets and n page numbers of 4 bytes, so 8n + 4 in all: an lcb of 20
// means 2 pages. A bad size, too many records or unsorted offsets leave both vectors empty, and
// Find then returns an empty run.
PropertyIndex::PropertyIndex(Kind kind, std::string_view wd, std::string_view table, uint32_t fc,
                             uint32_t lcb, const Limits& limits)
    : kind_(kind), wordDocument_(wd) {
  if (lcb < 12 || (lcb - 4) % 8 != 0 || uint64_t{fc} + lcb > table.size()) return;
  const size_t n = (lcb - 4) / 8;
  if (n > limits.maxRecords) return;
  const char* p = table.data() + fc;
  for (size_t i = 0; i <= n; ++i) fcs_.push_back(LoadU32(p + 4 * i));
  for (size_t i = 0; i < n; ++i) pages_.push_back(LoadU32(p + 4 * (n + 1) + 4 * i) & 0x3FFFFF);
  if (!std::is_sorted(fcs_.begin(), fcs_.end())) fcs_.clear(), pages_.clear();
}

PropertyIndex::Run PropertyIndex::Find(uint32_t offset) const {
  if (pages_.empty()) return {};
  auto it = std::upper_bound(fcs_.begin(), fcs_.end(), offset);
  if (it == fcs_.begin() || it == fcs_.end()) return {};
  // With boundaries 1024, 2048 and 4096, offset 2048 makes upper_bound stop at 4096, so i is 1.
  // Offsets before the first boundary or from the last one on were turned away above.
  const size_t i = static_cast<size_t>(it - fcs_.begin()) - 1;
  const uint64_t pageStart = uint64_t{pages_[i]} * kPageSize;
  if (pageStart + kPageSize > wordDocument_.size()) return {};
  const std::string_view page = wordDocument_.substr(pageStart, kPageSize);
  const uint8_t crun = static_cast<uint8_t>(page[kPageSize - 1]);
  const size_t entry = kind_ == Kind::kParagraph ? 13 : 1;
  // The page's last byte is the run count. The boundaries and entries must fit before it: 29
  // paragraph runs take 120 + 377 = 497 bytes and pass, while 30 would take 514.
  if (crun == 0 || 4u * (crun + 1) + entry * crun > kPageSize - 1) return {};
  // The run boundaries are ascending; find the last one at or before `offset`.
  auto boundary = [&](size_t k) { return LoadU32(page.data() + 4 * k); };
  if (offset < boundary(0) || offset >= boundary(crun)) return {};
  size_t lo = 0, hi = crun;  // boundary(lo) <= offset < boundary(hi)
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    (boundary(mid) <= offset ? lo : hi) = mid;
  }
  const size_t j = lo;
  Run run{LoadU32(page.data() + 4 * j), LoadU32(page.data() + 4 * (j + 1)), {}};
  const size_t bOffset = 2u * static_cast<uint8_t>(page[4u * (crun + 1) + entry * j]);
  // The entry counts in 2-byte words, so 0x80 means byte 256. The upper limit leaves bOffset at
  // 510 or less, so page[bOffset + 1] is still in the page.
  if (bOffset == 0 || bOffset >= kPageSize - 1) return run;  // default properties
  if (kind_ == Kind::kCharacter) {
    const size_t cb = static_cast<uint8_t>(page[bOffset]);
    if (bOffset + 1 + cb <= kPageSize) run.sprms = page.substr(bOffset + 1, cb);
    return run;
  }
  size_t cb = static_cast<uint8_t>(page[bOffset]);
  size_t start = bOffset + 1;
  // A nonzero length byte of 5 means 9 bytes follow it; a zero is followed by a second byte that
  // counts words, so 0 and 6 mean 12 bytes.
  if (cb == 0) {
    cb = 2u * static_cast<uint8_t>(page[bOffset + 1]);
    start = bOffset + 2;
  } else {
    cb = 2 * cb - 1;
  }
  // The list starts with the paragraph's style index (2 bytes).
  if (cb >= 2 && start + cb <= kPageSize) run.sprms = page.substr(start + 2, cb - 2);
  // A list that does not fit leaves sprms empty but keeps the bounds, so cellMark can tell a run
  // without modifiers from no run at all.
  return run;
}

// The list has no index, so each operand's size must be worked out to reach the next modifier. The
// top three bits give it: 0x2416 >> 13 is 1, a one-byte operand. An operand cut off by the end of
// the list ends the search with nothing found.
std::optional<std::string_view> FindSprm(std::string_view sprms, uint16_t wanted) {
  Cursor c(sprms);
  while (c.remaining() >= 2) {
    const uint16_t sprm = c.U16();
    size_t size = 0;
    switch (sprm >> 13) {
      case 0:
      case 1:
        size = 1;
        break;
      case 2:
      case 4:
      case 5:
        size = 2;
        break;
      case 3:
        size = 4;
        break;
      case 7:
        size = 3;
        break;
      case 6:
        if (sprm == 0xD608) {  // sprmTDefTable: a two-byte length, one more than the operand
          const uint16_t cb = c.U16();
          // A stored length of 10 thus means 9 operand bytes.
          size = cb > 0 ? cb - 1u : 0;
        } else {
          size = c.U8();
        }
        break;
    }
    const std::string_view operand = c.Bytes(size);
    if (!c.ok()) return std::nullopt;
    if (sprm == wanted) return operand;
  }
  return std::nullopt;
}

}  // namespace hamlo::oxide
