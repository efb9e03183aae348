// util/utf8.h
//
// Reading UTF-8 one character at a time. Text reaches the program from pastes, files and other
// programs, so the decoder takes any bytes: an invalid sequence is one character that is no code
// point, and the caller says how much of it that character spans (every caller keeps the bytes
// it did not understand, so how they are grouped decides what they count as).
//
// Thread-safety: no state; any number of threads may call it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/utf8.h>

namespace hamlo {

// How much of an invalid sequence one character spans.
enum class InvalidUTF8 {
  // One byte: every byte of a broken sequence stands alone, as Go's range loop has it.
  kByte,
  // The longest start of the sequence that a valid character could have begun with (Unicode's
  // "maximal subpart", what ICU and the browsers' decoders replace with one U+FFFD).
  kMaximalSubpart,
};

struct UTF8Char {
  int32_t code = -1;  // the code point; negative for an invalid sequence
  size_t length = 1;  // in bytes, at least 1

  bool valid() const { return code >= 0; }
};

// The character that begins at text[pos] (pos < text.size()). Inline: the segmenter and the
// tokenizer call it for every character of every text they index.
inline UTF8Char DecodeUTF8(std::string_view text, size_t pos, InvalidUTF8 invalid) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1};
  // A character takes at most four bytes: a window of them keeps ICU's int32_t offsets small
  // however long the text.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + pos);
  const auto size = static_cast<int32_t>(std::min<size_t>(text.size() - pos, 4));
  int32_t next = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, next, size, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's own macro
  if (c < 0 && invalid == InvalidUTF8::kByte) return {-1, 1};
  return {c < 0 ? -1 : c, static_cast<size_t>(next)};
}

// Whether the byte continues a character rather than begins one.
inline bool IsUTF8Continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The byte length of the first `n` characters of `text`, all of it when it has fewer; an invalid
// sequence counts as one character (its maximal subpart).
inline size_t UTF8PrefixLength(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t count = 0; pos < text.size() && count < n; ++count) {
    pos += DecodeUTF8(text, pos, InvalidUTF8::kMaximalSubpart).length;
  }
  return pos;
}

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF, not a surrogate).
inline void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace hamlo
