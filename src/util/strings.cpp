/*
 * Works on UTF-8 text that may hold broken bytes: it trims, lower-cases, quotes and repairs texts
 * and turns arbitrary names into file names. ToLower, Quote and ToValidUTF8 decode at a byte
 * position, act on the character or the bad byte found there, and move on by the decoded length.
 * For file names, FileNameForPage repairs the bytes, takes the last path element, drops control
 * characters and hands the rest to PortableFileName, a second time if it had to cut.
 */
#include "util/strings.h"

#include <algorithm>

#include <fmt/format.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/utf8.h"

namespace hamlo {
namespace {

// The ASCII space is itself a U_SPACE_SEPARATOR, so it has to be let through before the switch.
// U+3000 and U+00A0 do reach that case, and Quote escapes them.
bool isPrintable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void appendEscaped(std::string& out, UChar32 c) {
  switch (c) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (c < ' ' || c == 0x7f) {
    out += fmt::format("\\x{:02x}", c);
  } else if (c < 0x10000) {
    out += fmt::format("\\u{:04x}", c);
  } else {
    out += fmt::format("\\U{:08x}", c);
  }
}

}  // namespace

// The result is a view into the caller's buffer and must not outlive it.
std::string_view TrimSpace(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t start = 0;
  const int32_t size = static_cast<int32_t>(text.size());
  while (start < size) {
    const UTF8Char c = DecodeUTF8(text, static_cast<size_t>(start), InvalidUTF8::kMaximalSubpart);
    if (!c.valid() || !u_isUWhiteSpace(c.code)) break;
    start += static_cast<int32_t>(c.length);
  }
  int32_t end = size;
  while (end > start) {
    int32_t prev = end;
    UChar32 c;
    // U8_PREV steps prev back over one character, not below start. A broken sequence makes c
    // negative, which ends the trim with those bytes kept.
    U8_PREV(bytes, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  // Most text needs nothing beyond ASCII folding; ICU is asked only when a character outside
  // ASCII would change.
  bool needICU = false;
  for (size_t pos = 0; pos < out.size();) {
    const auto byte = static_cast<unsigned char>(out[pos]);
    if (byte < 0x80) {
      // Folding in place keeps the length, so pos means the same place in out and in text.
      if (byte >= 'A' && byte <= 'Z') out[pos] = static_cast<char>(byte + ('a' - 'A'));
      ++pos;
      continue;
    }
    const UTF8Char c = DecodeUTF8(text, pos, InvalidUTF8::kByte);
    if (c.valid() && u_hasBinaryProperty(c.code, UCHAR_CHANGES_WHEN_LOWERCASED)) {
      needICU = true;
      break;
    }
    pos += c.length;
  }
  if (!needICU) return out;

  // The partly folded copy is discarded: ICU starts again from the untouched text.
  out.clear();
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* csm = ucasemap_open("", 0, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Each maximal run of valid UTF-8 is mapped on its own; the bytes between runs pass unchanged.
  std::string buffer;
  auto lowerRun = [&](std::string_view run) {
    if (run.empty()) return;
    buffer.resize(run.size() * 3 + 16);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(csm, buffer.data(), static_cast<int32_t>(buffer.size()),
                                     run.data(), static_cast<int32_t>(run.size()), &err);
    // Lower-casing can lengthen a text: "İ" grows from two bytes to three. On overflow ICU returns
    // the length it needs, and the second call gets exactly that. The status for a result without
    // a terminating NUL is then only a warning, which U_FAILURE does not count.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      buffer.resize(static_cast<size_t>(n));
      err = U_ZERO_ERROR;
      n = ucasemap_utf8ToLower(csm, buffer.data(), static_cast<int32_t>(buffer.size()), run.data(),
                               static_cast<int32_t>(run.size()), &err);
    }
    if (U_FAILURE(err)) {
      out += run;
    } else {
      out.append(buffer.data(), static_cast<size_t>(n));
    }
  };
  size_t runStart = 0;
  for (size_t pos = 0; pos < text.size();) {
    const UTF8Char c = DecodeUTF8(text, pos, InvalidUTF8::kByte);
    if (!c.valid()) {
      lowerRun(text.substr(runStart, pos - runStart));
      out += text[pos];
      // The next run begins behind the bad byte. For "\xffÀ" the first run is empty, the byte is
      // copied, and "À" is mapped by the call after the loop.
      runStart = pos + c.length;
    }
    pos += c.length;
  }
  lowerRun(text.substr(runStart));
  ucasemap_close(csm);
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    const UTF8Char c = DecodeUTF8(text, pos, InvalidUTF8::kByte);
    if (!c.valid()) {
      out += fmt::format("\\x{:02x}", static_cast<uint8_t>(text[pos]));
    } else if (c.code == '"' || c.code == '\\') {
      out += '\\';
      out += static_cast<char>(c.code);
    } else if (isPrintable(c.code)) {
      out.append(text.substr(pos, c.length));
    } else {
      appendEscaped(out, c.code);
    }
    pos += c.length;
  }
  out += '"';
  return out;
}

std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const UTF8Char c = DecodeUTF8(text, pos, InvalidUTF8::kByte);
    if (!c.valid()) {
      // One bad byte becomes three, so the result may outgrow the reserved size.
      out += "\uFFFD";
    } else {
      out.append(text.substr(pos, c.length));
    }
    pos += c.length;
  }
  return out;
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string FileNameForPage(std::string_view name) {
  constexpr size_t kMaxNameBytes = 200;
  const std::string valid = ToValidUTF8(name);
  std::string out;
  for (char c : BaseName(valid)) {
    // This must happen before PortableFileName, which would turn control characters into "_"
    // instead: "a\nb\tc.txt" becomes "abc.txt".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
    out += c;
  }
  out = PortableFileName(out);
  if (out.size() > kMaxNameBytes) {
    const size_t dot = out.rfind('.');
    // The 16 bytes include the dot; a longer tail is not treated as an extension and is cut like
    // the rest. For 300 times "x" and ".pdf", ext takes 4 bytes and keep starts at 196.
    std::string ext = dot != std::string::npos && out.size() - dot <= 16 ? out.substr(dot) : "";
    size_t keep = kMaxNameBytes - ext.size();
    while (keep > 0 && IsUTF8Continuation(out[keep])) --keep;
    // Cutting can leave a dot or a space at the end, so the name is made portable again.
    out = PortableFileName(out.substr(0, keep) + ext);
  }
  if (out.empty() || out == "." || out == "..") out = "file";
  return out;
}

std::string PortableFileName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    // Testing single bytes is enough: the bytes of a multi-byte UTF-8 character are all 0x80 or
    // above and match nothing here.
    out += control || std::string_view(R"(<>:"/\|?*)").find(c) != std::string_view::npos ? '_' : c;
  }
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  // Windows reads the part before the first dot, spaces after it ignored, as the device name.
  std::string stem = out.substr(0, out.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // Only the copy is upper-cased, so "Nul.tar.gz" becomes "_Nul.tar.gz" with its case kept.
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  bool device = std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices);
  // COM and LPT with a digit, superscript ones ("¹²³") included.
  if ((stem.starts_with("COM") || stem.starts_with("LPT"))) {
    const std::string_view number = std::string_view(stem).substr(3);
    // The superscript digits are two bytes each in UTF-8, hence the string comparisons. "COM10"
    // leaves "10", which matches neither form.
    device = device || (number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
             number == "\u00B9" || number == "\u00B2" || number == "\u00B3";
  }
  if (device) out.insert(0, "_");
  return out;
}

}  // namespace hamlo
