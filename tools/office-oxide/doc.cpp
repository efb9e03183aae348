#include "doc.h"

#include "errors.h"

namespace hamlo::oxide {

Result<std::string> ExtractDoc(const CompoundFile&, const Limits&) {
  return Fail(UnsupportedError("todo"));
}

}  // namespace hamlo::oxide
