// Text forms shared by log lines and messages.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace velmor::base {

// A duration as "1m30.25s", "1h0m5s", "250ms", "1.5µs" or "0s": the largest unit first,
// trailing zero decimals dropped.
std::string formatDuration(std::chrono::nanoseconds d);

// The text in double quotes with backslash escapes for quotes, backslashes and
// characters that do not print.
std::string quote(std::string_view text);

// Leading and trailing white space removed.
std::string_view trimSpace(std::string_view text);

}  // namespace velmor::base
