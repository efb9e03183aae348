// office-oxide/read_limits.h
//
// Bounds that keep a hostile document from costing unbounded time or memory. A document that
// needs more than these fails with a limit error instead of being read in part.
#pragma once

#include <cstdint>

namespace hamlo::oxide {

struct Limits {
  // The file itself is read whole into memory.
  uint64_t maxInputBytes = 256ull << 20;
  // One decompressed part of a zip package; a zip bomb stops here.
  uint64_t maxPartBytes = 128ull << 20;
  // Every decompressed part of one package together.
  uint64_t maxTotalBytes = 256ull << 20;
  // The extracted text. Formats that refer to one text from many places (shared strings,
  // outline references) could otherwise make a small file print terabytes.
  uint64_t maxOutputBytes = 256ull << 20;
  // Records, cells, strings, pieces, zip entries: anything a format lets a file repeat.
  uint64_t maxRecords = 10'000'000;
  // Nesting of XML elements and binary containers that is followed; deeper content is ignored.
  uint32_t maxDepth = 128;
};

}  // namespace hamlo::oxide
