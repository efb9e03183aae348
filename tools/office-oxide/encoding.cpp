/*
 * Decodes UTF-16LE into UTF-8 and Windows-1252 bytes into code points. Code units go through
 * Utf16Decoder, which holds a high surrogate until its partner arrives; what it emits passes
 * AppendCodePoint, where surrogates and values past 0x10FFFF are replaced. SanitizeUtf8 instead
 * repairs text that is meant to be UTF-8 already.
 */
#include "encoding.h"

#include "bytes.h"
#include "util/utf8.h"

namespace hamlo::oxide {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// 0x80..0x9F of Windows-1252; the rest of the page is Latin-1. Unassigned bytes keep their
// C1 value, which the text writer drops as a control character.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

void AppendCodePoint(std::string& out, uint32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  AppendUTF8(out, cp);
}

void Utf16Decoder::Put(std::string& out, uint16_t unit) {
  if (high_ != 0) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      AppendCodePoint(out,
                      0x10000 + ((static_cast<uint32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    // The unit that broke the pair is not consumed: it goes on to the test below, since it may
    // itself be a high surrogate opening a new pair.
    AppendCodePoint(out, kReplacement);
    high_ = 0;
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_ = unit;
  } else {
    AppendCodePoint(out, unit);  // a lone low surrogate becomes U+FFFD here
  }
}

void Utf16Decoder::Finish(std::string& out) {
  if (high_ != 0) AppendCodePoint(out, kReplacement);
  high_ = 0;
}

void AppendUtf16Le(std::string& out, std::string_view bytes) {
  Utf16Decoder decoder;
  // Comparing i + 1 with size() avoids size() - 1, which would wrap around on empty input.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) decoder.Put(out, LoadU16(bytes.data() + i));
  decoder.Finish(out);
}

uint32_t Cp1252ToUnicode(uint8_t byte) {
  if (byte >= 0x80 && byte < 0xA0) return kCp1252High[byte - 0x80];
  return byte;
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const UTF8Char c = DecodeUTF8(text, i, InvalidUTF8::kByte);
    if (c.valid()) {
      out.append(text.substr(i, c.length));
    } else {
      AppendCodePoint(out, kReplacement);
    }
    i += c.length;
  }
  return out;
}

}  // namespace hamlo::oxide
