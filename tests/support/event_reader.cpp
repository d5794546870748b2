/*
 * Keeps one streaming GET open on a background thread and appends what arrives to a text that
 * tests can search. The text is guarded by a mutex, while the connected and stop flags are atomic.
 */
#include "tests/support/event_reader.h"

#include "base/http.h"
#include "tests/support/wait.h"

namespace velmor::testing {

using namespace std::chrono_literals;

EventReader::EventReader(const std::string& url) {
  thread_ = std::thread([this, url] {
    base::StreamHandler h{[this](const base::HttpResponse& head) {
                            // Only a 200 counts as connected; with another status the handler
                            // returns false and declines the stream.
                            connected_ = head.status == 200;
                            return connected_.load();
                          },
                          [this](std::string_view chunk) {
                            std::lock_guard lock(mutex_);
                            text_.append(chunk);
                            // The stop flag is looked at when a chunk arrives, so the destructor's
                            // join may last until the next chunk or the end of the request.
                            return !stop_.load();
                          }};
    (void)base::defaultHttpClient().getStream(url, h, {.totalTimeout = 180s});
  });
}

EventReader::~EventReader() {
  stop_ = true;
  thread_.join();
}

std::string EventReader::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool EventReader::waitFor(const std::string& fragment, std::chrono::seconds limit) const {
  // The search covers all text so far, so a fragment split over two chunks is found.
  return waitUntil([&] { return text().find(fragment) != std::string::npos; }, limit);
}

}  // namespace velmor::testing
