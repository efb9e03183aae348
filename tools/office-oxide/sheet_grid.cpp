/*
 * Lays cells out as tab-separated lines and renders numbers as text. WriteSheet sorts by row and
 * column first, so a single pass can group rows, skip overwritten duplicates and turn missing
 * columns into tabs.
 */
#include "sheet_grid.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace hamlo::oxide {
namespace {

// Wider gaps than a sheet can have (16,384 columns) are closed up rather than padded.
constexpr uint32_t kMaxColumnGap = 16384;

std::string cellText(std::string_view text) {
  std::string clean(text);
  for (char& c : clean) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return clean;
}

}  // namespace

void WriteSheet(TextWriter& out, std::string_view name, std::vector<SheetCell> cells) {
  out.Section();
  out.Text(cellText(name));
  out.EndParagraph();
  // Must be stable: duplicates have to stay in input order for the loop below to keep the last.
  std::stable_sort(cells.begin(), cells.end(), [](const SheetCell& a, const SheetCell& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  });
  size_t i = 0;
  while (i < cells.size()) {
    const uint32_t row = cells[i].row;
    std::string line;
    uint32_t nextCol = 0;
    for (; i < cells.size() && cells[i].row == row; ++i) {
      // A duplicate position keeps the last cell written there.
      if (i + 1 < cells.size() && cells[i + 1].row == row && cells[i + 1].col == cells[i].col)
        continue;
      // The inner min stops the unsigned subtraction from wrapping. After column 0, a cell in
      // column 2 has a gap of 1 and gets two tabs: the separator and the empty field.
      const uint32_t gap = std::min(cells[i].col - std::min(cells[i].col, nextCol), kMaxColumnGap);
      if (nextCol > 0) line += '\t';
      line.append(gap, '\t');
      line += cellText(cells[i].text);
      nextCol = cells[i].col + 1;
    }
    out.Text(line);
    out.EndParagraph();
  }
}

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "#NUM!";
  if (std::isinf(value)) return value > 0 ? "#NUM!" : "-#NUM!";
  // Also catches -0.0, which would print as "-0".
  if (value == 0) return "0";
  std::string text = fmt::format("{:.15G}", value);
  return text;
}

}  // namespace hamlo::oxide
