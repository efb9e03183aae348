// office-oxide/sheet_grid.h
//
// The layout shared by .xlsx and .xls: a heading line with the sheet's name, then one line per
// row, cells in column order separated by tabs with an empty field for each skipped column.
// Line breaks and tabs inside a cell become spaces so a row stays one line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text_writer.h"

namespace hamlo::oxide {

struct SheetCell {
  uint32_t row = 0;
  uint32_t col = 0;
  std::string text;
};

// Cells may come in any order; a later cell at the same position wins.
void WriteSheet(TextWriter& out, std::string_view name, std::vector<SheetCell> cells);

// A number as a spreadsheet shows it in the General format: up to 15 significant digits,
// no trailing zeros ("3", "0.1", "1234567.891", "1E+20").
std::string FormatNumber(double value);

}  // namespace hamlo::oxide
