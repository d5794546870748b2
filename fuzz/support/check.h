// Checks of a fuzz target: a broken promise stops the run with a message and an abort, which
// libFuzzer records as a crash together with the input that caused it.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond, ...)                                                           \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      ::fmt::print(stderr, "broken promise at {}:{}: {}\n", __FILE__, __LINE__, #cond); \
      ::fmt::print(stderr, "" __VA_ARGS__);                                             \
      ::std::fputc('\n', stderr);                                                       \
      ::std::abort();                                                                   \
    }                                                                                   \
  } while (0)

namespace velmor::fuzz {

// The lines of `text` split at '\n'; a text ending in '\n' ends with an empty line.
inline std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

// The fuzzer's bytes, read front to back; past the end every read gives zero / empty.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // Up to the next NUL (consumed) or the end.
  std::string_view field() {
    size_t nul = rest_.find('\0');
    std::string_view out = rest_.substr(0, nul);
    rest_.remove_prefix(nul == std::string_view::npos ? rest_.size() : nul + 1);
    return out;
  }
  std::string_view rest() {
    std::string_view out = rest_;
    rest_ = {};
    return out;
  }

 private:
  std::string_view rest_;
};

}  // namespace velmor::fuzz
