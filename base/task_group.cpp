#include "base/task_group.h"

#include <exception>
#include <system_error>
#include <vector>

#include "base/log.h"

namespace velmor::base {

TaskGroup::~TaskGroup() {
  shutdown();
}

Status TaskGroup::spawn(std::function<void()> task) {
  std::vector<std::thread> finished;
  Status started;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return Error("the launcher is shutting down");
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done) {
        finished.push_back(std::move(it->thread));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    Task& slot = tasks_.emplace_back();
    try {
      // The new thread marks its slot under mutex_, which is held until the slot owns it.
      slot.thread = std::thread([this, &slot, task = std::move(task)]() mutable {
        try {
          task();
        } catch (const std::exception& e) {
          VLOGF("A {} ended with an exception: {}", kind_, e.what());
        } catch (...) {
          VLOGF("A {} ended with an unknown exception", kind_);
        }
        task = nullptr;
        std::lock_guard done(mutex_);
        slot.done = true;
        --running_;
        changed_.notify_all();
      });
      ++running_;
    } catch (const std::system_error& e) {
      tasks_.pop_back();
      VLOGF("Failed to start a {}: {}", kind_, e.what());
      started = Error(fmt::format("start a {}: {}", kind_, e.what()));
    }
  }
  // Joined outside the lock: a finished thread may still be on its way out.
  for (auto& thread : finished) thread.join();
  return started;
}

bool TaskGroup::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, duration, [&] { return stop_.load(); });
}

bool TaskGroup::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return running_ == 0; });
}

void TaskGroup::waitIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return running_ == 0; });
}

void TaskGroup::shutdown() {
  std::list<Task> tasks;
  {
    std::lock_guard lock(mutex_);
    if (!stop_.exchange(true)) {
      stopSignal_.fire();
      changed_.notify_all();
    }
    // Spliced nodes keep their addresses, so a thread still running marks its own slot.
    tasks.splice(tasks.end(), tasks_);
  }
  for (auto& task : tasks) {
    if (task.thread.joinable()) task.thread.join();
  }
}

}  // namespace velmor::base
