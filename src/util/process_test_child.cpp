// The program util's process_test runs: `echo ARGS...` prints each argument on a line of its own,
// `fail` writes to both streams and exits with status 3, `sleep` sleeps for a minute.
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "echo") {
    for (int i = 2; i < argc; ++i) std::printf("%s\n", argv[i]);
    return 0;
  }
  if (mode == "fail") {
    std::fputs("to stdout", stdout);
    std::fputs("to stderr", stderr);
    return 3;
  }
  if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  return 2;
}
