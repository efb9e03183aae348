/*
 * Passes jobs from Enqueue's callers to one worker through two deques guarded by mu_. Callers wait
 * on changed_ for room, the worker for work. Close sets closed_, which ends both waits, then joins
 * the worker.
 */
#include "extract/queue.h"

namespace hamlo::extract {

Queue::Queue(const Extractor& extractor, Handler handle)
    : extractor_(extractor), handle_(std::move(handle)), worker_([this] { work(); }) {}

Queue::~Queue() { Close(); }

void Queue::Enqueue(int64_t id, std::filesystem::path absPath, std::string kind) {
  const bool media = extractor_.UsesMediaTool(absPath.string(), kind);
  std::unique_lock lock(mu_);
  if (!media) changed_.wait(lock, [&] { return closed_ || jobs_.size() < kQueueCapacity; });
  if (closed_) return;
  (media ? mediaJobs_ : jobs_).push_back({id, std::move(absPath), std::move(kind)});
  // Wakes all waiters, since a single wake-up could go to a caller waiting for room instead of the
  // worker.
  changed_.notify_all();
}

void Queue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    mediaJobs_.clear();
    changed_.notify_all();
  }
  if (worker_.joinable()) worker_.join();
}

size_t Queue::MediaJobs() {
  std::lock_guard lock(mu_);
  return mediaJobs_.size() + (mediaRunning_ ? 1 : 0);
}

void Queue::work() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      // Cleared only here, after the handler has returned, so MediaJobs counts a job until its
      // result is delivered.
      mediaRunning_ = false;
      changed_.wait(lock, [&] { return closed_ || !jobs_.empty() || !mediaJobs_.empty(); });
      auto& lane = jobs_.empty() ? mediaJobs_ : jobs_;
      if (lane.empty()) return;  // closed and drained
      mediaRunning_ = &lane == &mediaJobs_;
      job = std::move(lane.front());
      lane.pop_front();
      changed_.notify_all();
    }
    // Runs without mu_, so callers can go on queueing during a slow extraction.
    auto text = extractor_.Extract(job.absPath, job.kind);
    if (text) {
      handle_(job.id, std::move(*text), "");
    } else if (text.error().is(ErrSkipped)) {
      handle_(job.id, "", "");
    } else {
      handle_(job.id, "", text.error().message());
    }
  }
}

}  // namespace hamlo::extract
