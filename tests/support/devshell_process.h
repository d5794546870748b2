// Runs the real velmor-devshell as a child process with its own HOME, for tests that
// drive the backend over the loopback bridge as the page does.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "base/process.h"

namespace velmor::testing {

class DevShellProcess {
 public:
  // Starts bin/velmor-devshell (or `binary`) --port 0 [extra args] with HOME=home and
  // waits for its first line. Throws std::runtime_error when it does not come up.
  DevShellProcess(const std::filesystem::path& home, std::vector<std::string> extraArgs = {},
                  const std::filesystem::path& binary = {});
  ~DevShellProcess();

  const std::string& baseUrl() const { return baseUrl_; }  // "http://127.0.0.1:PORT"
  const std::string& token() const { return token_; }
  const std::string& firstLine() const { return firstLine_; }
  pid_t pid() const { return child_->pid(); }

  // POST /bridge/call with the token; the parsed reply.
  base::Json call(const std::string& name, const base::Json& args);
  // Raw POST /bridge/call with chosen headers.
  base::Result<base::HttpResponse> post(const std::string& path, const std::string& body,
                                        const base::HttpHeaders& headers);
  // Waits for the process to end; its status.
  base::Result<base::ExitStatus> wait();
  // Everything it printed so far after the first line.
  std::string output() const;
  // True once the output holds `text`; it is read on a thread of its own, so a line the
  // shell printed a moment ago may still be on its way.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  std::optional<base::ChildProcess> child_;
  std::thread drain_;
  mutable std::mutex outMutex_;
  std::string output_;
  std::string firstLine_;
  std::string baseUrl_;
  std::string token_;
};

}  // namespace velmor::testing
