// office-oxide/pptx.h
//
// Text of a PresentationML package (.pptx, .pptm, .ppsx): slides in presentation order, each
// a section with its shapes' paragraphs in drawing order (tables as tab-separated rows), then
// the slide's speaker notes. Slide-number placeholders are left out; on notes pages the
// header, footer and date placeholders too, since they repeat on every page.
#pragma once

#include <string>
#include <string_view>

#include "read_limits.h"
#include "util/error.h"
#include "zip_archive.h"

namespace hamlo::oxide {

Result<std::string> ExtractPptx(ZipArchive& zip, std::string_view presentationPart,
                                const Limits& limits);

}  // namespace hamlo::oxide
