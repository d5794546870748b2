// The stand-in mod library's HTTP side: the API's routes over the generated library, with
// the API's rate-limit headers and its 300 requests a minute counted for real.
#pragma once

#include <httplib.h>

#include <chrono>
#include <deque>
#include <mutex>

#include "tools/sandbox/mod_library.h"

namespace velmor::sandbox {

class ModLibraryService {
 public:
  explicit ModLibraryService(const ModLibrary& library) : library_(library) {}

  // Adds the API's routes; call before the catch-all route of the static content (which
  // serves the library's files).
  void addRoutes(httplib::Server& server);

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  const ModLibrary& library_;
  std::mutex mutex_;
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

// The library's limit: requests in any minute.
inline constexpr int kModLibraryRequestsPerMinute = 300;

}  // namespace velmor::sandbox
