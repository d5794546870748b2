// velmor-sandbox's HTTP server: the generated content and the account service on one
// loopback port, every request logged as "METHOD path status" (no query string, no body).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tools/sandbox/content.h"

namespace velmor::sandbox {

struct ServerOptions {
  int port = 9425;         // 0: any free port
  int latencyMs = 0;       // added before every reply
  ContentOptions content;  // baseUrl is set from the bound port
  // Receives one line per request; standard error when empty.
  std::function<void(std::string_view line)> requestLog;
};

class SandboxServer {
 public:
  ~SandboxServer();
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;

  // Binds 127.0.0.1 and generates the content for the bound address.
  static base::Result<std::unique_ptr<SandboxServer>> create(ServerOptions options);

  int port() const;
  const std::string& baseUrl() const;
  const Content& content() const;

  // Serves until stop(); false when serving failed.
  bool run();
  // Safe from any thread, also before run().
  void stop();

 private:
  struct State;
  explicit SandboxServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmor::sandbox
