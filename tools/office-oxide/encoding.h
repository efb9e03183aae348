// office-oxide/encoding.h
//
// Character conversions for the binary formats, which keep text as UTF-16LE or as 8-bit
// "compressed" characters. Every function produces valid UTF-8: a lone surrogate becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hamlo::oxide {

void AppendCodePoint(std::string& out, uint32_t cp);

// `bytes` holds UTF-16LE code units; an odd trailing byte is ignored.
void AppendUtf16Le(std::string& out, std::string_view bytes);

// Windows-1252, the code page of Word's compressed pieces.
uint32_t Cp1252ToUnicode(uint8_t byte);

// Replaces every invalid UTF-8 sequence with U+FFFD, so the output is always valid UTF-8 even
// when a package's XML carried invalid bytes.
std::string SanitizeUtf8(std::string_view text);

// Joins UTF-16 code units one at a time into UTF-8, pairing surrogates across calls.
class Utf16Decoder {
 public:
  void Put(std::string& out, uint16_t unit);
  // Flushes a pending high surrogate as U+FFFD.
  void Finish(std::string& out);

 private:
  uint16_t high_ = 0;
};

}  // namespace hamlo::oxide
