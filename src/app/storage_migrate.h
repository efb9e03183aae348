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

// Copies a folder tree in name order; the first error stops the copy and is returned.
Status copyDir(const std::filesystem::path& src, const std::filesystem::path& dst);

// Copies one file's bytes, creating or truncating dst (mode 0644).
Status copyFile(const std::filesystem::path& src, const std::filesystem::path& dst);

}  // namespace hamlo::app
