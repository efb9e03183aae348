#include "xls.h"

#include "errors.h"

namespace hamlo::oxide {

Result<std::string> ExtractXls(const CompoundFile&, const Limits&) {
  return Fail(UnsupportedError("todo"));
}

}  // namespace hamlo::oxide
