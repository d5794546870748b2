// Deterministic pseudo-random bytes for generated content. Each item draws from its own
// stream, seeded by the content seed and the item's label, so adding items never changes
// the bytes of the others.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::sandbox {

class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  // A stream for one named item.
  Random(uint64_t seed, std::string_view label);

  uint64_t next();
  // A number in [0, n); n must not be 0.
  uint64_t below(uint64_t n) { return next() % n; }
  // A number in [low, high].
  uint64_t between(uint64_t low, uint64_t high) { return low + below(high - low + 1); }
  std::string bytes(size_t size);

 private:
  uint64_t state_;
};

}  // namespace velmor::sandbox
