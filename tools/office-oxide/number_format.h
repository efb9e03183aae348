// office-oxide/number_format.h
//
// Spreadsheets keep dates and times as serial day numbers and show them through the cell's
// number format. To make them readable and searchable, a cell whose format is a date or time
// format is written in one fixed form ("2024-03-01", "18:00:00", "2024-03-01 18:00:00")
// rather than imitating the format; every other number keeps the General form.
#pragma once

#include <string>
#include <string_view>

namespace hamlo::oxide {

enum class NumberKind { kNumber, kDate, kTime, kDateTime };

// `id` is the format's number (built-in formats have fixed meanings), `code` the format text
// for custom formats ("" when there is none).
NumberKind ClassifyNumberFormat(int id, std::string_view code);

// `serial` in the workbook's date system: days since 1899-12-30 (with the 1900 leap-year
// quirk of serials before March 1900), or since 1904-01-01 when `date1904`.
std::string FormatSerial(double serial, NumberKind kind, bool date1904);

}  // namespace hamlo::oxide
