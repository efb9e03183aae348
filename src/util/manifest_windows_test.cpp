// The manifest every program of ours carries (tools/windows/hamlo.manifest), checked in a
// program that carries it: UTF-8 as the process's ANSI code page, so that libraries calling the
// narrow file functions (Xapian, SQLite) reach the files the program names in UTF-8.
#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "util/testing/temp_dir.h"
#include "util/windows.h"

namespace hamlo {
namespace {

namespace fs = std::filesystem;

TEST(Manifest, AnsiCodePageIsUtf8) { EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8)); }

TEST(Manifest, NarrowFileFunctionsTakeUtf8Paths) {
  testing::TempDir dir;
  const fs::path wide = dir.path() / fs::path(u8"窖窖 笔记.txt");
  const std::string utf8 = windows::Narrow(wide.native());
  HANDLE file = CreateFileA(utf8.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(file);
  EXPECT_TRUE(fs::exists(wide)) << "the narrow call made another name";
}

}  // namespace
}  // namespace hamlo
