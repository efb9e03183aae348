// app/library_commands.h
//
// The command-line forms that work on the library without a window: `hamlo backup <file>` and
// `hamlo restore <file> [--force]`. Backing up reads the library while the program may be
// running; restoring takes the storage lock, so it refuses while the program runs.
#pragma once

#include <filesystem>
#include <string>

namespace hamlo::backup {
struct Manifest;
}

namespace hamlo::app {

struct LibraryCommand {
  std::filesystem::path home;     // the user's home folder, whose .hamlo is the library
  std::filesystem::path exeDir;   // the running program's folder, for the bundled office-oxide
  std::filesystem::path archive;  // the backup file
  bool force = false;             // restore: replace a library that has items
};

// Each returns the process's exit status: 0 done, 1 failed (the reason on standard error).
int RunBackupCommand(const LibraryCommand& command);
int RunRestoreCommand(const LibraryCommand& command);

// What a finished restore tells the user: "恢复完成：" and the restored rows and files.
std::string RestoredSummary(const backup::Manifest& manifest);

}  // namespace hamlo::app
