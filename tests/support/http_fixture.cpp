#include "tests/support/http_fixture.h"

#include <stdexcept>

namespace velmor::testing {

HttpFixture::HttpFixture() {
  // Clients keep connections open; a short keep-alive lets stop() return quickly.
  server_.set_keep_alive_timeout(1);
}

HttpFixture::~HttpFixture() {
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpFixture::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fixture: cannot bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() before the loop runs would be lost and leave the thread serving forever.
  while (!server_.is_running()) std::this_thread::yield();
  base_ = "http://127.0.0.1:" + std::to_string(port_);
  return base_;
}

}  // namespace velmor::testing
