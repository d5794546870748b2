/*
 * Turns a seed and an optional label into a repeatable stream: the label's hash is XORed into the
 * starting state, and each draw advances that state by a fixed step and scrambles a copy.
 */
#include "tools/sandbox/random.h"

#include <cstring>

namespace velmor::sandbox {

namespace {

uint64_t fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

Random::Random(uint64_t seed, std::string_view label) : state_(seed ^ fnv1a(label)) {}

// splitmix64: fast, and good enough for filler bytes.
uint64_t Random::next() {
  uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::string Random::bytes(size_t size) {
  std::string out(size, '\0');
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t v = next();
    std::memcpy(out.data() + i, &v, 8);
  }
  // A tail of 1 to 7 bytes costs a whole draw, so 10 bytes use two.
  if (i < size) {
    uint64_t v = next();
    std::memcpy(out.data() + i, &v, size - i);
  }
  return out;
}

}  // namespace velmor::sandbox
