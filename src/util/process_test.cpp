/*
 * Runs a small helper program in its echo, fail and sleep modes and checks what RunProcess brings
 * back: arguments, streams, exit status, time-out and start failure.
 */
#include "util/process.h"

#include <gtest/gtest.h>

#include "util/fs.h"
#include "util/platform.h"

namespace hamlo {
namespace {

using namespace std::chrono_literals;

std::string child() { return (ExecutableDir() / HAMLO_PROCESS_CHILD).string(); }

// Each argument arrives whole and unchanged, whatever the platform's command line makes of
// white space, quotes and backslashes.
TEST(RunProcess, ArgumentsArriveAsGiven) {
  const std::vector<std::string> args = {
      "plain",      "with space", "",          "quote\"inside", "trailing\\",
      "two\\\\\"q", "\"quoted\"", "tab\there", "a\\b c\\d",     "\\\\server\\share\\"};
  std::vector<std::string> argv = {child(), "echo"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto result = RunProcess(argv, 30s);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_TRUE(result->ok()) << result->runError;
  std::string want;
  for (const auto& a : args) want += a + "\n";
  // The C runtime of Windows writes "\r\n" to a text-mode stdout.
  std::string out = result->out;
  // No argument above holds a carriage return, so this removes just the ones the runtime added.
  std::erase(out, '\r');
  EXPECT_EQ(out, want);
}

TEST(RunProcess, ExitStatusAndBothStreams) {
  auto result = RunProcess({child(), "fail"}, 30s);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->runError, "exit status 3");
  // Neither text ends in a newline, so an added or lost byte would show.
  EXPECT_EQ(result->out, "to stdout");
  EXPECT_EQ(result->err, "to stderr");
}

TEST(RunProcess, AProgramPastItsTimeIsEnded) {
  const auto start = std::chrono::steady_clock::now();
  auto result = RunProcess({child(), "sleep"}, 1s);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->runError, "运行超过 1 秒，已终止");
  // The child sleeps for a minute, so ending within 30 s shows it was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(RunProcess, AMissingProgramIsNotFound) {
  auto result = RunProcess({(ExecutableDir() / "no-such-program").string()}, 30s);
  // A failed start makes the Result itself an error; a program that ran and failed is reported
  // through runError.
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is(ErrNotExist)) << result.error().message();
}

}  // namespace
}  // namespace hamlo
