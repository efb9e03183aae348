/*
 * Appends values to a caller's string as JSON without clearing what is already there. Text is
 * scanned once, and stretches that need no change are copied in one piece. An item goes through
 * AppendJSONRecord, which calls back into these overloads for each member's name and value.
 */
#include "types/json_text.h"

#include <cmath>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "util/utf8.h"

namespace hamlo::types {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The escapes JSON has a short form for; other control characters are written as \u00XX.
constexpr std::pair<char, std::string_view> kShortEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\f', "\\f"},
    {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}};

void appendEscaped(std::string& out, char c) {
  for (const auto& [raw, escaped] : kShortEscapes) {
    if (raw == c) {
      out += escaped;
      return;
    }
  }
  fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned char>(c));
}

// DEL (0x7F) is not in the set, so it is copied as it is.
bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

// Throughout the loop, bytes before `plain` are already written and those from `plain` to `pos`
// are waiting to be copied.
void AppendJSON(std::string& out, std::string_view text) {
  out += '"';
  size_t plain = 0;  // where the run of bytes copied as they are begins
  for (size_t pos = 0; pos < text.size();) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80 && !needsEscape(c)) {
      ++pos;
      continue;
    }
    if (c >= 0x80) {
      const UTF8Char ch = DecodeUTF8(text, pos, InvalidUTF8::kMaximalSubpart);
      if (ch.valid()) {
        pos += ch.length;
        continue;
      }
      out.append(text.substr(plain, pos - plain));
      out += kReplacement;
      // An invalid sequence is skipped as a unit: E4 BD followed by a space advances two bytes and
      // leaves one U+FFFD.
      pos += ch.length;
    } else {
      out.append(text.substr(plain, pos - plain));
      appendEscaped(out, static_cast<char>(c));
      ++pos;
    }
    plain = pos;
  }
  out.append(text.substr(plain));
  out += '"';
}

void AppendJSON(std::string& out, int64_t number) {
  fmt::format_to(std::back_inserter(out), "{}", number);
}

void AppendJSON(std::string& out, double number) {
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  fmt::format_to(std::back_inserter(out), "{}", number);
}

void AppendJSON(std::string& out, const std::optional<std::vector<std::string>>& texts) {
  if (!texts) {
    out += "null";
    return;
  }
  out += '[';
  for (size_t i = 0; i < texts->size(); ++i) {
    if (i > 0) out += ',';
    AppendJSON(out, (*texts)[i]);
  }
  out += ']';
}

void AppendJSON(std::string& out, const Item& item) { AppendJSONRecord(out, item); }

}  // namespace hamlo::types
