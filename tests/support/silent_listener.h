// A loopback port that takes connections and never answers: the kernel completes the
// handshake from the listen queue, and nothing is ever read or written.
#pragma once

#include <string>

namespace velmor::testing {

// A listening TCP socket on 127.0.0.1 at a free port (close-on-exec); `base` becomes
// "http://127.0.0.1:PORT". Throws std::runtime_error naming `what` when it cannot listen.
int listenOnLoopback(int backlog, std::string& base, const char* what);

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& base() const { return base_; }

 private:
  int fd_ = -1;
  std::string base_;
};

}  // namespace velmor::testing
