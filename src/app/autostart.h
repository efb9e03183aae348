// app/autostart.h
//
// Whether the program starts with the user's session, and turning that on and off
// (autostart_posix.cpp, autostart_windows.cpp). On Linux an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/hamlo.desktop ($XDG_CONFIG_HOME, when unset or not absolute,
// being ~/.config); on Windows a value named "hamlo" under the user's
// Software\Microsoft\Windows\CurrentVersion\Run key. The desktop's own record is the setting:
// an entry removed by hand reads as off.
#pragma once

#include <filesystem>

#include "util/error.h"

namespace hamlo::app {

Result<bool> AutostartEnabled(const std::filesystem::path& home);

// `exeDir` is the absolute folder of the program to start (hamlo, hamlo.exe on Windows).
Status SetAutostart(const std::filesystem::path& home, bool on,
                    const std::filesystem::path& exeDir);

}  // namespace hamlo::app
