/*
 * Chooses a reader from the document's bytes and returns the text it extracts. ExtractFile loads a
 * file and passes its bytes to ExtractText, which detects the container; the zip or compound
 * helper then opens it, detects the format inside and calls the matching reader. Errors from each
 * stage travel up as failed Results, and exceptions are turned into the same form in ExtractText.
 */
#include "extract.h"

#include <optional>

#include <fmt/format.h>

#include "compound_file.h"
#include "detect.h"
#include "doc.h"
#include "docx.h"
#include "errors.h"
#include "ppt.h"
#include "pptx.h"
#include "util/file.h"
#include "xls.h"
#include "xlsx.h"
#include "zip_archive.h"

namespace hamlo::oxide {
namespace {

Result<std::string> extractPackage(std::string_view bytes, const Limits& limits) {
  auto zip = ZipArchive::Open(bytes, limits);
  if (!zip) return Fail(zip.error());
  auto kind = DetectPackage(*zip);
  if (!kind) return Fail(kind.error());
  switch (kind->format) {
    case Format::kDocx:
      return ExtractDocx(*zip, kind->mainPart, limits);
    case Format::kXlsx:
      return ExtractXlsx(*zip, kind->mainPart, limits);
    case Format::kPptx:
      return ExtractPptx(*zip, kind->mainPart, limits);
    default:
      break;
  }
  return Fail(UnsupportedError("unknown Office package"));
}

Result<std::string> extractCompound(std::string_view bytes, const Limits& limits) {
  auto cf = CompoundFile::Open(bytes, limits);
  if (!cf) return Fail(cf.error());
  auto format = DetectCompound(*cf);
  if (!format) return Fail(format.error());
  switch (*format) {
    case Format::kDoc:
      return ExtractDoc(*cf, limits);
    case Format::kXls:
      return ExtractXls(*cf, limits);
    case Format::kPpt:
      return ExtractPpt(*cf, limits);
    default:
      break;
  }
  return Fail(UnsupportedError("unknown compound file"));
}

}  // namespace

Result<std::string> ExtractText(std::string_view bytes, const Limits& limits) {
  // The readers use pugixml and the standard library, which may throw (bad_alloc at worst);
  // nothing thrown leaves this function.
  try {
    switch (DetectContainer(bytes)) {
      case Container::kZip:
        return extractPackage(bytes, limits);
      case Container::kCompoundFile:
        return extractCompound(bytes, limits);
      case Container::kUnknown:
        break;
    }
    return Fail(UnsupportedError("not an Office document"));
  } catch (...) {
    return Fail(ErrorFromCurrentException());
  }
}

Result<std::string> ExtractFile(const std::filesystem::path& path, const Limits& limits) {
  auto file = File::OpenForReading(path);
  if (!file) return Failf("无法读取文件: {}", file.error().message());
  // Checked before the buffer is allocated, so an oversized file costs no memory; a size equal to
  // the limit is still accepted.
  if (static_cast<uint64_t>(file->Size()) > limits.maxInputBytes) {
    return Fail(LimitError("file too large"));
  }
  // Read without first zeroing the buffer; a file that shrinks meanwhile is read as it now is.
  std::string bytes;
  // Lives outside the callback because the callback can only return a length, not an error.
  std::optional<Error> readError;
  bytes.resize_and_overwrite(static_cast<size_t>(file->Size()), [&](char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      auto n = file->Read(data + done, size - done);
      if (!n) readError = n.error();
      // A read may deliver less than asked, so the loop goes on until the buffer is full; zero
      // bytes means end of file.
      if (!n || *n == 0) break;
      done += *n;
    }
    // The returned count becomes the string's length, which cuts off the part of the buffer that
    // was never written.
    return done;
  });
  // Tested before extraction so that bytes from a partly failed read are not parsed as a whole
  // document.
  if (readError) return Failf("无法读取文件: {}", readError->message());
  return ExtractText(bytes, limits);
}

}  // namespace hamlo::oxide
