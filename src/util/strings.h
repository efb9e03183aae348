// util/strings.h
//
// Text helpers shared by every subsystem. Texts are UTF-8; invalid bytes are carried along,
// never dropped.
#pragma once

#include <string>
#include <string_view>

namespace hamlo {

// Drops leading and trailing characters with the Unicode White_Space property (U+3000 and
// U+00A0 included). Invalid UTF-8 bytes are not whitespace.
std::string_view TrimSpace(std::string_view text);

// Full Unicode lower-casing with the root locale's rules (context rules such as the Greek final
// sigma included), so the result may be longer or shorter than the input. Invalid UTF-8 bytes are
// copied through unchanged.
std::string ToLower(std::string_view text);

// Quotes `text` as a double-quoted literal with backslash escapes: control characters, quotes,
// backslashes, non-printable code points and invalid UTF-8 bytes are escaped, printable
// characters (Chinese included) are kept as they are. "a\"b" for a"b, "\u3000" for U+3000.
std::string Quote(std::string_view text);

// The text with every invalid UTF-8 byte replaced by U+FFFD, for texts that must cross JSON
// (which cannot carry such bytes) and still mean the same thing on both sides.
std::string ToValidUTF8(std::string_view text);

// The last element of a path written with either separator: "C:\\x\\a.docx" → "a.docx";
// a text ending in a separator gives "".
std::string_view BaseName(std::string_view path);

// A file's name fit to travel to the page and back and to be created in a folder of ours: the
// last path element, invalid UTF-8 bytes replaced (as ToValidUTF8), control characters left
// out, made portable (PortableFileName), at most 200 bytes (cut on a character boundary, a
// short extension kept, which the capture looks at); "file" when nothing usable is left, "."
// and ".." included.
std::string FileNameForPage(std::string_view name);

// A file name every platform can create, Windows being the strictest: the characters
// < > : " / \ | ? * and control characters become "_", trailing dots and spaces go (Windows
// drops them, so the file would not carry the name asked for), and a name Windows keeps for a
// device (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, in any case, with any extension)
// gets "_" in front. A name that is already portable comes back unchanged.
std::string PortableFileName(std::string_view name);

}  // namespace hamlo
