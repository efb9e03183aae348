/*
 * Turns the streams of a binary Word file into text. ExtractDoc parses the information block, then
 * the piece table and the two property indexes it points to, and hands them to one StoryWriter.
 * For each range of character positions, Write maps positions to bytes through the pieces, and put
 * sorts the units into text, field marks, paragraph marks and cell marks. Text gathers in
 * paragraph_ until a mark flushes it to the TextWriter. Table and field state lasts across pieces
 * and is closed at the end of a story, which lets the same writer serve the next one.
 */
#include "doc.h"

#include <algorithm>
#include <vector>

#include "bytes.h"
#include "doc_format.h"
#include "encoding.h"
#include "errors.h"
#include "text_writer.h"

namespace hamlo::oxide {
namespace {

constexpr uint16_t kSprmPFInTable = 0x2416;
constexpr uint16_t kSprmPFTtp = 0x2417;
constexpr uint16_t kSprmPFInnerTableCell = 0x244A;
constexpr uint16_t kSprmPFInnerTtp = 0x244B;
constexpr uint16_t kSprmCFRMarkDel = 0x0800;

// Header stories start with six separator and notice texts that are not headers.
constexpr size_t kHeaderSeparators = 6;

// A modifier that is absent or has no operand counts as off; otherwise the low bit of its first
// byte decides.
bool flagSet(std::string_view sprms, uint16_t sprm) {
  const auto operand = FindSprm(sprms, sprm);
  return operand && !operand->empty() && (operand->front() & 1) != 0;
}

// Turns the characters of a story into paragraphs, cells and rows.
class StoryWriter {
 public:
  // Keeps views and references, so the stream, the pieces, both indexes and the limits must
  // outlive the writer.
  StoryWriter(std::string_view wd, const std::vector<Piece>& pieces,
              const PropertyIndex& paragraphs, const PropertyIndex& characters,
              const Limits& limits)
      : wd_(wd),
        pieces_(pieces),
        paragraphs_(paragraphs),
        characters_(characters),
        limits_(limits) {}

  // Writes the characters from start up to but not including end. The binary search relies on the
  // order ParsePieceTable enforces and finds the first piece that ends after start: with pieces
  // 0-10 and 10-25, a start of 10 picks the second.
  void Write(uint32_t start, uint32_t end, TextWriter& out) {
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), start,
                               [](uint32_t cp, const Piece& p) { return cp < p.cpEnd; });
    for (; it != pieces_.end() && it->cpStart < end; ++it) {
      const uint32_t from = std::max(start, it->cpStart), to = std::min(end, it->cpEnd);
      for (uint32_t cp = from; cp < to; ++cp) {
        const uint32_t k = cp - it->cpStart;
        if (it->compressed) {
          // A piece at byte 2048 has its fourth character (k = 3) at 2051 when compressed and at
          // 2054 otherwise. ParsePieceTable has checked that the whole piece lies in the stream,
          // so the loads need no check here.
          const uint32_t offset = it->offset + k;
          put(static_cast<uint16_t>(Cp1252ToUnicode(static_cast<uint8_t>(wd_[offset]))), offset,
              out);
        } else {
          const uint32_t offset = it->offset + 2 * k;
          put(LoadU16(wd_.data() + offset), offset, out);
        }
      }
    }
    // Pending text must go out before closeTable ends the cell it belongs to. Clearing the fields
    // keeps one left open here from hiding the text of the next story.
    endParagraph(out);
    closeTable(out);
    fields_.clear();
    codeDepth_ = 0;
  }

 private:
  void put(uint16_t unit, uint32_t offset, TextWriter& out) {
    // Cell and paragraph marks pass even when deleted, since the table and paragraph structure
    // hangs on them.
    if (deleted(offset) && unit != 0x07 && unit != 0x0D) return;
    switch (unit) {
      case 0x13:  // field begin: its code follows
        // Fields nest, and text shows only when codeDepth_ is 0. In 13 X 13 Y 14 Z 15 14 R 15 the
        // depth goes 1, 2, 1, 1, 0, so the inner result Z is still part of the outer code and only
        // R is written.
        fields_.push_back(true);
        ++codeDepth_;
        return;
      case 0x14:  // field separator: its shown result follows
        // A second separator in the same field changes nothing, which keeps codeDepth_ from
        // dropping below zero.
        if (!fields_.empty() && fields_.back()) fields_.back() = false, --codeDepth_;
        return;
      case 0x15:  // field end
        if (!fields_.empty()) {
          if (fields_.back()) --codeDepth_;
          fields_.pop_back();
        }
        return;
      case 0x0D:
      case 0x0C:
        paragraphMark(offset, out);
        return;
      case 0x07:
        cellMark(offset, out);
        return;
      default:
        break;
    }
    // Paragraph and cell marks were handled above, so they count even inside a field code. Beyond
    // maxDepth open fields text is dropped, but the stack is still kept so that the field ends
    // pair up.
    if (codeDepth_ > 0 || fields_.size() > limits_.maxDepth) return;
    switch (unit) {
      case 0x0B:
        decoder_.Put(paragraph_, '\n');
        return;
      case 0x09:
        decoder_.Put(paragraph_, '\t');
        return;
      case 0x1E:
        decoder_.Put(paragraph_, '-');
        return;
      default:
        break;
    }
    if (unit < 0x20) return;                       // pictures, note references, drawn objects
    if (unit >= 0xF000 && unit <= 0xF0FF) return;  // symbol-font glyphs, not characters
    // A unit may be half of a surrogate pair, so units pass through a decoder that flush finishes
    // before the text is handed on.
    decoder_.Put(paragraph_, unit);
  }

  // Neighbouring characters mostly share a run, so the last answer is kept with its bounds. The
  // initial bounds 1 and 0 contain no offset, which forces a lookup on the first call.
  bool deleted(uint32_t offset) {
    if (offset < runStart_ || offset >= runEnd_) {
      const auto run = characters_.Find(offset);
      if (run.start <= offset && offset < run.end) {
        runStart_ = run.start, runEnd_ = run.end;
      } else {
        // No run covers this offset, so the answer is kept for this one byte and the next one is
        // looked up again.
        runStart_ = offset, runEnd_ = offset + 1;
      }
      runDeleted_ = flagSet(run.sprms, kSprmCFRMarkDel);
    }
    return runDeleted_;
  }

  // The properties are looked up at the mark itself. In a table the mark ends a paragraph within a
  // cell and leaves the cell open for cellMark to end; elsewhere an open table is closed first, so
  // that this text lands after it.
  void paragraphMark(uint32_t offset, TextWriter& out) {
    const auto sprms = paragraphs_.Find(offset).sprms;
    if (flagSet(sprms, kSprmPFInTable) || flagSet(sprms, kSprmPFInnerTableCell)) {
      if (!cellOpen_) out.BeginCell(), cellOpen_ = true;
      flush(out);
      out.EndParagraph();
      return;
    }
    closeTable(out);
    flush(out);
    out.EndParagraph();
    lastWasCellEnd_ = false;
  }

  // The same character ends a cell or a row, and the paragraph properties tell which. Without
  // them, in "a 07 b 07 07" the first two marks end cells, and the third, with nothing pending
  // after a cell end, ends the row.
  void cellMark(uint32_t offset, TextWriter& out) {
    const auto run = paragraphs_.Find(offset);
    bool rowEnd = flagSet(run.sprms, kSprmPFTtp) || flagSet(run.sprms, kSprmPFInnerTtp);
    // Without paragraph properties, a row end is the empty mark right after a cell's.
    if (run.start == run.end) rowEnd = lastWasCellEnd_ && paragraph_.empty() && !cellOpen_;
    if (rowEnd) {
      if (cellOpen_) flush(out), out.EndCell(), cellOpen_ = false;
      paragraph_.clear();
      if (rowOpen_) out.EndRow();
      rowOpen_ = false;
      lastWasCellEnd_ = false;
      return;
    }
    if (!cellOpen_) out.BeginCell();
    flush(out);
    out.EndCell();
    cellOpen_ = false;
    rowOpen_ = true;
    lastWasCellEnd_ = true;
  }

  void endParagraph(TextWriter& out) {
    if (paragraph_.empty() && !cellOpen_) return;
    flush(out);
    out.EndParagraph();
  }

  void closeTable(TextWriter& out) {
    if (cellOpen_) out.EndCell(), cellOpen_ = false;
    if (rowOpen_) out.EndRow(), rowOpen_ = false;
  }

  void flush(TextWriter& out) {
    decoder_.Finish(paragraph_);
    out.Text(paragraph_);
    paragraph_.clear();
  }

  std::string_view wd_;
  const std::vector<Piece>& pieces_;
  const PropertyIndex& paragraphs_;
  const PropertyIndex& characters_;
  const Limits& limits_;

  std::string paragraph_;
  Utf16Decoder decoder_;
  std::vector<bool> fields_;  // open fields; true while still in the field's code
  size_t codeDepth_ = 0;
  bool cellOpen_ = false, rowOpen_ = false, lastWasCellEnd_ = false;
  uint32_t runStart_ = 1, runEnd_ = 0;
  bool runDeleted_ = false;
};

}  // namespace

// A stream or block that cannot be read fails the extraction, but a broken property index just
// finds nothing, so the text still comes out.
Result<std::string> ExtractDoc(const CompoundFile& cf, const Limits& limits) {
  auto wd = cf.ReadStream("WordDocument");
  if (!wd) return Fail(wd.error());
  auto fib = ParseFib(*wd);
  if (!fib) return Fail(fib.error());
  auto table = cf.ReadStream(fib->table1 ? "1Table" : "0Table");
  if (!table) return Fail(table.error());
  auto pieces = ParsePieceTable(*table, *fib, *wd, limits);
  if (!pieces) return Fail(pieces.error());
  const PropertyIndex paragraphs(PropertyIndex::Kind::kParagraph, *wd, *table, fib->fcPlcfBtePapx,
                                 fib->lcbPlcfBtePapx, limits);
  const PropertyIndex characters(PropertyIndex::Kind::kCharacter, *wd, *table, fib->fcPlcfBteChpx,
                                 fib->lcbPlcfBteChpx, limits);
  StoryWriter story(*wd, *pieces, paragraphs, characters, limits);

  // The stories follow each other in character positions, in this order.
  const uint64_t main = 0, ftn = main + fib->ccpText, hdd = ftn + fib->ccpFtn,
                 mcr = hdd + fib->ccpHdd, atn = mcr + fib->ccpMcr, edn = atn + fib->ccpAtn,
                 txbx = edn + fib->ccpEdn, end = txbx + fib->ccpTxbx;
  // The sums are made in 64 bits so that they cannot wrap; past this check the casts by cp lose
  // nothing. With ccpText 100, ccpFtn 20 and ccpHdd 30, hdd is 120 and mcr 150. The ranges counted
  // by ccpMcr and ccpAtn shift what follows but are not written.
  if (end > 0xFFFFFFFFu) return Fail(CorruptError("doc: story lengths out of range"));
  auto cp = [](uint64_t v) { return static_cast<uint32_t>(v); };

  TextWriter out(limits.maxOutputBytes);
  story.Write(cp(main), cp(ftn), out);
  for (auto [from, to] : {std::pair{txbx, end}, std::pair{ftn, hdd}, std::pair{edn, txbx}}) {
    if (from == to) continue;
    out.Section();
    story.Write(cp(from), cp(to), out);
  }

  // Headers and footers: one text per entry of PlcfHdd, each distinct text once.
  if (fib->ccpHdd > 0) {
    std::vector<uint32_t> bounds;
    if (fib->lcbPlcfHdd >= 8 && uint64_t{fib->fcPlcfHdd} + fib->lcbPlcfHdd <= table->size()) {
      for (uint32_t i = 0; i + 4 <= fib->lcbPlcfHdd && bounds.size() < limits.maxRecords; i += 4) {
        const uint32_t bound = LoadU32(table->data() + fib->fcPlcfHdd + i);
        // Ascending, so every character is read once however the table is forged.
        if (!bounds.empty() && bound < bounds.back()) break;
        bounds.push_back(bound);
      }
    }
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    // The first text kept runs from bounds[6] to bounds[7]. Bounds count from the start of the
    // header story, and the clamp to ccpHdd stops a range from running into the next story.
    for (size_t i = kHeaderSeparators; i + 1 < bounds.size(); ++i) {
      const uint64_t from = hdd + bounds[i], to = hdd + std::min(bounds[i + 1], fib->ccpHdd);
      if (from < to) ranges.emplace_back(cp(from), cp(to));
    }
    // With no usable bounds the whole header story is taken as one text.
    if (bounds.empty()) ranges.emplace_back(cp(hdd), cp(mcr));
    std::vector<std::string> seen;
    for (auto [from, to] : ranges) {
      // A writer of its own lets each text be compared whole with the earlier ones before it joins
      // the output.
      TextWriter header(limits.maxOutputBytes);
      story.Write(from, to, header);
      if (header.full()) return Fail(LimitError("text longer than the limit"));
      std::string text = header.Take();
      if (text.empty() || std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
      out.Section();
      out.Text(text);
      seen.push_back(std::move(text));
    }
  }
  return out.Finish();
}

}  // namespace hamlo::oxide
