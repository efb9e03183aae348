#include "util/version.h"

namespace hamlo {

// Defined for this file alone, so that a new version rebuilds one file, not the program.
std::string_view Version() { return HAMLO_VERSION; }

}  // namespace hamlo
