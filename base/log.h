// The process-wide log: every line goes to standard output and, once initLogger has
// opened it, to "app.log". A line reads "2026/12/15 13:04:05 app.cpp:42: message".
//
//   VLOG("Java found at", path);            // print-line style: operands joined by blanks
//   VLOGF("Downloading {} files", count);   // format style
//
// Passwords, tokens and staff keys are never passed to these.
#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace velmor::base {

// Creates `dir` (0755) and opens `dir`/"app.log" for appending (0644); then writes
// "==== Launcher started ====". A failure is printed on standard output and the log goes
// on with standard output alone.
void initLogger(const std::filesystem::path& dir);

// Writes one whole line; file is the caller's __FILE__ (only its base name is shown).
void logLine(const char* file, int line, std::string_view message);

namespace detail {
template <class T>
void appendOperand(std::string& out, const T& value) {
  if (!out.empty()) out += ' ';
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
}

template <class... Args>
std::string joinOperands(const Args&... args) {
  std::string out;
  (appendOperand(out, args), ...);
  return out;
}
}  // namespace detail

}  // namespace velmor::base

#define VLOG(...) \
  ::velmor::base::logLine(__FILE__, __LINE__, ::velmor::base::detail::joinOperands(__VA_ARGS__))
#define VLOGF(...) ::velmor::base::logLine(__FILE__, __LINE__, ::fmt::format(__VA_ARGS__))
