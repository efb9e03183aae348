// What the migration tests arrange on Windows their own way.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/storage_migrate_test_platform.h"
#include "util/testing/temp_dir.h"

namespace hamlo::app {

// No sharing at all: every other open fails with a sharing violation while the handle lives.
UnopenableEntry::UnopenableEntry(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
  if (h != INVALID_HANDLE_VALUE) held_ = std::shared_ptr<void>(h, CloseHandle);
}

}  // namespace hamlo::app
