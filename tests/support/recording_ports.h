// Recording stand-ins for the window: every emitted event is kept, dialogs answer from a
// queue, quit requests are counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "backend/core/ports.h"

namespace velmor::testing {

struct RecordedEvent {
  std::string name;
  base::Json payload;
};

// Emitting threads append under the mutex and wake the waiters. Readers get copies, so a test can
// walk the events while more arrive.
class RecordingEventSink : public backend::EventSink {
 public:
  void emit(const std::string& name, const base::Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({name, payload});
    changed_.notify_all();
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Filters the snapshot that events() returns, so the mutex is not held during the loop and
  // arrival order is kept.
  std::vector<RecordedEvent> named(const std::string& name) const {
    std::vector<RecordedEvent> out;
    for (auto& e : events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Waits until an event of that name has arrived (true) or the time is up (false).
  bool waitFor(const std::string& name,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so an event recorded before the call counts too. To
    // wait for a fresh one of the same name, call clear() before the action that triggers it.
    return changed_.wait_for(lock, limit, [&] {
      for (auto& e : events_) {
        if (e.name == name) return true;
      }
      return false;
    });
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  // Mutable like the mutex, because the const waitFor has to wait on it.
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

// Dialog answers are used up first in, first out, and one mutex guards the queue, the last options
// and the quit count.
class FakeShellPort : public backend::ShellPort {
 public:
  // Queues the next dialog answer ("" = cancelled).
  void answerDialog(std::string path) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(path));
  }

  base::Result<std::string> openFileDialog(const backend::OpenFileOptions& options) override {
    std::lock_guard lock(mutex_);
    // Stored before the queue is looked at, so a dialog without a queued answer is recorded as
    // well.
    lastOptions_ = options;
    // An empty queue counts as a cancelled dialog; the call does not wait for an answer.
    if (answers_.empty()) return std::string();
    auto path = answers_.front();
    answers_.pop_front();
    return path;
  }

  void quit() override {
    std::lock_guard lock(mutex_);
    ++quitCount_;
  }

  int quitCount() const {
    std::lock_guard lock(mutex_);
    return quitCount_;
  }

  backend::OpenFileOptions lastOptions() const {
    std::lock_guard lock(mutex_);
    return lastOptions_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> answers_;
  backend::OpenFileOptions lastOptions_;
  int quitCount_ = 0;
};

}  // namespace velmor::testing
