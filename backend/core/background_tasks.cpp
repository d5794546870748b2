/*
 * Each task gets a thread and a list slot; stop_, running_ and the slots' done marks change under
 * mutex_, and changed_ wakes both sleepers and idle waiters.
 */
#include "backend/core/background_tasks.h"

namespace velmor::backend {

BackgroundTasks::~BackgroundTasks() {
  shutdown();
}

// A done mark seen under mutex_ means the thread has already released that mutex for the last
// time, so join() cannot deadlock here.
void BackgroundTasks::reapDone() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (it->done) {
      if (it->thread.joinable()) it->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

bool BackgroundTasks::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stop_) return false;
  reapDone();
  auto& slot = tasks_.emplace_back();
  ++running_;
  slot.thread = std::thread([this, &slot, task = std::move(task)] {
    task();
    std::lock_guard lock(mutex_);
    slot.done = true;
    --running_;
    changed_.notify_all();
  });
  return true;
}

bool BackgroundTasks::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stop_.load(); });
}

bool BackgroundTasks::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return running_ == 0; });
}

void BackgroundTasks::shutdown() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
    // Splicing keeps each slot's address, which its thread still writes to; the joins happen
    // unlocked because that write needs mutex_.
    tasks.splice(tasks.end(), tasks_);
  }
  for (auto& t : tasks) {
    if (t.thread.joinable()) t.thread.join();
  }
}

}  // namespace velmor::backend
