/*
 * Opens a compound file held in memory and copies out named streams below its root. Open builds
 * its tables in dependency order: the header gives the sector size, the DIFAT finds the FAT, the
 * FAT leads to the directory, and the root entry leads to the mini stream. Later reads work from
 * those tables: a name is looked up among the directory entries, and the entry's size then decides
 * whether its start sector is followed through the FAT or the mini FAT.
 */
#include "compound_file.h"

#include <fmt/format.h>

#include "bytes.h"
#include "encoding.h"
#include "errors.h"

namespace hamlo::oxide {
namespace {

// Sector numbers above this are markers rather than places in the file.
constexpr uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kMiniSectorSize = 64;
constexpr uint64_t kMiniStreamCutoff = 4096;
constexpr uint32_t kHeaderDifatEntries = 109;

constexpr uint8_t kTypeStorage = 1;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;

// Only a-z are folded; bytes of non-ASCII characters in the UTF-8 names must match exactly.
bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string_view CompoundFile::sector(uint32_t index) const {
  // The header fills the slot before sector 0, hence the + 1: with 512-byte sectors, sector 2
  // starts at 1536. The product is 64-bit so that a large index cannot wrap. An index outside the
  // file gives an empty view.
  const uint64_t offset = (static_cast<uint64_t>(index) + 1) * sectorSize_;
  if (index >= sectorCount_ || offset >= image_.size()) return {};
  return image_.substr(offset, sectorSize_);  // the last sector of a file may be short
}

// Follows `table` from `start` to the end marker and returns the sector numbers in order; a start
// equal to the marker gives an empty list. Both checks come before the push, so each returned
// number is a valid index into `table` and the list never exceeds `bound`. A free marker in
// mid-chain fails the range check.
Result<std::vector<uint32_t>> CompoundFile::chain(const std::vector<uint32_t>& table,
                                                  uint32_t start, uint64_t bound) const {
  std::vector<uint32_t> sectors;
  uint32_t next = start;
  while (next != kEndOfChain) {
    if (next >= table.size() || next > kMaxRegular) {
      return Fail(CorruptError(fmt::format("compound file: sector {} out of range", next)));
    }
    if (sectors.size() >= bound) {
      return Fail(CorruptError("compound file: sector chain loops"));
    }
    sectors.push_back(next);
    next = table[next];
  }
  return sectors;
}

Result<CompoundFile> CompoundFile::Open(std::string_view image, const Limits& limits) {
  // 512 bytes cover every header field read below: the 109 DIFAT slots end at 0x4C + 4 * 109 =
  // 512.
  if (image.size() < 512 || !image.starts_with(kCompoundFileMagic)) {
    return Fail(CorruptError("compound file: bad header"));
  }
  CompoundFile cf;
  cf.image_ = image;
  cf.maxStreamBytes_ = limits.maxPartBytes;
  const char* h = image.data();
  const uint16_t major = LoadU16(h + 0x1A);
  const uint16_t sectorShift = LoadU16(h + 0x1E);
  const uint16_t miniShift = LoadU16(h + 0x20);
  if (!((major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12)) || miniShift != 6) {
    return Fail(CorruptError("compound file: unknown version"));
  }
  cf.sectorSize_ = 1u << sectorShift;
  if (image.size() <= cf.sectorSize_) return Fail(CorruptError("compound file: no sectors"));
  // Rounds up so that a short final sector counts: a 1300-byte file with 512-byte sectors has two
  // after the header, the second 276 bytes long.
  const uint64_t sectorCount =
      (image.size() - cf.sectorSize_ + cf.sectorSize_ - 1) / cf.sectorSize_;
  cf.sectorCount_ = static_cast<uint32_t>(std::min<uint64_t>(sectorCount, kMaxRegular));
  const uint32_t fatSectors = LoadU32(h + 0x2C);
  const uint32_t firstDir = LoadU32(h + 0x30);
  const uint32_t firstMiniFat = LoadU32(h + 0x3C);
  const uint32_t miniFatSectors = LoadU32(h + 0x40);
  uint32_t difatNext = LoadU32(h + 0x44);
  const uint32_t difatSectors = LoadU32(h + 0x48);
  // These counts come from the file and drive the loops and the reservation below, so they are
  // capped first.
  if (fatSectors > cf.sectorCount_ || difatSectors > cf.sectorCount_) {
    return Fail(CorruptError("compound file: FAT larger than the file"));
  }

  // The FAT's own sectors are listed by the DIFAT: 109 in the header, the rest in a chain.
  std::vector<uint32_t> fatList;
  for (uint32_t i = 0; i < kHeaderDifatEntries && fatList.size() < fatSectors; ++i) {
    fatList.push_back(LoadU32(h + 0x4C + 4 * i));
  }
  // The last slot of a DIFAT sector links to the next one, leaving 127 entries in 512 bytes. A
  // file with 236 FAT sectors thus needs the 109 header slots and one DIFAT sector.
  const uint32_t perDifat = cf.sectorSize_ / 4 - 1;
  for (uint32_t steps = 0; fatList.size() < fatSectors; ++steps) {
    if (steps >= difatSectors || difatNext > kMaxRegular) {
      return Fail(CorruptError("compound file: DIFAT chain ends early"));
    }
    std::string_view s = cf.sector(difatNext);
    if (s.size() < cf.sectorSize_) return Fail(CorruptError("compound file: DIFAT out of range"));
    for (uint32_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i) {
      fatList.push_back(LoadU32(s.data() + 4 * i));
    }
    difatNext = LoadU32(s.data() + 4 * perDifat);
  }
  cf.fat_.reserve(static_cast<size_t>(fatSectors) * (cf.sectorSize_ / 4));
  for (uint32_t fs : fatList) {
    std::string_view s = cf.sector(fs);
    if (s.size() < cf.sectorSize_) return Fail(CorruptError("compound file: FAT out of range"));
    for (uint32_t i = 0; i < cf.sectorSize_ / 4; ++i) cf.fat_.push_back(LoadU32(s.data() + 4 * i));
  }
  // A FAT sector has a fixed number of slots, which can reach beyond the end of the file. Cutting
  // the table to the real sector count lets chain() reject links past the file by table size
  // alone.
  if (cf.fat_.size() > cf.sectorCount_) cf.fat_.resize(cf.sectorCount_);

  // Directory: 128-byte entries in a chain of regular sectors.
  auto dirChain = cf.chain(cf.fat_, firstDir, cf.sectorCount_);
  if (!dirChain) return Fail(dirChain.error());
  // Entries beyond this cap are dropped without an error; findRootChild skips links to them.
  const uint64_t maxEntries =
      std::min<uint64_t>(limits.maxRecords, uint64_t{dirChain->size()} * (cf.sectorSize_ / 128));
  for (uint32_t ds : *dirChain) {
    std::string_view s = cf.sector(ds);
    for (size_t off = 0; off + 128 <= s.size() && cf.entries_.size() < maxEntries; off += 128) {
      const char* e = s.data() + off;
      Entry entry;
      // The stored length is in bytes and includes the terminating null, which is cut off: "Beta"
      // is stored as 10 and yields 8 bytes of UTF-16.
      const uint16_t nameBytes = std::min<uint16_t>(LoadU16(e + 0x40), 64);
      std::string_view rawName(e, nameBytes >= 2 ? nameBytes - 2 : 0);
      AppendUtf16Le(entry.name, rawName);
      entry.type = static_cast<uint8_t>(e[0x42]);
      entry.left = LoadU32(e + 0x44);
      entry.right = LoadU32(e + 0x48);
      entry.child = LoadU32(e + 0x4C);
      entry.start = LoadU32(e + 0x74);
      // Version 3 files use only the low 32 bits of the size field.
      entry.size = major == 3 ? LoadU32(e + 0x78) : LoadU64(e + 0x78);
      cf.entries_.push_back(std::move(entry));
    }
  }
  // Entry 0 is taken as the root from here on, both for the mini stream and in findRootChild.
  if (cf.entries_.empty() || cf.entries_[0].type != kTypeRoot) {
    return Fail(CorruptError("compound file: no root entry"));
  }

  // Small streams live in the mini stream (the root entry's data), addressed by the mini FAT.
  if (miniFatSectors > 0 && firstMiniFat != kEndOfChain) {
    auto miniChain = cf.chain(cf.fat_, firstMiniFat, cf.sectorCount_);
    if (!miniChain) return Fail(miniChain.error());
    for (uint32_t ms : *miniChain) {
      std::string_view s = cf.sector(ms);
      for (size_t off = 0; off + 4 <= s.size(); off += 4)
        cf.miniFat_.push_back(LoadU32(s.data() + off));
    }
    const Entry& root = cf.entries_[0];
    if (root.size > 0) {
      // The mini stream is an ordinary FAT chain, so fat_ and maxStreamBytes_ must be set by now.
      // It is loaded whole because readMiniChain addresses it by byte offset.
      auto mini = cf.readChain(root.start, root.size);
      if (!mini) return Fail(mini.error());
      cf.miniStream_ = std::move(*mini);
    }
  }
  return cf;
}

Result<std::string> CompoundFile::readChain(uint32_t start, uint64_t size) const {
  // Checked first, since the size comes from the file and is passed to reserve().
  if (size > maxStreamBytes_) return Fail(LimitError("compound file: stream too large"));
  // Rounded up: 5000 bytes in 512-byte sectors need 10. A longer chain is accepted and its surplus
  // ignored.
  const uint64_t needed = (size + sectorSize_ - 1) / sectorSize_;
  auto sectors = chain(fat_, start, sectorCount_);
  if (!sectors) return Fail(sectors.error());
  if (sectors->size() < needed)
    return Fail(CorruptError("compound file: stream shorter than its size"));
  std::string data;
  data.reserve(size);
  for (uint32_t s : *sectors) {
    if (data.size() >= size) break;
    std::string_view bytes = sector(s);
    data.append(bytes.substr(0, std::min<uint64_t>(bytes.size(), size - data.size())));
  }
  // A chain with enough sectors can still yield too few bytes when it includes the short final
  // sector.
  if (data.size() < size) return Fail(CorruptError("compound file: stream runs past the file"));
  return data;
}

// Has no limit check of its own: ReadStream sends only sizes below 4096 here, which keeps the
// reservation small.
Result<std::string> CompoundFile::readMiniChain(uint32_t start, uint64_t size) const {
  const uint64_t miniSectors = miniStream_.size() / kMiniSectorSize;
  auto sectors = chain(miniFat_, start, std::min<uint64_t>(miniSectors, miniFat_.size()));
  if (!sectors) return Fail(sectors.error());
  std::string data;
  data.reserve(size);
  for (uint32_t s : *sectors) {
    if (data.size() >= size) break;
    const uint64_t offset = uint64_t{s} * kMiniSectorSize;
    if (offset + kMiniSectorSize > miniStream_.size()) {
      return Fail(CorruptError("compound file: mini sector out of range"));
    }
    data.append(miniStream_, offset, std::min<uint64_t>(kMiniSectorSize, size - data.size()));
  }
  if (data.size() < size) return Fail(CorruptError("compound file: stream shorter than its size"));
  return data;
}

const CompoundFile::Entry* CompoundFile::findRootChild(std::string_view name) const {
  // The children of a storage form a binary tree through left/right; walk it with an explicit
  // stack and at most one visit per entry, so a cyclic tree ends.
  std::vector<uint32_t> stack{entries_[0].child};
  size_t visits = 0;
  while (!stack.empty()) {
    const uint32_t index = stack.back();
    stack.pop_back();
    // Absent links, such as 0xFFFFFFFF, end here and do not use up a visit.
    if (index >= entries_.size()) continue;
    if (visits++ >= entries_.size()) break;
    const Entry& e = entries_[index];
    // The child link of a matched or passed entry is not followed, so names inside sub-storages
    // are not found.
    if ((e.type == kTypeStream || e.type == kTypeStorage) && equalFoldAscii(e.name, name))
      return &e;
    stack.push_back(e.left);
    stack.push_back(e.right);
  }
  return nullptr;
}

bool CompoundFile::HasStream(std::string_view name) const {
  const Entry* e = findRootChild(name);
  return e != nullptr && e->type == kTypeStream;
}

Result<std::string> CompoundFile::ReadStream(std::string_view name) const {
  const Entry* e = findRootChild(name);
  if (e == nullptr || e->type != kTypeStream) {
    return Fail(CorruptError(fmt::format("compound file: no stream {}", name)));
  }
  // An empty stream returns before its start sector is looked at.
  if (e->size == 0) return std::string();
  if (e->size < kMiniStreamCutoff) return readMiniChain(e->start, e->size);
  return readChain(e->start, e->size);
}

}  // namespace hamlo::oxide
