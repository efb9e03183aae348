// The parts of the Win32 probes that are plain computation; built on every platform so that the
// Linux tests cover them too.
#include "capture/platform/windows.h"

namespace hamlo::platform {

bool IsWeChatClass(std::string_view className) {
  for (std::string_view c : kWeChatClasses) {
    if (className == c) return true;
  }
  return false;
}

std::string UTF16ToUTF8(const char16_t* units, size_t length) {
  std::string out;
  out.reserve(length);
  // Appends one code point as one to four bytes: the lead byte holds the top bits and each later
  // byte six more, so U+5FAE becomes E5 BE AE.
  auto put = [&out](uint32_t cp) {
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
  };
  for (size_t i = 0; i < length; ++i) {
    const uint32_t u = units[i];
    if (u == 0) break;
    // The bound on i + 1 keeps a high surrogate in the last place from reading past the end; it
    // becomes U+FFFD below.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra
      // increment then skips the low half.
      put(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      put(0xFFFD);
    } else {
      put(u);
    }
  }
  return out;
}

}  // namespace hamlo::platform
