/*
 * Builds small compound files in memory, damages chosen fields and checks what the reader makes of
 * them. build() lays out header, FAT, directory and stream data at fixed places, and Built turns a
 * sector or entry number into the byte offset to patch. The tests cover lookup and reading, broken
 * chains, a cyclic directory and bad headers, then format detection on an opened file. An opened
 * CompoundFile views the built image, so each test keeps that image alive while it reads.
 */
#include "compound_file.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "detect.h"
#include "errors.h"

namespace hamlo::oxide {
namespace {

constexpr uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;

// Writes byte by byte, low byte first, so the result does not depend on the host's byte order.
void put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}

// A version 3 file: header, one FAT sector (sector 0), one directory sector (sector 1), then
// each stream in whole sectors. Streams must be at least 4096 bytes, or be names only (empty
// content with a declared size is never read by the tests that use them).
struct Built {
  std::string image;
  std::vector<uint32_t> firstSector;  // per stream
  // Sector 0 follows the 512-byte header, and each FAT slot takes four bytes.
  size_t FatEntry(uint32_t sector) const { return 512 + 4 * sector; }
  size_t DirEntry(uint32_t index) const { return 1024 + 128 * index; }
};

// The single FAT sector describes 128 sectors and the single directory sector holds four entries,
// so the streams must number at most three and fit in 126 sectors.
Built build(const std::vector<std::pair<std::string, std::string>>& streams) {
  Built b;
  b.image.assign(512 * 3, '\0');
  std::memcpy(b.image.data(), kCompoundFileMagic.data(), 8);
  put16(b.image, 0x18, 0x3E), put16(b.image, 0x1A, 3), put16(b.image, 0x1C, 0xFFFE);
  put16(b.image, 0x1E, 9), put16(b.image, 0x20, 6);
  put32(b.image, 0x2C, 1), put32(b.image, 0x30, 1), put32(b.image, 0x38, 4096);
  // End markers mean no mini FAT and no DIFAT chain; the only FAT sector is named by the first
  // header slot.
  put32(b.image, 0x3C, kEnd), put32(b.image, 0x44, kEnd);
  put32(b.image, 0x4C, 0);
  for (int i = 1; i < 109; ++i) put32(b.image, 0x4C + 4 * i, kFree);
  // Slots for the FAT sector and the one-sector directory chain; streams therefore start at sector
  // 2.
  std::vector<uint32_t> fat{kFatSector, kEnd};
  auto entry = [&](uint32_t index, const std::string& name, uint8_t type, uint32_t right,
                   uint32_t child, uint32_t start, uint32_t size) {
    const size_t at = b.DirEntry(index);
    for (size_t i = 0; i < name.size(); ++i) b.image[at + 2 * i] = name[i];
    put16(b.image, at + 0x40, static_cast<uint16_t>(2 * name.size() + 2));
    b.image[at + 0x42] = static_cast<char>(type);
    put32(b.image, at + 0x44, kFree), put32(b.image, at + 0x48, right),
        put32(b.image, at + 0x4C, child);
    put32(b.image, at + 0x74, start), put32(b.image, at + 0x78, size);
  };
  // The root points to the first stream, and the streams link through their right siblings, so the
  // tree is a plain list.
  entry(0, "Root Entry", 5, kFree, streams.empty() ? kFree : 1, kEnd, 0);
  for (size_t i = 0; i < streams.size(); ++i) {
    const auto& data = streams[i].second;
    const uint32_t sectors = static_cast<uint32_t>((data.size() + 511) / 512);
    const uint32_t start = sectors ? static_cast<uint32_t>(fat.size()) : kEnd;
    // A first stream of 5000 bytes takes 10 sectors: slots 2 to 10 each name the next one and slot
    // 11 ends the chain. A second stream would start at 12.
    for (uint32_t k = 0; k < sectors; ++k) fat.push_back(k + 1 < sectors ? start + k + 1 : kEnd);
    b.firstSector.push_back(start);
    std::string padded = data;
    padded.resize(sectors * 512, '\0');
    b.image += padded;
    entry(static_cast<uint32_t>(i + 1), streams[i].first, 2, i + 1 < streams.size() ? i + 2 : kFree,
          kFree, start, static_cast<uint32_t>(data.size()));
  }
  // Written last, once all the chains are known; the unused slots are marked free.
  fat.resize(128, kFree);
  for (size_t i = 0; i < fat.size(); ++i)
    put32(b.image, b.FatEntry(static_cast<uint32_t>(i)), fat[i]);
  return b;
}

TEST(CompoundFile, ReadsStreamsByNameInAnyCase) {
  // 5000 is not a multiple of 512, so the comparison also shows that the padding of the tenth
  // sector is left out.
  const std::string big(5000, 'x');
  auto b = build({{"Alpha", big}, {"Beta", std::string(4096, 'y')}});
  auto cf = CompoundFile::Open(b.image, {});
  ASSERT_TRUE(cf.has_value()) << cf.error().message();
  EXPECT_TRUE(cf->HasStream("ALPHA"));
  EXPECT_FALSE(cf->HasStream("Gamma"));
  auto alpha = cf->ReadStream("alpha");
  ASSERT_TRUE(alpha.has_value()) << alpha.error().message();
  EXPECT_EQ(*alpha, big);
}

// The stream fills 16 sectors, making 18 in the file. The loop is caught once 18 sectors are
// collected, the link to 100000 exceeds the 18-slot table, and a size of 1 << 20 needs 2048
// sectors where the chain has 16.
TEST(CompoundFile, BrokenChainsFailQuickly) {
  struct Case {
    const char* name;
    void (*mutate)(Built&);
    const char* want;
  } cases[] = {
      {"self loop",
       [](Built& b) { put32(b.image, b.FatEntry(b.firstSector[0] + 3), b.firstSector[0]); },
       "loops"},
      {"dangling", [](Built& b) { put32(b.image, b.FatEntry(b.firstSector[0]), 100000); },
       "out of range"},
      {"free sector in chain",
       [](Built& b) { put32(b.image, b.FatEntry(b.firstSector[0]), kFree); }, "out of range"},
      {"size past the chain", [](Built& b) { put32(b.image, b.DirEntry(1) + 0x78, 1 << 20); },
       "shorter"},
  };
  for (const auto& c : cases) {
    auto b = build({{"Alpha", std::string(8192, 'x')}});
    c.mutate(b);
    auto cf = CompoundFile::Open(b.image, {});
    // Opening must succeed, because stream chains are not followed until ReadStream.
    ASSERT_TRUE(cf.has_value()) << c.name;
    auto data = cf->ReadStream("Alpha");
    ASSERT_FALSE(data.has_value()) << c.name;
    EXPECT_NE(data.error().message().find(c.want), std::string::npos)
        << c.name << ": " << data.error().message();
  }
}

TEST(CompoundFile, CyclicDirectoryTreeEnds) {
  auto b = build({{"Alpha", std::string(4096, 'x')}, {"Beta", std::string(4096, 'y')}});
  put32(b.image, b.DirEntry(2) + 0x48, 1);  // Beta's right sibling is Alpha again
  auto cf = CompoundFile::Open(b.image, {});
  ASSERT_TRUE(cf.has_value());
  // With three entries, the walk visits Alpha, Beta and Alpha again, then stops on its visit
  // count.
  EXPECT_FALSE(cf->HasStream("Gamma"));
  EXPECT_TRUE(cf->HasStream("Beta"));
}

TEST(CompoundFile, BadHeadersAreCorrupt) {
  auto b = build({});
  // The + turns each lambda into a plain function pointer, giving the list one element type. The
  // cases break the magic, the sector shift, the FAT sector count, the file length (600 bytes
  // leave only 88 of the FAT sector) and the directory start (7 in a file of two sectors).
  for (auto mutate :
       {+[](std::string& s) { s[0] = 'X'; }, +[](std::string& s) { put16(s, 0x1E, 10); },
        +[](std::string& s) { put32(s, 0x2C, 1u << 30); }, +[](std::string& s) { s.resize(600); },
        +[](std::string& s) { put32(s, 0x30, 7); }}) {
    // Each case damages a fresh copy, so one fault cannot hide another.
    std::string image = b.image;
    mutate(image);
    EXPECT_FALSE(CompoundFile::Open(image, {}).has_value());
  }
}

TEST(DetectCompound, EncryptedPackageAndForeignFiles) {
  // EncryptionInfo is empty and serves by name alone.
  auto encrypted = build({{"EncryptionInfo", ""}, {"EncryptedPackage", std::string(4096, 'z')}});
  auto cf = CompoundFile::Open(encrypted.image, {});
  ASSERT_TRUE(cf.has_value());
  auto format = DetectCompound(*cf);
  ASSERT_FALSE(format.has_value());
  EXPECT_TRUE(format.error().is(ErrEncrypted));

  auto foreign = build({{"__substg1.0_0037001F", std::string(4096, 'm')}});
  // Reusing cf drops its view of the encrypted image; from here it depends on `foreign`.
  cf = CompoundFile::Open(foreign.image, {});
  ASSERT_TRUE(cf.has_value());
  format = DetectCompound(*cf);
  ASSERT_FALSE(format.has_value());
  EXPECT_TRUE(format.error().message().starts_with("不支持的文件格式")) << format.error().message();
}

}  // namespace
}  // namespace hamlo::oxide
