// office-oxide/compound_file.h
//
// Reader of the Compound File Binary format, the container of .doc, .xls and .ppt (and of
// encrypted OOXML packages): a FAT file system inside one file. Only streams directly below
// the root storage are looked up; embedded objects live in sub-storages and are not wanted.
//
// Every chain is followed with a step count bounded by the number of sectors, so a looping or
// dangling chain is reported as corruption instead of spinning or reading out of range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "read_limits.h"
#include "util/error.h"

namespace hamlo::oxide {

inline constexpr std::string_view kCompoundFileMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

class CompoundFile {
 public:
  // `image` is the whole file; it must outlive the CompoundFile.
  static Result<CompoundFile> Open(std::string_view image, const Limits& limits);

  // Names compare case-insensitively in ASCII, as the format's own ordering does.
  bool HasStream(std::string_view name) const;
  // A copy of the stream's bytes, exactly its declared size.
  Result<std::string> ReadStream(std::string_view name) const;

 private:
  struct Entry {
    std::string name;  // UTF-8
    uint8_t type = 0;
    uint32_t left = 0, right = 0, child = 0;
    uint32_t start = 0;
    uint64_t size = 0;
  };

  CompoundFile() = default;
  Result<std::vector<uint32_t>> chain(const std::vector<uint32_t>& table, uint32_t start,
                                      uint64_t bound) const;
  Result<std::string> readChain(uint32_t start, uint64_t size) const;
  Result<std::string> readMiniChain(uint32_t start, uint64_t size) const;
  std::string_view sector(uint32_t index) const;
  const Entry* findRootChild(std::string_view name) const;

  std::string_view image_;
  uint32_t sectorSize_ = 512;
  uint32_t sectorCount_ = 0;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> miniFat_;
  std::vector<Entry> entries_;
  std::string miniStream_;
  uint64_t maxStreamBytes_ = 0;
};

}  // namespace hamlo::oxide
