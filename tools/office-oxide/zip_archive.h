// office-oxide/zip_archive.h
//
// Read-only view of a zip archive held in memory, the container of OOXML packages. Part names
// are looked up case-insensitively, as package part names compare. Every read is bounded by
// Limits: one part by maxPartBytes, all parts of the archive together by maxTotalBytes,
// counting the bytes actually inflated rather than the sizes the archive claims.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "read_limits.h"
#include "util/error.h"

struct zip;

namespace hamlo::oxide {

inline constexpr std::string_view kZipMagic{"PK\x03\x04", 4};

class ZipArchive {
 public:
  // `bytes` must outlive the archive.
  static Result<ZipArchive> Open(std::string_view bytes, const Limits& limits);

  bool Has(std::string_view name) const;
  Result<std::string> Read(std::string_view name);

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };

  ZipArchive() = default;

  std::unique_ptr<zip, Closer> archive_;
  Limits limits_;
  uint64_t inflated_ = 0;
};

}  // namespace hamlo::oxide
