// app/storage_migrate.h
//
// Settling the storage root ~/.hamlo, with the one-time move of ~/.driftbox from an earlier
// release. Nothing here is fatal: a failed move is logged and the app starts on a fresh root,
// leaving the old folder untouched.
#pragma once

#include <filesystem>
#include <functional>
#include <system_error>

#include "util/error.h"

namespace hamlo::app {

inline constexpr const char* kMigratedMessage = "已从 ~/.driftbox 迁移数据到 ~/.hamlo";

struct StorageRoot {
  std::filesystem::path root;
  bool migrated = false;
};

// The two file-system steps a test must be able to make fail: the one-step move (which fails
// across volumes) and the removal of a tree.
struct MoveOps {
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)>
      rename = [](const auto& from, const auto& to, std::error_code& ec) {
        std::filesystem::rename(from, to, ec);
      };
  std::function<void(const std::filesystem::path&, std::error_code&)> removeAll =
      [](const auto& path, std::error_code& ec) { std::filesystem::remove_all(path, ec); };
};

// Returns home/.hamlo, moving home/.driftbox there first when only the old folder exists. A
// failed rename falls back to copying the tree; every failure is logged and absorbed. The
// root itself is not created here.
StorageRoot ensureStorageRoot(const std::filesystem::path& home, const MoveOps& ops = {});

// Makes the root a folder only its owner can enter: created with mode 0700 when missing, an
// existing one stripped of its group and other bits (a hoard is private on a shared machine).
// What lies inside keeps its modes. A root that cannot be created, or an entry that is not a
// folder, is left for the caller's first folder inside it to report; only a failed tightening is
// an error here (a file system without modes, a root of another owner). On Windows the root is
// only created: made in the user's profile, it takes the profile's owner-only access rules.
// (os_posix.cpp, os_windows.cpp)
Status makeRootPrivate(const std::filesystem::path& root);

// Copies a folder tree in name order; the first error stops the copy and is returned.
Status copyDir(const std::filesystem::path& src, const std::filesystem::path& dst);

// Copies one file's bytes to dst, replacing what is there (on POSIX readable by everyone,
// writable by its owner). The source must be a regular file (util/file.h's OpenForReading).
Status copyFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace hamlo::app
