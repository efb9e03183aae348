// util/desktop.h
//
// What the program asks of the user's desktop, each platform its own way (desktop_posix.cpp,
// desktop_windows.cpp): finding a program on PATH, and opening a file with the program the
// desktop chooses for it.
#pragma once

#include <optional>
#include <string>

#include "util/error.h"

namespace hamlo {

// The program `name` would start: a name with a folder in it is checked as it stands, a bare
// name is looked up in PATH's absolute folders (relative entries are skipped, so the current
// folder never supplies a program). On POSIX a candidate must be an executable regular file; on
// Windows a regular file whose extension is one of PATHEXT's, the name as given first and then
// with each of PATHEXT's extensions appended.
std::optional<std::string> LookPath(const std::string& name);

// Starts the desktop's opener for an absolute path and returns once it has started: xdg-open
// from an argument vector on POSIX, the shell's "open" on Windows.
Status OpenWithDesktop(const std::string& path);

}  // namespace hamlo
