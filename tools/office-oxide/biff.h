// office-oxide/biff.h
//
// Records of an Excel 97-2003 workbook stream (BIFF8). A record longer than 8,224 bytes goes on
// in CONTINUE records; BiffRecords hands out a record together with its continuations, and
// BiffReader reads across them, including the rule that a string's characters resume in a
// continuation with a fresh byte saying whether they are 8- or 16-bit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "read_limits.h"
#include "util/error.h"

namespace hamlo::oxide {

struct BiffRecord {
  uint16_t type = 0;
  size_t offset = 0;                       // of the record header in the stream
  std::vector<std::string_view> segments;  // the record's data, then each continuation's
};

class BiffRecords {
 public:
  BiffRecords(std::string_view stream, size_t offset, const Limits& limits, uint64_t& counter);

  // The next record, or nothing at the end of the stream. Fails on a record running past the
  // end of the stream and when the shared record counter passes the limit.
  Result<bool> Next(BiffRecord& record);

 private:
  std::string_view stream_;
  size_t pos_;
  const Limits& limits_;
  uint64_t& counter_;
};

class BiffReader {
 public:
  explicit BiffReader(const std::vector<std::string_view>& segments)
      : segments_(segments), ok_(!segments.empty()) {}

  bool ok() const { return ok_; }
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  void Skip(uint64_t n);
  // `count` characters, 16-bit when `wide`, as UTF-8.
  std::string Chars(uint32_t count, bool wide);
  // An XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count), rich-text runs
  // and phonetic data skipped.
  std::string UnicodeString(bool shortCount);

 private:
  bool nextSegment();

  const std::vector<std::string_view>& segments_;
  size_t segment_ = 0;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace hamlo::oxide
