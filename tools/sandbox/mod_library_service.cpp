/*
 * Meters the library's API over a sliding minute and answers it over HTTP. The routes hand GET and
 * POST requests below the API prefix to one handler, which records the request time under a mutex
 * and then either refuses with 429 or copies the library's reply out. The routes hold this
 * object's address, so it must outlive the serving.
 */
#include "tools/sandbox/mod_library_service.h"

#include <algorithm>
#include <map>
#include <string>

namespace velmor::sandbox {

void ModLibraryService::addRoutes(httplib::Server& server) {
  const std::string routes = std::string(kModLibraryApiPrefix) + "/.*";
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server.Get(routes, handler);
  server.Post(routes, handler);
}

void ModLibraryService::handle(const httplib::Request& req, httplib::Response& res) {
  using Clock = std::chrono::steady_clock;
  const auto minute = std::chrono::minutes(1);
  int remaining = 0;
  int64_t reset = 60;
  bool limited = false;
  {
    std::lock_guard lock(mutex_);
    // Read under the lock, so times are queued in order and the oldest stays in front.
    const Clock::time_point now = Clock::now();
    while (!recent_.empty() && recent_.front() + minute <= now) recent_.pop_front();
    limited = static_cast<int>(recent_.size()) >= kModLibraryRequestsPerMinute;
    // Refused requests are not queued, so a client that keeps retrying does not push its own reset
    // away.
    if (!limited) recent_.push_back(now);
    remaining = kModLibraryRequestsPerMinute - static_cast<int>(recent_.size());
    if (!recent_.empty()) {
      // Rounded up: 12.2 seconds left is told as 13, so waiting that long frees a place.
      reset = std::chrono::ceil<std::chrono::seconds>(recent_.front() + minute - now).count();
    }
  }
  res.set_header("X-Ratelimit-Limit", std::to_string(kModLibraryRequestsPerMinute));
  if (limited) {
    res.status = 429;
    res.set_header("X-Ratelimit-Remaining", "0");
    res.set_header("X-Ratelimit-Reset", std::to_string(reset));
    res.set_content(R"({"error":"ratelimited","description":"You are being rate-limited."})",
                    "application/json");
    return;
  }
  std::multimap<std::string, std::string> params(req.params.begin(), req.params.end());
  const std::string path = req.path.substr(kModLibraryApiPrefix.size());
  LibraryReply reply = library_.answer(req.method, path, params, req.body);
  // set_header adds rather than replaces, so a reply that brings its own remaining count must not
  // get a second one.
  bool ownLimits = false;
  for (const auto& [name, value] : reply.headers) {
    res.set_header(name, value);
    ownLimits = ownLimits || name == "X-Ratelimit-Remaining";
  }
  if (!ownLimits) {
    res.set_header("X-Ratelimit-Remaining", std::to_string(remaining));
    res.set_header("X-Ratelimit-Reset", std::to_string(reset));
  }
  res.status = reply.status;
  if (!reply.body.empty()) res.set_content(reply.body, "application/json");
}

}  // namespace velmor::sandbox
