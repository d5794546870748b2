/*
 * Polls the condition every 20 milliseconds against a steady-clock deadline.
 */
#include "tests/support/wait.h"

#include <thread>

namespace velmor::testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    // Comes after the check, so a condition met during the last sleep still counts.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace velmor::testing
