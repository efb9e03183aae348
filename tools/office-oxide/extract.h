// office-oxide/extract.h
//
// The tool's one operation: the text of an Office document (.docx .xlsx .pptx .doc .xls .ppt,
// recognised by content) as UTF-8, laid out by TextWriter. On failure nothing of the text is
// returned: a document is read whole or not at all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "read_limits.h"
#include "util/error.h"

namespace hamlo::oxide {

Result<std::string> ExtractText(std::string_view bytes, const Limits& limits = {});

// Reads the file (at most maxInputBytes) and extracts its text.
Result<std::string> ExtractFile(const std::filesystem::path& path, const Limits& limits = {});

}  // namespace hamlo::oxide
