// util/process.h
//
// Running another program from an argument vector: never through a shell, so no path or
// argument is ever parsed as a command. Standard input is empty; standard output and standard
// error are collected byte for byte.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace hamlo {

struct ProcessResult {
  // The failure in its usual text ("exit status 1", "signal: killed"), empty on exit 0.
  std::string runError;
  std::string out;
  std::string err;
  bool ok() const { return runError.empty(); }
};

// Runs argv[0] (looked up on PATH when it holds no slash) with the rest as its arguments. A
// program that cannot be started is an error; one that runs past `timeout` is killed and
// reported through runError.
Result<ProcessResult> RunProcess(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds timeout);

}  // namespace hamlo
