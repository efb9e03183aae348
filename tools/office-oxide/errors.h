// office-oxide/errors.h
//
// The failures the tool reports, as the one-line texts a user sees next to the attachment. Each
// kind starts with a fixed phrase so that a reader (or a test) can tell them apart; corrupt and
// limit errors add the detail that locates the fault.
#pragma once

#include <string_view>

#include "util/error.h"

namespace hamlo::oxide {

// The document is encrypted (a password is needed to open it).
extern const Error ErrEncrypted;

// Neither an Office document we read nor one we recognise (plain text, RTF, images...).
Error UnsupportedError(std::string_view detail);

// The structure of the document is broken: truncated, out of range, malformed XML.
Error CorruptError(std::string_view detail);

// The document needs more memory or records than Limits allows.
Error LimitError(std::string_view detail);

}  // namespace hamlo::oxide
