// office-oxide/docx.h
//
// Text of a WordprocessingML package (.docx, .docm, .dotx): the body in reading order, then
// footnotes and endnotes, then each distinct header and footer. Deleted revisions and field
// codes are left out; a field's shown result, inserted revisions and text boxes are kept.
#pragma once

#include <string>
#include <string_view>

#include "read_limits.h"
#include "util/error.h"
#include "zip_archive.h"

namespace hamlo::oxide {

// `mainPart` is the package's officeDocument part (usually "word/document.xml").
Result<std::string> ExtractDocx(ZipArchive& zip, std::string_view mainPart, const Limits& limits);

}  // namespace hamlo::oxide
