// Waiting for a condition that another thread or process brings about: the condition is
// checked until it holds or the limit has passed, never for a fixed time.
#pragma once

#include <chrono>
#include <functional>

namespace velmor::testing {

// True as soon as `condition` holds; false when it still does not once `limit` has passed.
// The condition is checked at least once.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

}  // namespace velmor::testing
