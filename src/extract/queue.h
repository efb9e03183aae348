// extract/queue.h
//
// A queue of extraction jobs with one worker thread. Jobs run one at a time, and the handler for
// a job returns before the next job starts.
//
// Jobs for the media tool (PDFs and pictures, when the extractor has that tool) take seconds
// each, so they wait in a lane of their own: the worker takes them, in arrival order, only
// when no other job waits, and their lane has no bound. A drop of 500 screenshots then neither
// blocks the capture that queues them nor holds back the text of a document dropped after.
// Every other job runs in arrival order.
//
// Thread-safety: Enqueue may be called from any thread; it blocks while 256 other jobs are
// waiting. Close drains the other jobs (it returns once every one enqueued before it has been
// handled) and the media job under way, and drops the waiting media jobs: minutes of
// recognition must not hold up quitting. Their owner keeps them pending and queues them again.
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
  // Media jobs waiting or under way.
  size_t MediaJobs();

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
  std::deque<Job> mediaJobs_;
  bool mediaRunning_ = false;
  bool closed_ = false;
  std::thread worker_;
};

}  // namespace hamlo::extract
