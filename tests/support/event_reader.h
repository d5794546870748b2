// Reads the dev shell's server-sent events on a thread of its own until destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace velmor::testing {

class EventReader {
 public:
  explicit EventReader(const std::string& url);
  ~EventReader();
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  bool connected() const { return connected_; }
  // Everything received so far.
  std::string text() const;
  // Waits until the received text holds `fragment`; false when the limit ran out first.
  bool waitFor(const std::string& fragment, std::chrono::seconds limit) const;

 private:
  std::thread thread_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace velmor::testing
