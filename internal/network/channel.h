// A queue between threads: any number of senders, one or more receivers. Sending never
// blocks (the buffer grows), so a sender can always finish even when nobody reads any
// more; receiving blocks until a value arrives or the channel is closed and drained.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace velmor::network {

template <class T>
class Channel {
 public:
  // False (and the value dropped) once the channel is closed.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // No more values; receivers get what is queued, then nullopt.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  // receive() that gives up after `limit`: then nullopt with `timedOut` set.
  std::optional<T> receiveFor(std::chrono::milliseconds limit, bool& timedOut) {
    std::unique_lock lock(mutex_);
    timedOut = !ready_.wait_for(lock, limit, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace velmor::network
