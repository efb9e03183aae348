// backup/swap.h
//
// Putting a new storage root in place of the old one (swap_posix.cpp, swap_windows.cpp). On
// Linux the two folders trade names in one step, so ~/.hamlo is never missing and a lock held on
// the old root's lock file keeps guarding it until the swap is done. Elsewhere the old root is
// first renamed aside and the new one moved in, the old one moved back should that fail.
#pragma once

#include <filesystem>
#include <functional>

#include "util/error.h"

namespace hamlo::backup {

// The name (and a random ending) an old root gets where it is renamed aside.
inline constexpr const char* kAsidePrefix = ".hamlo-replaced-";

// Returns where the old root's tree now is (empty when there was no old root); the caller
// deletes it. `releaseLock` (may be empty) is called before the renames where the system cannot
// rename a folder holding an open file.
Result<std::filesystem::path> SwapInRoot(const std::filesystem::path& fresh,
                                         const std::filesystem::path& root,
                                         const std::function<void()>& releaseLock);

}  // namespace hamlo::backup
