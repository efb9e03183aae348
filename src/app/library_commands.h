// app/library_commands.h
//
// The command-line forms that work on the library without a window: `hamlo backup <file>` and
// `hamlo restore <file> [--force]`. Backing up reads the library while the program may be
// running; restoring takes the storage lock, so it refuses while the program runs.
#pragma once

#include <filesystem>

namespace hamlo::app {

// Each returns the process's exit status: 0 done, 1 failed (the reason on standard error).
int RunBackupCommand(const std::filesystem::path& home, const std::filesystem::path& archive);
int RunRestoreCommand(const std::filesystem::path& home, const std::filesystem::path& exeDir,
                      const std::filesystem::path& archive, bool force);

}  // namespace hamlo::app
