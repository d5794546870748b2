// Threads that an App runs beside the page's calls (the start-up chores, the update
// download). shutdown(), also run by the destructor, wakes every sleeping task, tells
// running transfers to stop through stopFlag() and joins them all, so no task outlives
// its owner.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velmor::backend {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  ~BackgroundTasks();
  BackgroundTasks(const BackgroundTasks&) = delete;
  BackgroundTasks& operator=(const BackgroundTasks&) = delete;

  // Runs `task` on a thread of its own; false (task not run) once shutdown has begun.
  bool spawn(std::function<void()> task);
  // Sleeps; false (at once) when shutdown has begun.
  bool sleepFor(std::chrono::milliseconds duration);
  bool stopping() const { return stop_.load(); }
  // Set once shutdown has begun; transfers poll it.
  const std::atomic<bool>& stopFlag() const { return stop_; }
  // Waits until no task runs; false when the limit ran out first.
  bool waitIdle(std::chrono::milliseconds limit);
  void shutdown();

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };
  void reapDone();  // joins finished threads; mutex_ held

  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<Task> tasks_;
  size_t running_ = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace velmor::backend
