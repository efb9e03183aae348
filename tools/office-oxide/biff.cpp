/*
 * Walks workbook records as views into the stream and decodes fields from them without joining the
 * pieces. Next groups a record with its continuations into segments; a reader then tracks a
 * segment index and a position in that segment, and its integers, skips and strings all advance
 * the same pair. Running out of segments clears ok_, after which numbers read as 0 and strings
 * stop, so a caller can read several fields and check ok() once.
 */
#include "biff.h"

#include "bytes.h"
#include "encoding.h"
#include "errors.h"

namespace hamlo::oxide {
namespace {

constexpr uint16_t kContinue = 0x003C;

}  // namespace

// The limits and the counter are kept by reference, so both must outlive this object.
BiffRecords::BiffRecords(std::string_view stream, size_t offset, const Limits& limits,
                         uint64_t& counter)
    : stream_(stream), pos_(offset), limits_(limits), counter_(counter) {}

Result<bool> BiffRecords::Next(BiffRecord& record) {
  record.segments.clear();
  bool first = true;
  while (pos_ + 4 <= stream_.size()) {
    const uint16_t type = LoadU16(stream_.data() + pos_);
    const uint16_t length = LoadU16(stream_.data() + pos_ + 2);
    // Leaving before pos_ moves keeps this header for the next call.
    if (!first && type != kContinue) break;
    if (pos_ + 4 + length > stream_.size())
      return Fail(CorruptError("xls: record runs past the stream"));
    // Continuations count towards the limit too.
    if (++counter_ > limits_.maxRecords) return Fail(LimitError("xls: too many records"));
    if (first) record.type = type, record.offset = pos_;
    record.segments.push_back(stream_.substr(pos_ + 4, length));
    pos_ += 4 + length;
    first = false;
  }
  return !first;
}

bool BiffReader::nextSegment() {
  if (segment_ + 1 >= segments_.size()) return ok_ = false;
  ++segment_;
  pos_ = 0;
  return true;
}

uint8_t BiffReader::U8() {
  if (!ok_) return 0;
  while (pos_ >= segments_[segment_].size()) {
    if (!nextSegment()) return 0;
  }
  return static_cast<uint8_t>(segments_[segment_][pos_++]);
}

uint16_t BiffReader::U16() {
  // The low byte gets its own statement because C++ leaves the evaluation order of the operands of
  // | open.
  const uint16_t lo = U8();
  return static_cast<uint16_t>(lo | (U8() << 8));
}

uint32_t BiffReader::U32() {
  const uint32_t lo = U16();
  return lo | (static_cast<uint32_t>(U16()) << 16);
}

void BiffReader::Skip(uint64_t n) {
  while (ok_ && n > 0) {
    const size_t left = segments_[segment_].size() - pos_;
    if (left == 0) {
      nextSegment();
      continue;
    }
    const size_t step = static_cast<size_t>(std::min<uint64_t>(left, n));
    pos_ += step;
    n -= step;
  }
}

std::string BiffReader::Chars(uint32_t count, bool wide) {
  std::string out;
  Utf16Decoder decoder;
  while (ok_ && count > 0) {
    if (pos_ >= segments_[segment_].size()) {
      // An empty continuation fails, as it has no width byte to read.
      if (!nextSegment() || segments_[segment_].empty()) {
        ok_ = false;
        break;
      }
      wide = (segments_[segment_][pos_++] & 1) != 0;  // a continued string restates its width
      continue;
    }
    const std::string_view seg = segments_[segment_];
    if (wide) {
      if (pos_ + 2 > seg.size()) {
        ok_ = false;
        break;
      }
      decoder.Put(out, LoadU16(seg.data() + pos_));
      pos_ += 2;
    } else {
      decoder.Put(out, static_cast<uint8_t>(seg[pos_]));
      pos_ += 1;
    }
    --count;
  }
  decoder.Finish(out);
  return out;
}

std::string BiffReader::UnicodeString(bool shortCount) {
  const uint32_t count = shortCount ? U8() : U16();
  const uint8_t flags = U8();
  // Both sizes stand before the characters but their data follows them, so they are read now and
  // skipped later. Flags 0x0D, for instance, announce runs, extra data and 16-bit text.
  const uint16_t runs = (flags & 0x08) != 0 ? U16() : 0;
  const uint32_t extSize = (flags & 0x04) != 0 ? U32() : 0;
  std::string text = Chars(count, (flags & 0x01) != 0);
  Skip(4ull * runs);
  Skip(extSize);
  return text;
}

}  // namespace hamlo::oxide
