// A loopback HTTP server that misbehaves on request. Paths without a fault get their
// content set with put() (with an ETag, and the rest of it to a "Range: bytes=N-" whose
// If-Range matches; all of it when If-Range is missing or differs), else are relayed to an
// upstream server (another fixture or the stand-in services), else answer 404. A fault applies to
// every request whose path starts with its prefix, for a number of requests or until heal().
// A kIgnoreRange or kNewValidator injected after a cut or a stall also shapes the reply that
// the cut or stall breaks: a server without ranges, or one whose file keeps changing, on a
// link that breaks.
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
  kCutAfter,           // the reply's whole length promised, `param` bytes of it sent, closed
  kUnavailable,        // 503 with "Retry-After: <param>" (no such header when param < 0)
  kLyingRange,         // a Range request gets 206 with all of it, said to start at byte 0
  kIgnoreRange,        // 200 with all of it, whatever Range asks
  kNewValidator,       // a new ETag on every reply, so no If-Range ever matches
  kPartialUnasked,     // 206 with all of it even to a request without Range
  kRefuse,             // status `param` with an HTML page
  kOddPartial,         // a Range request gets a 206 that is wrong as OddPartial `param` says
};

// What a kOddPartial reply gets wrong (a request without Range gets the whole content).
enum OddPartial : long long {
  kEndsEarly,       // half of the rest, its Content-Range ending there
  kLongerFile,      // the rest of a file one kilobyte longer, same ETag
  kOtherValidator,  // the rest of other content of the same length, another ETag
  kNoValidator,     // the right rest without an ETag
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
  // `param` is the fault's number (see Fault); `times` < 0: until heal().
  void inject(Fault fault, const std::string& pathPrefix = "", long long param = 0, int times = -1);
  void heal();

  // Requests whose path (query left out) was exactly `path`, faulty or not.
  int hits(const std::string& path) const;
  // Every request target received, in order, as sent (escapes kept).
  std::vector<std::string> targets() const;
  // Body bytes sent for that path (query left out), every reply counted.
  long long bytesSent(const std::string& path) const;
  // The Range header of each request for that path, in order ("" when none).
  std::vector<std::string> ranges(const std::string& path) const;
  // Connections still being answered (a stalled one counts until its client gives up).
  int openConnections() const { return open_.load(); }

 private:
  struct Content {
    int status = 200;
    std::string body;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  struct Injected {
    std::string prefix;
    Fault fault;
    long long param;
    int times;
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
  // `freshValidator`: the reply gets an ETag never seen before.
  Content healthy(const Request& request, bool freshValidator = false);
  // The fault of the first matching injection; `consume` counts one request against it.
  Injected faultFor(const std::string& path, bool consume);
  // kIgnoreRange or kNewValidator when one is injected for the path, else kNone.
  Fault replyShapeFor(const std::string& path);
  bool sendBody(int fd, const std::string& path, std::string_view data);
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
  std::mutex relayMutex_;
  std::vector<std::thread> connections_;
  std::map<std::string, Content> contents_;
  std::vector<Injected> faults_;
  std::map<std::string, int> hits_;
  std::map<std::string, long long> sent_;
  std::map<std::string, std::vector<std::string>> ranges_;
  long long validators_ = 0;
  std::vector<std::string> targets_;
};

// A body of `size` bytes with no repeating pattern, so a misplaced byte changes its digest.
std::string noisyBody(size_t size);

}  // namespace velmor::testing
