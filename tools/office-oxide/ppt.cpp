#include "ppt.h"

#include "errors.h"

namespace hamlo::oxide {

Result<std::string> ExtractPpt(const CompoundFile&, const Limits&) {
  return Fail(UnsupportedError("todo"));
}

}  // namespace hamlo::oxide
