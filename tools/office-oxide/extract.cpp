#include "extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "compound_file.h"
#include "detect.h"
#include "doc.h"
#include "docx.h"
#include "errors.h"
#include "ppt.h"
#include "pptx.h"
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failf("无法读取文件: {}: {}", path.string(), std::strerror(errno));
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return Failf("无法读取文件: {}: not a regular file", path.string());
  }
  if (static_cast<uint64_t>(info.st_size) > limits.maxInputBytes) {
    ::close(fd);
    return Fail(LimitError("file too large"));
  }
  // Read without first zeroing the buffer; a file that shrinks meanwhile is read as it now is.
  std::string bytes;
  int readError = 0;
  bytes.resize_and_overwrite(static_cast<size_t>(info.st_size), [&](char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::read(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) readError = errno;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  });
  ::close(fd);
  if (readError != 0) return Failf("无法读取文件: {}: {}", path.string(), std::strerror(readError));
  return ExtractText(bytes, limits);
}

}  // namespace hamlo::oxide
