#include "tests/support/event_reader.h"

#include "base/http.h"

namespace velmor::testing {

using namespace std::chrono_literals;

EventReader::EventReader(const std::string& url) {
  thread_ = std::thread([this, url] {
    base::StreamHandler h{[this](const base::HttpResponse& head) {
                            connected_ = head.status == 200;
                            return connected_.load();
                          },
                          [this](std::string_view chunk) {
                            std::lock_guard lock(mutex_);
                            text_.append(chunk);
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
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (text().find(fragment) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace velmor::testing
