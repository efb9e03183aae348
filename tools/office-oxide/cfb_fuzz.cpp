// Any bytes through the compound-file reader and the .doc, .xls and .ppt readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  hamlo::oxide::Limits limits;
  limits.maxPartBytes = 16 << 20;
  (void)hamlo::oxide::ExtractText(bytes, limits);
  return 0;
}
