// app/storage_migrate_test_platform.h
//
// What the migration tests arrange each platform's own way (storage_migrate_posix_test.cpp,
// storage_migrate_windows_test.cpp). For tests only.
#pragma once

#include <cstdint>
#include <filesystem>

namespace hamlo::app {

// An entry in a folder that a copy cannot open, whoever runs the test, for as long as the
// object lives: a socket on POSIX, a file held open without sharing on Windows.
class UnopenableEntry {
 public:
  explicit UnopenableEntry(const std::filesystem::path& path);
  ~UnopenableEntry();
  UnopenableEntry(const UnopenableEntry&) = delete;
  UnopenableEntry& operator=(const UnopenableEntry&) = delete;

 private:
  intptr_t handle_ = -1;
};

}  // namespace hamlo::app
