// office-oxide/doc.h
//
// Text of a Word 97-2003 document (.doc): the main text, then text boxes, footnotes and
// endnotes, then each distinct header and footer. Characters come through the piece table, so
// fast-saved documents read in order; paragraph properties tell table cells and row ends apart,
// character properties mark deleted revisions, which are left out like field codes (a field's
// shown result is kept). Word 95 and older are not read.
#pragma once

#include <string>

#include "compound_file.h"
#include "read_limits.h"
#include "util/error.h"

namespace hamlo::oxide {

Result<std::string> ExtractDoc(const CompoundFile& cf, const Limits& limits);

}  // namespace hamlo::oxide
