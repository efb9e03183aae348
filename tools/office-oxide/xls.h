// office-oxide/xls.h
//
// Text of an Excel 97-2003 workbook (.xls, BIFF8): every worksheet in workbook order, its
// name as a heading line and its cells as tab-separated rows, laid out like .xlsx. Excel 95
// and older (BIFF5) are not read.
#pragma once

#include <string>

#include "compound_file.h"
#include "read_limits.h"
#include "util/error.h"

namespace hamlo::oxide {

Result<std::string> ExtractXls(const CompoundFile& cf, const Limits& limits);

}  // namespace hamlo::oxide
