/*
 * Turns the Workbook stream into text in two stages. The global records from offset 0 up to the
 * first EOF yield the sheet list, the shared strings, the formats and the date system; then each
 * worksheet is read from its own offset and its cells are rendered with those tables. The tables
 * must be complete before the first sheet is read, because cells refer to strings and formats by
 * index. One record counter runs through the globals and all sheets, and a failure in any sheet
 * fails the whole extraction.
 */
#include "xls.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "biff.h"
#include "bytes.h"
#include "errors.h"
#include "number_format.h"
#include "sheet_grid.h"
#include "text_writer.h"

namespace hamlo::oxide {
namespace {

enum : uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kXf = 0x00E0,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

constexpr uint16_t kBiff8 = 0x0600;
constexpr uint8_t kWorksheet = 0;

struct SheetEntry {
  // Position of the sheet's BOF record in the Workbook stream; readSheet rejects an offset where
  // no BOF is found.
  uint32_t offset;
  uint8_t type;
  std::string name;
};

// Unpacks a number squeezed into 32 bits: bit 1 selects an integer over a shortened double, and
// bit 0 asks for division by 100. For 0x134B both are set: 4939 >> 2 is 1234, and the result is
// 12.34.
double rkValue(uint32_t rk) {
  double value;
  if ((rk & 2) != 0) {
    // The cast to a signed type comes before the shift so that negative numbers survive:
    // 0xFFFFFFFE is -2, which shifts to -1.
    value = static_cast<double>(static_cast<int32_t>(rk) >> 2);
  } else {
    // The 30 remaining bits are the top of a double whose low half is zero. The flag bits are
    // masked off so they do not leak into the value: 0x3FF00000 gives 1.0.
    const uint64_t bits = static_cast<uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) != 0 ? value / 100 : value;
}

std::string errorText(uint8_t code) {
  switch (code) {
    case 0x00:
      return "#NULL!";
    case 0x07:
      return "#DIV/0!";
    case 0x0F:
      return "#VALUE!";
    case 0x17:
      return "#REF!";
    case 0x1D:
      return "#NAME?";
    case 0x24:
      return "#NUM!";
    case 0x2A:
      return "#N/A";
    default:
      return "#ERR!";
  }
}

// Serves both BOOLERR records and cached formula results. The flag decides how the byte is read: 0
// is FALSE as a boolean but #NULL! as an error.
std::string boolErrText(uint8_t value, uint8_t isError) {
  if (isError != 0) return errorText(value);
  return value != 0 ? "TRUE" : "FALSE";
}

Result<std::vector<std::string>> readSst(const BiffRecord& record, const Limits& limits) {
  BiffReader r(record.segments);
  r.U32();  // total references
  const uint32_t unique = r.U32();
  std::vector<std::string> strings;
  // Every string takes at least three bytes, which bounds what an inflated count can cost.
  uint64_t bytes = 0;
  for (auto seg : record.segments) bytes += seg.size();
  // Checked before reserve, which would otherwise allocate whatever count the file claims. A
  // record of 30 bytes may announce at most 30 / 3 + 1 = 11 strings.
  if (unique > limits.maxRecords || unique > bytes / 3 + 1)
    return Fail(CorruptError("xls: bad string table"));
  strings.reserve(unique);
  for (uint32_t i = 0; i < unique; ++i) {
    strings.push_back(r.UnicodeString(false));
    if (!r.ok()) return Fail(CorruptError("xls: string table truncated"));
  }
  return strings;
}

struct Workbook {
  std::vector<std::string> sst;
  std::vector<NumberKind> xfs;  // number kind of each cell format, by index
  bool date1904 = false;

  // An index beyond the format table is tolerated: the value is then shown as a plain number.
  std::string number(double value, uint16_t xf) const {
    return xf < xfs.size() ? FormatSerial(value, xfs[xf], date1904) : FormatNumber(value);
  }
};

// The cells of one worksheet, whose BOF record is at `offset`.
Result<std::vector<SheetCell>> readSheet(std::string_view stream, uint32_t offset,
                                         const Workbook& book, const Limits& limits,
                                         uint64_t& counter) {
  const auto& sst = book.sst;
  std::vector<SheetCell> cells;
  uint64_t textBytes = 0;
  BiffRecords records(stream, offset, limits, counter);
  BiffRecord rec;
  auto more = records.Next(rec);
  if (!more) return Fail(more.error());
  // This BOF is consumed here, which is why the nesting depth below starts at 1 and the sheet's
  // own EOF brings it to 0.
  if (!*more || rec.type != kBof) return Fail(CorruptError("xls: sheet does not start with BOF"));
  int depth = 1;  // embedded chart substreams nest BOF..EOF inside a sheet
  constexpr size_t kNone = SIZE_MAX;
  size_t pendingString = kNone;  // a formula whose string result follows in a STRING record
  while (depth > 0) {
    more = records.Next(rec);
    if (!more) return Fail(more.error());
    if (!*more) break;  // a missing EOF ends the sheet
    if (rec.type == kBof) {
      ++depth;
      continue;
    }
    if (rec.type == kEof) {
      --depth;
      continue;
    }
    // Cells of a nested substream belong to the chart, so they must not land in the sheet's grid.
    if (depth > 1) continue;
    BiffReader r(rec.segments);
    // Blank results are dropped here, so they take no room in the cell list; the byte count feeds
    // the output limit checked at the bottom of the loop.
    auto add = [&](uint32_t row, uint32_t col, std::string text) {
      if (text.empty()) return;
      textBytes += text.size();
      cells.push_back({row, col, std::move(text)});
    };
    switch (rec.type) {
      case kLabelSst: {
        // Declarators in one declaration are evaluated left to right, so the reads follow the
        // field order of the record. The same holds for the other cases.
        const uint16_t row = r.U16(), col = r.U16();
        // Skips the cell format index, which has no bearing on text.
        r.U16();
        const uint32_t index = r.U32();
        if (!r.ok()) return Fail(CorruptError("xls: short LABELSST"));
        if (index >= sst.size())
          return Fail(CorruptError(fmt::format("xls: string {} out of range", index)));
        add(row, col, sst[index]);
        break;
      }
      case kLabel: {
        const uint16_t row = r.U16(), col = r.U16();
        r.U16();
        std::string text = r.UnicodeString(false);
        if (!r.ok()) return Fail(CorruptError("xls: short LABEL"));
        add(row, col, std::move(text));
        break;
      }
      case kNumber: {
        const uint16_t row = r.U16(), col = r.U16(), xf = r.U16();
        const uint32_t lo = r.U32(), hi = r.U32();
        if (!r.ok()) return Fail(CorruptError("xls: short NUMBER"));
        const uint64_t bits = (static_cast<uint64_t>(hi) << 32) | lo;
        double value;
        std::memcpy(&value, &bits, sizeof value);
        add(row, col, book.number(value, xf));
        break;
      }
      case kRk: {
        const uint16_t row = r.U16(), col = r.U16(), xf = r.U16();
        const uint32_t rk = r.U32();
        if (!r.ok()) return Fail(CorruptError("xls: short RK"));
        add(row, col, book.number(rkValue(rk), xf));
        break;
      }
      case kMulRk: {
        const std::string_view data = rec.segments.front();
        // The payload is row, first column, six bytes per cell (format index, then RK value) and
        // last column, hence 6 + 6n bytes.
        if (data.size() < 6 || (data.size() - 6) % 6 != 0)
          return Fail(CorruptError("xls: bad MULRK"));
        const uint16_t row = LoadU16(data.data());
        const uint16_t first = LoadU16(data.data() + 2);
        // The bound leaves out the trailing last-column field. With 24 bytes the limit is 22: the
        // entry for i = 2 ends at exactly 22 and i = 3 would end at 28, so three cells are read.
        for (size_t i = 0; 4 + 6 * i + 6 <= data.size() - 2; ++i) {
          const char* entry = data.data() + 4 + 6 * i;
          add(row, first + static_cast<uint32_t>(i),
              book.number(rkValue(LoadU32(entry + 2)), LoadU16(entry)));
        }
        break;
      }
      case kBoolErr: {
        const uint16_t row = r.U16(), col = r.U16();
        r.U16();
        const uint8_t value = r.U8(), isError = r.U8();
        if (!r.ok()) return Fail(CorruptError("xls: short BOOLERR"));
        add(row, col, boolErrText(value, isError));
        break;
      }
      case kFormula: {
        const uint16_t row = r.U16(), col = r.U16(), xf = r.U16();
        uint8_t result[8];
        for (auto& b : result) b = r.U8();
        if (!r.ok()) return Fail(CorruptError("xls: short FORMULA"));
        // Two FF bytes at the top would make the double a NaN, so they mark a result that is not a
        // number. Byte 0 then gives its type and byte 2 the boolean or error code; types other
        // than 0, 1 and 2 add no cell.
        if (result[6] == 0xFF && result[7] == 0xFF) {
          if (result[0] == 0) {
            // Pushed directly because add would drop the empty text. The slot is remembered by
            // index, since later growth of the vector would invalidate a pointer.
            cells.push_back({row, col, std::string()});
            pendingString = cells.size() - 1;
          } else if (result[0] == 1 || result[0] == 2) {
            add(row, col, boolErrText(result[2], result[0] == 2));
          }
        } else {
          double value;
          std::memcpy(&value, result, sizeof value);
          add(row, col, book.number(value, xf));
        }
        continue;  // keeps the pending string for the STRING record next
      }
      case kString: {
        std::string text = r.UnicodeString(false);
        if (!r.ok()) return Fail(CorruptError("xls: short STRING"));
        textBytes += text.size();
        // kNone is larger than any size, so a STRING record with no formula waiting for it is
        // ignored.
        if (pendingString < cells.size()) cells[pendingString].text = std::move(text);
        break;
      }
      default:
        break;
    }
    pendingString = kNone;
    // Many cells can show one shared string; the copies count, not the string.
    if (textBytes > limits.maxOutputBytes) return Fail(LimitError("text longer than the limit"));
  }
  return cells;
}

}  // namespace

Result<std::string> ExtractXls(const CompoundFile& cf, const Limits& limits) {
  auto stream = cf.ReadStream("Workbook");
  if (!stream) return Fail(stream.error());
  uint64_t counter = 0;
  BiffRecords records(*stream, 0, limits, counter);
  BiffRecord rec;
  auto more = records.Next(rec);
  if (!more) return Fail(more.error());
  if (!*more || rec.type != kBof || rec.segments.front().size() < 4) {
    return Fail(CorruptError("xls: workbook does not start with BOF"));
  }
  if (LoadU16(rec.segments.front().data()) != kBiff8)
    return Fail(UnsupportedError("Excel 95 or older workbook"));

  std::vector<SheetEntry> sheets;
  Workbook book;
  std::vector<std::pair<uint16_t, std::string>> formats;
  std::vector<uint16_t> xfFormats;
  for (;;) {
    more = records.Next(rec);
    if (!more) return Fail(more.error());
    if (!*more || rec.type == kEof) break;
    // The records after FILEPASS are encrypted, so reading stops before they are parsed as plain
    // data.
    if (rec.type == kFilePass) return Fail(ErrEncrypted);
    if (rec.type == kBoundSheet) {
      BiffReader r(rec.segments);
      SheetEntry sheet;
      sheet.offset = r.U32();
      r.U8();  // visibility: hidden sheets are read too
      sheet.type = r.U8();
      // BIFF8 stores a sheet name with a one-byte length, unlike the other strings read here,
      // hence the different argument.
      sheet.name = r.UnicodeString(true);
      if (!r.ok()) return Fail(CorruptError("xls: bad BOUNDSHEET"));
      sheets.push_back(std::move(sheet));
    } else if (rec.type == kSst) {
      auto strings = readSst(rec, limits);
      if (!strings) return Fail(strings.error());
      book.sst = std::move(*strings);
    } else if (rec.type == kFormat) {
      BiffReader r(rec.segments);
      const uint16_t id = r.U16();
      std::string code = r.UnicodeString(false);
      // An unreadable format is dropped rather than fatal, as it affects only how numbers look,
      // not which cells exist.
      if (r.ok()) formats.emplace_back(id, std::move(code));
    } else if (rec.type == kXf && rec.segments.front().size() >= 4) {
      xfFormats.push_back(LoadU16(rec.segments.front().data() + 2));
    } else if (rec.type == kDateMode && rec.segments.front().size() >= 2) {
      book.date1904 = LoadU16(rec.segments.front().data()) != 0;
    }
  }
  // Resolved after the loop, so the order of FORMAT and XF records does not matter. If an id is
  // defined twice the last definition wins; an id without a FORMAT record is classified with an
  // empty code.
  for (const uint16_t id : xfFormats) {
    std::string_view code;
    for (const auto& [formatId, formatCode] : formats) {
      if (formatId == id) code = formatCode;
    }
    book.xfs.push_back(ClassifyNumberFormat(id, code));
  }

  TextWriter out(limits.maxOutputBytes);
  for (const auto& sheet : sheets) {
    if (sheet.type != kWorksheet) continue;
    // Tested before each worksheet so that no further sheet is parsed once the output is full.
    if (out.full()) return Fail(LimitError("text longer than the limit"));
    auto cells = readSheet(*stream, sheet.offset, book, limits, counter);
    if (!cells) return Fail(cells.error());
    WriteSheet(out, sheet.name, std::move(*cells));
  }
  return out.Finish();
}

}  // namespace hamlo::oxide
