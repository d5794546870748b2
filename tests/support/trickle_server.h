// Loopback ports for the ways a service can fail before it says anything useful: one that
// refuses every connection, and a server that sends its reply one byte at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::testing {

// A port of 127.0.0.1 that is bound and never listens: every connection is refused, and no
// other program can take the port while this lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& base() const { return base_; }

 private:
  int fd_ = -1;
  std::string base_;
};

// Answers each request with `head` at once, then `slow` one byte per `interval` until it is
// sent or the client goes. A reply whose status line is itself slow has an empty head.
// Without `readsRequest` the reply goes out as soon as the connection is taken (a plain
// server in the way of a TLS handshake).
class TrickleServer {
 public:
  TrickleServer(std::string head, std::string slow,
                std::chrono::milliseconds interval = std::chrono::seconds(1),
                bool readsRequest = true);
  ~TrickleServer();
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& base() const { return base_; }

 private:
  void acceptLoop();
  void serve(int fd);
  // Waits up to `limit` for the stop; true when it came.
  bool stopWithin(int fd, std::chrono::milliseconds limit, bool* clientGone);

  const std::string head_;
  const std::string slow_;
  const std::chrono::milliseconds interval_;
  const bool readsRequest_;
  std::string base_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::thread acceptThread_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
};

}  // namespace velmor::testing
