// office-oxide/xlsx.h
//
// Text of a SpreadsheetML package (.xlsx, .xlsm): every worksheet in workbook order, its name
// as a heading line and its cells as tab-separated rows. Cells show their stored values:
// shared and inline strings, numbers in the General format, TRUE/FALSE, error codes and the
// cached results of formulas.
#pragma once

#include <string>
#include <string_view>

#include "read_limits.h"
#include "util/error.h"
#include "zip_archive.h"

namespace hamlo::oxide {

Result<std::string> ExtractXlsx(ZipArchive& zip, std::string_view workbookPart,
                                const Limits& limits);

}  // namespace hamlo::oxide
