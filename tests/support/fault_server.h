// A loopback HTTP server that misbehaves on request. Paths without a fault get their
// content set with put(), else are relayed to an upstream server (another fixture or the
// stand-in services), else answer 404. A fault applies to every request whose path starts
// with its prefix, until heal().
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::testing {

enum class Fault {
  kNone,
  kCutBody,            // the whole length promised, half of the body sent, then closed
  kEmptyBody,          // the whole length promised, closed before the first byte
  kStallAfterHeaders,  // the headers, then silence until the client gives up
  kStallMidBody,       // the headers and half of the body, then silence
  kNotFoundNoBody,     // 404 that promises a page and closes without a byte of it
  kServerError,        // 500 with an HTML page
  kHtmlPage,           // 200 with an HTML page instead of the content
  kCloseAtConnect,     // the connection is closed before the request is read
  kEndless,            // 200 without a length and bytes without end
};

// For test names and messages.
const char* faultName(Fault fault);

class FaultServer {
 public:
  explicit FaultServer(std::string upstream = "");
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // "http://127.0.0.1:PORT"
  const std::string& base() const { return base_; }
  std::string url(const std::string& path) const { return base_ + path; }

  void put(const std::string& path, std::string body,
           std::string contentType = "application/octet-stream");
  void inject(Fault fault, const std::string& pathPrefix = "");
  void heal();

  // Requests whose path (query left out) was exactly `path`, faulty or not.
  int hits(const std::string& path) const;
  // Every request target received, in order, as sent (escapes kept).
  std::vector<std::string> targets() const;
  // Connections still being answered (a stalled one counts until its client gives up).
  int openConnections() const { return open_.load(); }

 private:
  struct Content {
    int status = 200;
    std::string body;
    std::string contentType;
  };
  struct Request {
    std::string method;
    std::string target;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  void acceptLoop();
  void serve(int fd);
  bool readRequest(int fd, Request& request);
  Content healthy(const Request& request);
  Fault faultFor(const std::string& path) const;
  // Waits until the client closes or the server stops.
  void waitForEnd(int fd);

  std::string upstream_;
  std::string base_;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<int> open_{0};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::map<std::string, Content> contents_;
  std::vector<std::pair<std::string, Fault>> faults_;
  std::map<std::string, int> hits_;
  std::vector<std::string> targets_;
};

}  // namespace velmor::testing
