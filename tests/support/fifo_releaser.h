// Keeps a test from hanging on a FIFO: while alive, opens the FIFO for writing now and then,
// so that a reader that waits for a writer gets an empty stream instead of waiting forever.
#pragma once

#include <atomic>
#include <filesystem>
#include <thread>

namespace velmor::testing {

class FifoReleaser {
 public:
  explicit FifoReleaser(std::filesystem::path fifo);
  ~FifoReleaser();
  FifoReleaser(const FifoReleaser&) = delete;
  FifoReleaser& operator=(const FifoReleaser&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace velmor::testing
