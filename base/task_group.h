// Threads that run beside their owner's work: the start-up chores and the update download,
// the watchers of a started game, the dev shell's connections. shutdown(), also run by the
// destructor, raises stopFlag() for transfers, fires stopSignal() for readers, wakes every
// sleeping task and joins them all, so no task outlives its group. A finished thread is
// joined at the next spawn.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/output_lines.h"

namespace velmor::base {

// `work()`'s answer; an exception it throws becomes its error ("<what>: <exception text>"), so
// work handed to a task's thread answers with it instead of ending the process.
template <class F>
auto catchingErrors(std::string_view what, F&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& e) {
    return Error(fmt::format("{}: {}", what, e.what()));
  } catch (...) {
    return Error(fmt::format("{}: unknown exception", what));
  }
}

class TaskGroup {
 public:
  // `kind` names a task in the error of a thread that could not be made ("game task").
  explicit TaskGroup(std::string kind) : kind_(std::move(kind)) {}
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a thread of its own; an error (the task not run) once shutdown has begun
  // or when no thread can be made. What the task holds is released before it counts as done.
  // An exception that leaves the task is logged and ends only the task (a task whose caller
  // waits for an answer hands it on: catchingErrors).
  Status spawn(std::function<void()> task);
  // Sleeps; false (at once) when shutdown has begun.
  bool sleepFor(std::chrono::milliseconds duration);
  bool stopping() const { return stop_.load(); }
  // Set once shutdown has begun; transfers poll it.
  const std::atomic<bool>& stopFlag() const { return stop_; }
  // Fires once shutdown has begun, waking readers blocked on a pipe.
  const WakeSignal& stopSignal() const { return stopSignal_; }
  // Waits until no task runs; false when the limit ran out first.
  bool waitIdle(std::chrono::milliseconds limit);
  void waitIdle();
  void shutdown();

 private:
  struct Task {
    std::thread thread;
    bool done = false;
  };

  const std::string kind_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a task ended, or shutdown began
  std::list<Task> tasks_;            // a list: a running thread keeps its slot's address
  size_t running_ = 0;
  std::atomic<bool> stop_{false};
  WakeSignal stopSignal_;
};

}  // namespace velmor::base
