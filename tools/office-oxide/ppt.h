// office-oxide/ppt.h
//
// Text of a PowerPoint 97-2003 presentation (.ppt): slides in presentation order, each a
// section with its shapes' text in drawing order, then its notes. The live slide list is found
// through the current edit's persist directory, so text left behind by incremental saves and
// the masters' prompt texts stay out.
#pragma once

#include <string>

#include "compound_file.h"
#include "read_limits.h"
#include "util/error.h"

namespace hamlo::oxide {

Result<std::string> ExtractPpt(const CompoundFile& cf, const Limits& limits);

}  // namespace hamlo::oxide
