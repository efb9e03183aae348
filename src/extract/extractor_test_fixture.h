// The Office tool's stand-in and the files the extractor tests read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/testing/temp_dir.h"

namespace hamlo::extract {

namespace fs = std::filesystem;
using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

class ExtractorTest : public ::testing::Test {
 protected:
  // A stand-in for the Office tool: a shell script with the given body (run only on POSIX).
  // A file's name, then its content.
  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
  std::string tool(std::string_view name, std::string_view body) {
    const fs::path path = dir / name;
    WriteFile(path, fmt::format("#!/bin/sh\n{}\n", body));
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path.string();
  }
  fs::path file(std::string_view name, std::string_view bytes) {
    WriteFile(dir / name, bytes);
    return dir / name;
  }
  TempDir dir;
};

}  // namespace hamlo::extract
