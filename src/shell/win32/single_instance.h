// shell/win32/single_instance.h
//
// One running program per user and storage on Windows: a named mutex says whether one runs, and
// a named pipe of the running one hears a second start ask it to come forward. The pipe's
// security descriptor grants the current user alone, and it refuses remote clients: no other
// user's program, and nothing over the network, can reach it.
//
// Thread-safety: Claim once, from the thread that then receives `raise`'s calls' effects (the
// pipe is served on a thread of its own, which calls `raise`).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/error.h"

namespace hamlo::shell::win32 {

class SingleInstance {
 public:
  enum class Claimed {
    kFirst,       // this is the only one; a second start will call raise
    kHandedOver,  // one was running and was asked to come forward
  };

  SingleInstance();
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // `key` names the instance (the storage's home folder). An error when another one runs but
  // does not answer.
  Result<Claimed> Claim(const std::string& key, std::function<void()> raise);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The names Claim uses for `key`, for tests: the mutex's and the pipe's.
std::wstring InstanceMutexName(const std::string& key);
std::wstring InstancePipeName(const std::string& key);

}  // namespace hamlo::shell::win32
