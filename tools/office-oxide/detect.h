// office-oxide/detect.h
//
// Which kind of Office document a file is, decided from its content: the container's magic
// bytes, then the package's main part or the compound file's streams. The file name's
// extension plays no part, so a renamed document still reads and a renamed non-document fails.
#pragma once

#include <string>
#include <string_view>

#include "compound_file.h"
#include "util/error.h"
#include "zip_archive.h"

namespace hamlo::oxide {

enum class Format { kDocx, kXlsx, kPptx, kDoc, kXls, kPpt };

enum class Container { kZip, kCompoundFile, kUnknown };

Container DetectContainer(std::string_view bytes);

struct PackageKind {
  Format format;
  std::string mainPart;  // the officeDocument part, e.g. "word/document.xml"
};

// Fails with an unsupported error for a zip that is not an Office package (an .odt, a .jar...).
Result<PackageKind> DetectPackage(ZipArchive& zip);

// Fails with ErrEncrypted for an encrypted OOXML package (which is a compound file), with an
// unsupported error for older versions and other compound files (an .msg, a .msi...).
Result<Format> DetectCompound(const CompoundFile& cf);

}  // namespace hamlo::oxide
