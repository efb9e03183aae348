// Any bytes must parse or fail with a message that says where the text goes wrong; never crash,
// never hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "search/cjk_query.h"
#include "search/query_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto clauses = hamlo::search::ParseQueryString(text);
  if (!clauses && !clauses.error().message().starts_with("第 ")) __builtin_trap();
  (void)hamlo::search::buildCJKQuery(text);
  return 0;
}
