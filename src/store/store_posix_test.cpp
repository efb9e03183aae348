// What only POSIX systems let a test arrange or observe: file modes, a file-size limit, named
// pipes and devices.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "store/store.h"
#include "util/fs.h"
#include "util/testing/deadline.h"
#include "util/testing/temp_dir.h"

namespace hamlo::store {
namespace {

namespace fs = std::filesystem;
using hamlo::testing::TempDir;
using hamlo::testing::WriteFile;

TEST(StorePosix, ACopyIsReadableByEveryone) {
  TempDir dir;
  auto store = Store::New(dir / "root");
  ASSERT_TRUE(store);
  auto stored = store->PutBytes("abc", ".txt");
  ASSERT_TRUE(stored) << stored.error().message();
  struct stat info;
  ASSERT_EQ(::stat(store->Abs(stored->relativePath).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A full disk, as far as this process can tell: files may not grow past 10 bytes.
TEST(StorePosix, AFailedWriteIsWrappedAndLeavesNothingUnderTheName) {
  TempDir dir;
  auto store = Store::New(dir / "root");
  ASSERT_TRUE(store);
  const auto big = dir / "big.bin";
  WriteFile(big, std::string(100, 'x'));
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = store->Put(big);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().message().starts_with("write stored file: write "))
      << full.error().message();
  for (const auto& entry : fs::recursive_directory_iterator(dir / "root")) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
}

// Only regular files are kept. Opening a named pipe waits for a writer that never comes and
// /dev/zero never ends: both are refused at once, like a folder, and nothing is written.
TEST(StorePosix, AnythingButARegularFileIsRefusedAtOnce) {
  TempDir dir;
  auto store = Store::New(dir / "root");
  ASSERT_TRUE(store);
  const fs::path fifo = dir / "src/pipe.txt";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir / "src/link-to-pipe.txt");
  fs::create_symlink("/dev/zero", dir / "src/zero.bin");
  for (const fs::path& path : {fifo, dir / "src/link-to-pipe.txt", fs::path("/dev/zero"),
                               dir / "src/zero.bin", dir.path()}) {
    testing::MustReturnWithin(std::chrono::seconds(5), "storing " + path.string(), [&] {
      auto hash = store->HashFile(path);
      ASSERT_FALSE(hash) << path;
      EXPECT_TRUE(hash.error().is(ErrNotRegular)) << path << ": " << hash.error().message();
      auto put = store->Put(path);
      ASSERT_FALSE(put) << path;
      EXPECT_TRUE(put.error().is(ErrNotRegular)) << path << ": " << put.error().message();
      EXPECT_EQ(put.error().message().rfind("open " + path.string() + ": ", 0), 0u)
          << put.error().message();
    });
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir / "root")) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
  // A link to a regular file is that file.
  const auto real = dir / "src/real.txt";
  WriteFile(real, "abc");
  fs::create_symlink(real, dir / "src/link.txt");
  auto linked = store->Put(dir / "src/link.txt");
  ASSERT_TRUE(linked) << linked.error().message();
  EXPECT_EQ(linked->hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(linked->size, 3);
}

}  // namespace
}  // namespace hamlo::store
