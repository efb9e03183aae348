// util/platform.h
//
// Facts about the running program that each platform learns its own way
// (platform_posix.cpp, platform_windows.cpp).
#pragma once

#include <filesystem>

namespace hamlo {

// The folder of the running executable; empty when the system cannot say.
std::filesystem::path ExecutableDir();

}  // namespace hamlo
