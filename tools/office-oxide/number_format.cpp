#include "number_format.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "sheet_grid.h"

namespace hamlo::oxide {
namespace {

// Days since 1970-01-01 → civil date (Howard Hinnant's algorithm).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

NumberKind ClassifyNumberFormat(int id, std::string_view code) {
  // Built-in formats: 14-17 and 22 dates, 18-21 and 45-47 times, 27-36 and 50-58 the dates of
  // East Asian locales.
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
      (id >= 50 && id <= 58)) {
    return NumberKind::kDate;
  }
  if ((id >= 18 && id <= 21) || (id >= 32 && id <= 33) || (id >= 45 && id <= 47))
    return NumberKind::kTime;
  if (id == 22) return NumberKind::kDateTime;
  if (id < 164 && code.empty()) return NumberKind::kNumber;
  bool date = false, time = false, month = false;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {  // literal text
      const size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;                  // the next character is literal or padding
    } else if (c == '[') {  // colours, conditions and locales, except elapsed time [h] [mm] [ss]
      const size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 's' ||
                              inside[0] == 'S' || inside[0] == 'm' || inside[0] == 'M')) {
        time = true;
      }
      i = close;
    } else if (c == ';') {
      break;  // the first section decides
    } else {
      switch (c | 0x20) {
        case 'y':
        case 'd':
          date = true;
          break;
        case 'h':
        case 's':
          time = true;
          break;
        case 'm':
          month = true;
          break;
        default:
          break;
      }
    }
  }
  if (month && !time) date = true;  // "m" is a month unless hours or seconds are around
  if (date && time) return NumberKind::kDateTime;
  if (date) return NumberKind::kDate;
  if (time) return NumberKind::kTime;
  return NumberKind::kNumber;
}

std::string FormatSerial(double serial, NumberKind kind, bool date1904) {
  if (kind == NumberKind::kNumber || !std::isfinite(serial) || serial < 0 || serial > 2958466) {
    return FormatNumber(serial);  // out of the range of dates (after 9999-12-31)
  }
  // Round to the second first, so 0.99999999 becomes the next day rather than 23:59:60.
  const auto seconds = static_cast<int64_t>(std::llround(serial * 86400.0));
  int64_t days = seconds / 86400;
  const int64_t inDay = seconds % 86400;
  int64_t y;
  unsigned m, d;
  if (date1904) {
    civilFromDays(days - 24107, y, m, d);  // 1904-01-01 is day 24107 before 1970
  } else if (days == 60) {
    y = 1900, m = 2, d = 29;  // the day that does not exist, kept for compatibility
  } else {
    if (days < 60) ++days;  // serials before the phantom leap day count from 1899-12-31
    civilFromDays(days - 25569, y, m, d);
  }
  const std::string date = fmt::format("{:04}-{:02}-{:02}", y, m, d);
  const std::string time =
      fmt::format("{:02}:{:02}:{:02}", inDay / 3600, inDay / 60 % 60, inDay % 60);
  switch (kind) {
    case NumberKind::kDate:
      return date;
    case NumberKind::kTime:
      return time;
    default:
      return date + " " + time;
  }
}

}  // namespace hamlo::oxide
