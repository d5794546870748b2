// Runs the real velmor-sandbox as a child process on a free loopback port, for tests that
// need the launcher's outside world.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"

namespace velmor::testing {

class SandboxProcess {
 public:
  // Starts `binary --port 0 [extraArgs]` and waits for its first line. Throws
  // std::runtime_error when it does not come up.
  SandboxProcess(const std::filesystem::path& binary, std::vector<std::string> extraArgs = {});
  ~SandboxProcess();
  SandboxProcess(const SandboxProcess&) = delete;
  SandboxProcess& operator=(const SandboxProcess&) = delete;

  const std::string& firstLine() const { return firstLine_; }
  const std::string& baseUrl() const { return baseUrl_; }  // "http://127.0.0.1:PORT"
  std::string url(const std::string& path) const { return baseUrl_ + path; }
  pid_t pid() const { return child_->pid(); }

  // What it wrote on standard error so far (the request log).
  std::string errorOutput() const;
  // Waits until standard error holds `text`; false when the limit ran out first.
  bool waitForErrorOutput(const std::string& text, std::chrono::milliseconds limit) const;

  // Sends SIGTERM and waits for the end.
  base::Result<base::ExitStatus> stop();

 private:
  std::optional<base::ChildProcess> child_;
  std::thread drainOut_;
  std::thread drainErr_;
  mutable std::mutex mutex_;
  std::string errorOutput_;
  std::string firstLine_;
  std::string baseUrl_;
  std::optional<base::ExitStatus> status_;
};

}  // namespace velmor::testing
