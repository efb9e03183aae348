// util/worker_pool.h
//
// A fixed number of threads taking jobs in the order they were posted: work from outside (the
// page's calls) runs side by side without a thread for each piece, however much of it arrives.
//
// Thread-safety: Post and TryPost may be called from any thread. The destructor runs the jobs still
// queued, then joins the threads; once it has begun only a job may post (its own thread runs the
// job).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hamlo {

class WorkerPool {
 public:
  explicit WorkerPool(size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void Post(std::function<void()> job);
  // Posts `job` only when an idle thread will take it at once, and says whether it did: for work
  // a caller would rather do itself than wait for.
  bool TryPost(std::function<void()> job);

 private:
  void work();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;  // threads waiting for a job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace hamlo
