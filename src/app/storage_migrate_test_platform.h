// app/storage_migrate_test_platform.h
//
// What the migration tests arrange each platform's own way (storage_migrate_posix_test.cpp,
// storage_migrate_windows_test.cpp). For tests only.
#pragma once

#include <filesystem>
#include <memory>

namespace hamlo::app {

// An entry in a folder that a copy cannot open, whoever runs the test, for as long as the
// object lives: a socket on POSIX, a file held open without sharing on Windows.
class UnopenableEntry {
 public:
  explicit UnopenableEntry(const std::filesystem::path& path);

 private:
  std::shared_ptr<void> held_;  // what keeps the entry unopenable, where something must
};

}  // namespace hamlo::app
