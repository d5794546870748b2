// An HTTP server on 127.0.0.1 (any free port) running on its own thread for one test.
// Register handlers on server() before start().
#pragma once

#include <httplib.h>

#include <string>
#include <thread>

namespace velmor::testing {

class HttpFixture {
 public:
  HttpFixture();
  ~HttpFixture();

  httplib::Server& server() { return server_; }
  // Binds and starts serving; returns the base URL "http://127.0.0.1:PORT".
  std::string start();
  std::string url(const std::string& path) const { return base_ + path; }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::string base_;
  int port_ = 0;
};

}  // namespace velmor::testing
