// util/testing/temp_dir.h
//
// A fresh folder under the system's temporary folder, removed with everything in it when the
// test ends. For tests only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace hamlo::testing {

// Owns one folder from construction to destruction. Copying is deleted, which also rules out
// moving, so the folder is not removed twice.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    // create_directory returns false when the name is already taken, and another number is drawn;
    // other failures throw.
    do {
      path_ = std::filesystem::temp_directory_path() / ("hamlo-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ec;
    // A test may have taken away the owner's rights on the folder, which would block the removal.
    // The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace hamlo::testing
