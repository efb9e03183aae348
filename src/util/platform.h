// util/platform.h
//
// Facts about the running program that each platform learns its own way
// (platform_posix.cpp, platform_windows.cpp).
#pragma once

#include <cstdint>
#include <filesystem>

namespace hamlo {

// The folder of the running executable; empty when the system cannot say.
std::filesystem::path ExecutableDir();

// The user's home folder: HOME on POSIX; on Windows USERPROFILE, else the profile folder the
// system keeps for the user. Empty when neither says.
std::filesystem::path HomeDir();

// Makes standard output and standard error carry bytes as written: Windows would otherwise
// turn each "\n" into "\r\n".
void UseBinaryStandardStreams();

// The running process's id.
int64_t CurrentProcessId();

}  // namespace hamlo
