/*
 * Checks the sheet layout, the classification of number formats and the rendering of serial dates
 * against tables of expected results.
 */
#include "sheet_grid.h"

#include <gtest/gtest.h>

#include "number_format.h"

namespace hamlo::oxide {
namespace {

// The later of the two cells at row 0, column 0 wins, and row 1 opens with a tab for its empty
// first column. The sum 0.1 + 0.2 is slightly above 0.3 as a double; 15 digits round that away.
TEST(SheetGrid, RowsColumnsAndNumbers) {
  TextWriter w;
  WriteSheet(
      w, "表\t1",
      {{2, 0, "late"}, {0, 2, "C1"}, {0, 0, "A1"}, {0, 0, "A1 again"}, {1, 1, "line\nbreak"}});
  EXPECT_EQ(w.Take(), "表 1\nA1 again\t\tC1\n\tline break\nlate\n");
  struct Case {
    double value;
    const char* want;
  } cases[] = {
      {3, "3"},   {-2.5, "-2.5"}, {0.1 + 0.2, "0.3"}, {1e20, "1E+20"}, {1234567.891, "1234567.891"},
      {-0.0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.want) << c.value;
}

// Rows with an empty code go by the id, the rest by the code. An m is a month beside y or d but
// minutes beside h or s, and letters in quotes, in brackets such as [Red] or after a backslash
// must not count as date parts.
TEST(NumberFormat, DatesAndTimesByFormat) {
  struct Case {
    int id;
    const char* code;
    NumberKind want;
  } cases[] = {
      {0, "", NumberKind::kNumber},
      {14, "", NumberKind::kDate},
      {20, "", NumberKind::kTime},
      {22, "", NumberKind::kDateTime},
      {31, "", NumberKind::kDate},
      {164, "#,##0.00", NumberKind::kNumber},
      {164, "0.00E+00", NumberKind::kNumber},
      {164, "yyyy/mm/dd", NumberKind::kDate},
      {164, "mm:ss", NumberKind::kTime},
      {164, "[h]:mm", NumberKind::kTime},
      {164, "d-mmm-yy h:mm", NumberKind::kDateTime},
      {164, "[Red]\"days\"0", NumberKind::kNumber},
      {164, "[$-804]yyyy\"年\"m\"月\"d\"日\"", NumberKind::kDate},
      {164, "0\\d", NumberKind::kNumber},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyNumberFormat(c.id, c.code), c.want) << c.id << " " << c.code;
}

// The 1900 system counts a 29 February 1900 that did not exist, so 60 must give that day and 61
// the first of March. A fraction is part of a day: .75 is 18:00, and 0.999999999 rounds up to the
// next midnight. Negative and huge serials come out as plain numbers.
TEST(NumberFormat, SerialDays) {
  struct Case {
    double serial;
    NumberKind kind;
    bool date1904;
    const char* want;
  } cases[] = {
      {45352, NumberKind::kDate, false, "2024-03-01"},
      {45352.75, NumberKind::kDateTime, false, "2024-03-01 18:00:00"},
      {0.999999999, NumberKind::kDateTime, false, "1900-01-01 00:00:00"},
      {1, NumberKind::kDate, false, "1900-01-01"},
      {60, NumberKind::kDate, false, "1900-02-29"},
      {61, NumberKind::kDate, false, "1900-03-01"},
      {0, NumberKind::kDate, true, "1904-01-01"},
      {0.5, NumberKind::kTime, false, "12:00:00"},
      {-1, NumberKind::kDate, false, "-1"},
      {1e300, NumberKind::kDate, false, "1E+300"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatSerial(c.serial, c.kind, c.date1904), c.want) << c.serial;
}

}  // namespace
}  // namespace hamlo::oxide
