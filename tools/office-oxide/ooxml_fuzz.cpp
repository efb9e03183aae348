// Any bytes through the zip and OOXML readers: no crash, no hang, bounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The seeds are packages; mutations that break the magic still reach the zip reader.
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  hamlo::oxide::Limits limits;
  limits.maxPartBytes = 16 << 20;
  limits.maxTotalBytes = 32 << 20;
  (void)hamlo::oxide::ExtractText(bytes, limits);
  return 0;
}
