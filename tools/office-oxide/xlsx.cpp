/*
 * Follows the workbook part's relationships to the shared strings, the styles and the worksheets,
 * and turns each sheet into a list of positioned cells for WriteSheet. Strings and styles are
 * loaded first because cells refer to both by index. A missing string or style part is tolerated,
 * while a listed worksheet without its part is an error. Parsed XML is used through views and node
 * handles, so each document has to stay alive while its nodes are being read.
 */
#include "xlsx.h"

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "errors.h"
#include "number_format.h"
#include "opc.h"
#include "sheet_grid.h"
#include "text_writer.h"

namespace hamlo::oxide {
namespace {

// Text of a string item (<si> or <is>): its runs in order, phonetic guides left out.
void appendStringItem(const pugi::xml_node& node, std::string& out, uint32_t depth,
                      uint32_t maxDepth) {
  // Nesting beyond the limit is cut off silently instead of failing, which keeps the recursion
  // bounded for deeply nested files.
  if (depth > maxDepth) return;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = LocalName(child);
    if (name == "t") {
      out += child.text().get();
    } else if (name != "rPh" && name != "phoneticPr" && name != "rPr") {
      // Other elements are containers such as rich text runs, so the walk goes into them: runs
      // holding ab and cd give abcd.
      appendStringItem(child, out, depth + 1, maxDepth);
    }
  }
}

Result<std::vector<std::string>> readSharedStrings(ZipArchive& zip, const std::string& partName,
                                                   const Limits& limits) {
  std::vector<std::string> strings;
  auto part = ReadXmlPart(zip, partName);
  if (!part) return Fail(part.error());
  for (pugi::xml_node si : (*part)->doc.document_element().children()) {
    if (!IsElement(si, "si")) continue;
    if (strings.size() >= limits.maxRecords)
      return Fail(LimitError("xlsx: too many shared strings"));
    std::string text;
    appendStringItem(si, text, 0, limits.maxDepth);
    // Empty items are kept too, because a cell names its string by position and a gap would shift
    // all later ones.
    strings.push_back(std::move(text));
  }
  return strings;
}

// The number kind of each cell format (cellXfs), by index.
Result<std::vector<NumberKind>> readStyles(ZipArchive& zip, const std::string& partName,
                                           const Limits& limits) {
  std::vector<NumberKind> kinds;
  auto part = ReadXmlPart(zip, partName);
  if (!part) return Fail(part.error());
  const pugi::xml_node root = (*part)->doc.document_element();
  std::vector<std::pair<int, std::string>> custom;
  for (pugi::xml_node fmt : Child(root, "numFmts").children()) {
    if (IsElement(fmt, "numFmt"))
      custom.emplace_back(fmt.attribute("numFmtId").as_int(), fmt.attribute("formatCode").value());
  }
  // Only cellXfs is read, since that is the list a cell's style attribute indexes.
  for (pugi::xml_node xf : Child(root, "cellXfs").children()) {
    if (!IsElement(xf, "xf")) continue;
    if (kinds.size() >= limits.maxRecords) return Fail(LimitError("xlsx: too many cell formats"));
    // A missing numFmtId reads as 0, the General format.
    const int id = xf.attribute("numFmtId").as_int();
    std::string_view code;
    // The last definition of an id wins; an id without one is classified with an empty code.
    for (const auto& [customId, customCode] : custom) {
      if (customId == id) code = customCode;
    }
    kinds.push_back(ClassifyNumberFormat(id, code));
  }
  return kinds;
}

// "BC12" → column 54, row 11 (both from zero). False when the reference is not of that form.
bool parseCellReference(std::string_view ref, uint32_t& col, uint32_t& row) {
  size_t i = 0;
  uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Letters are digits from 1 to 26 with no zero, and setting bit 0x20 folds case. For BC: B
    // gives 2, then 2 * 26 + 3 = 55, which becomes column 54 once counted from zero.
    c = c * 26 + static_cast<uint64_t>((ref[i] | 0x20) - 'a' + 1);
    // Tested at each letter so that a long run of letters cannot overflow the accumulator.
    if (c > 1u << 20) return false;
    ++i;
  }
  uint64_t r = 0;
  const auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), r);
  // Refuses references without letters (12), without digits (BC), with trailing characters (BC12x)
  // or with row 0. The outputs are written only after all checks pass.
  if (i == 0 || ec != std::errc() || end != ref.data() + ref.size() || r == 0 || r > 1u << 24)
    return false;
  col = static_cast<uint32_t>(c - 1);
  row = static_cast<uint32_t>(r - 1);
  return true;
}

// Text that is not a number from start to end, such as 12abc, is returned unchanged instead of
// failing.
std::string numberText(std::string_view raw) {
  double value = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::string(raw);
  return FormatNumber(value);
}

struct Workbook {
  std::vector<std::string> shared;
  std::vector<NumberKind> styles;
  bool date1904 = false;
};

// Renders one cell according to its type attribute. A cell with no type, or one not handled here,
// is taken as a number, and its style then decides whether it is shown as a serial value. The
// result is a copy, so it outlives the sheet's document.
Result<std::string> cellValue(const pugi::xml_node& c, const Workbook& book, const Limits& limits) {
  const auto& shared = book.shared;
  const std::string_view type = c.attribute("t").value();
  const std::string_view value = Child(c, "v").text().get();
  if (type == "s") {
    size_t index = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
    // With three shared strings, indexes 0 to 2 are accepted and 3 fails the whole extraction,
    // rather than leaving a silent gap in the text.
    if (ec != std::errc() || end != value.data() + value.size() || index >= shared.size()) {
      return Fail(CorruptError(fmt::format("xlsx: shared string {} out of range", value)));
    }
    return shared[index];
  }
  if (type == "inlineStr") {
    std::string text;
    appendStringItem(Child(c, "is"), text, 0, limits.maxDepth);
    return text;
  }
  if (type == "b") return std::string(value == "1" ? "TRUE" : value.empty() ? "" : "FALSE");
  if (type == "str" || type == "e" || type == "d") return std::string(value);
  if (value.empty()) return std::string();
  // A missing style attribute reads as 0, which selects the first cell format.
  const size_t style = c.attribute("s").as_uint();
  // A style index beyond the table, or a value that does not parse in full, falls through to
  // numberText.
  if (style < book.styles.size() && book.styles[style] != NumberKind::kNumber) {
    double serial = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), serial);
    if (ec == std::errc() && end == value.data() + value.size()) {
      return FormatSerial(serial, book.styles[style], book.date1904);
    }
  }
  return numberText(value);
}

Status readSheet(ZipArchive& zip, const std::string& partName, const Workbook& book,
                 const Limits& limits, std::vector<SheetCell>& cells) {
  auto part = ReadXmlPart(zip, partName);
  if (!part) return Fail(part.error());
  const pugi::xml_node data = Child((*part)->doc.document_element(), "sheetData");
  uint64_t textBytes = 0;
  // Position attributes are optional, so rows and cells without one follow their predecessor.
  // After a row numbered 5 (index 4), nextRow is 5 and an unnumbered row becomes the sixth.
  uint32_t nextRow = 0;
  for (pugi::xml_node row : data.children()) {
    if (!IsElement(row, "row")) continue;
    uint32_t rowIndex = nextRow;
    if (const std::string_view r = row.attribute("r").value(); !r.empty()) {
      uint32_t parsed = 0;
      const auto [end, ec] = std::from_chars(r.data(), r.data() + r.size(), parsed);
      // A malformed or zero row number is ignored and the counted position stays in force.
      if (ec == std::errc() && end == r.data() + r.size() && parsed > 0) rowIndex = parsed - 1;
    }
    nextRow = rowIndex + 1;
    uint32_t nextCol = 0;
    for (pugi::xml_node c : row.children()) {
      if (!IsElement(c, "c")) continue;
      uint32_t col = nextCol, cellRow = rowIndex;
      if (const std::string_view ref = c.attribute("r").value(); !ref.empty()) {
        // A valid reference overrides both the counted column and the row element's number; an
        // invalid one falls back to them.
        if (!parseCellReference(ref, col, cellRow)) col = nextCol, cellRow = rowIndex;
      }
      // Advanced before blank cells are skipped, so a blank cell still takes up its column for the
      // unnumbered cells after it.
      nextCol = col + 1;
      auto text = cellValue(c, book, limits);
      if (!text) return Fail(text.error());
      if (text->empty()) continue;
      if (cells.size() >= limits.maxRecords) return Fail(LimitError("xlsx: too many cells"));
      // Many cells can show one shared string; the copies count, not the string.
      textBytes += text->size();
      if (textBytes > limits.maxOutputBytes) return Fail(LimitError("text longer than the limit"));
      cells.push_back({cellRow, col, std::move(*text)});
    }
  }
  return {};
}

}  // namespace

Result<std::string> ExtractXlsx(ZipArchive& zip, std::string_view workbookPart,
                                const Limits& limits) {
  auto rels = ReadRelationships(zip, workbookPart);
  if (!rels) return Fail(rels.error());
  Workbook book;
  if (const Relationship* rel = FindRelationship(*rels, "sharedStrings");
      rel != nullptr && zip.Has(rel->target)) {
    auto strings = readSharedStrings(zip, rel->target, limits);
    if (!strings) return Fail(strings.error());
    book.shared = std::move(*strings);
  }
  if (const Relationship* rel = FindRelationship(*rels, "styles");
      rel != nullptr && zip.Has(rel->target)) {
    auto styles = readStyles(zip, rel->target, limits);
    if (!styles) return Fail(styles.error());
    book.styles = std::move(*styles);
  }
  auto workbook = ReadXmlPart(zip, workbookPart);
  if (!workbook) return Fail(workbook.error());
  const pugi::xml_node root = (*workbook)->doc.document_element();
  const std::string_view date1904 = Child(root, "workbookPr").attribute("date1904").value();
  // Set before the first sheet is read, because cellValue passes it on for each serial value it
  // formats.
  book.date1904 = date1904 == "1" || date1904 == "true";

  TextWriter out(limits.maxOutputBytes);
  for (pugi::xml_node sheet : Child(root, "sheets").children()) {
    if (!IsElement(sheet, "sheet")) continue;
    // The relationship id leads to the sheet's part, while the order of the sheet elements sets
    // the order of the output.
    const Relationship* rel = FindRelationshipById(*rels, AttributeValue(sheet, "id", true));
    // Chart sheets and dialog sheets hold no cells.
    if (rel == nullptr || rel->type != "worksheet") continue;
    if (out.full()) return Fail(LimitError("text longer than the limit"));
    if (!zip.Has(rel->target))
      return Fail(CorruptError(fmt::format("xlsx: no part {}", rel->target)));
    std::vector<SheetCell> cells;
    if (auto status = readSheet(zip, rel->target, book, limits, cells); !status)
      return Fail(status.error());
    WriteSheet(out, sheet.attribute("name").value(), std::move(cells));
  }
  return out.Finish();
}

}  // namespace hamlo::oxide
