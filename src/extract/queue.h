// extract/queue.h
//
// A first-in first-out queue of extraction jobs with one worker thread. Jobs run one at a time
// in arrival order, and the handler for a job returns before the next job starts.
//
// Thread-safety: Enqueue may be called from any thread; it blocks while 256 jobs are waiting.
// Close drains: it returns once every job enqueued before it has been handled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "extract/extractor.h"

namespace hamlo::extract {

// Called on the worker thread with the job's id and either the text (empty error) or the
// error's message (empty text). A skipped file gives empty text and empty error. The text is
// handed over, not copied: it may be 10 MiB.
using Handler = std::function<void(int64_t id, std::string text, const std::string& error)>;

inline constexpr size_t kQueueCapacity = 256;

class Queue {
 public:
  Queue(const Extractor& extractor, Handler handle);
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Jobs enqueued after Close are dropped: nothing would ever run them.
  void Enqueue(int64_t id, std::filesystem::path absPath, std::string kind);
  void Close();

 private:
  struct Job {
    int64_t id;
    std::filesystem::path absPath;
    std::string kind;
  };
  void work();

  const Extractor& extractor_;
  Handler handle_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool closed_ = false;
  std::thread worker_;
};

}  // namespace hamlo::extract
