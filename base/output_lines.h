// Reading a child's output line by line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"

namespace velmor::base {

// The longest output line handed on whole, line feed included.
inline constexpr size_t kOutputLineLimit = 65536;

using LineFn = std::function<void(std::string_view line)>;

// Cuts a byte stream into lines: a line ends at a line feed, a carriage return before it
// is dropped, and a last line without a line feed still counts. A line longer than the
// limit (line feed included) is handed on in pieces of limit - 1 bytes, so reading never
// waits for the end of an endless line.
class OutputLineSplitter {
 public:
  explicit OutputLineSplitter(size_t limit = kOutputLineLimit) : maxContent_(limit - 1) {}

  void feed(std::string_view bytes, const LineFn& onLine);
  // The stream ended: hands on the last line if it had no line feed.
  void finish(const LineFn& onLine);

 private:
  size_t maxContent_;
  std::string pending_;
  bool afterSplit_ = false;
};

// Once fired, wakes every reader blocked in readOutputLines, for good.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void fire();
  // Readable once fired (for poll); -1 when no pipe could be made.
  int fd() const { return read_.get(); }

 private:
  UniqueFd read_;
  UniqueFd write_;
};

// One output pipe of a child and what becomes of its lines.
struct OutputStream {
  UniqueFd fd;
  LineFn onLine;
};

// Reads the streams until the child closes them all (or `wake` fires), handing on each
// line as it completes; a stream's last line is handed on when that stream ends.
void readOutputLines(std::vector<OutputStream> streams, const WakeSignal* wake = nullptr);

}  // namespace velmor::base
