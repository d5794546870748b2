/*
 * Starts the server as a child, learns its address from the first line on standard output, and
 * keeps both output pipes empty with one thread each. The constructor reads standard output itself
 * until that line is in, and only then hands the pipe to its thread. Both threads run until end of
 * stream, so the child has to end before they are joined.
 */
#include "tests/support/sandbox_process.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/wait.h"

namespace velmor::testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(60);
const std::string kPrefix = "velmor-sandbox listening on ";

// Reads one line from fd within the limit; false on end of stream or time-out.
bool readLine(int fd, std::string& line, std::chrono::milliseconds limit) {
  // A fixed end time: the time left is worked out anew on each pass, so interrupted polls or
  // slowly arriving bytes do not extend the limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    // One byte at a time, so nothing after the newline is taken from the pipe. On failure `line`
    // keeps what had arrived, which the constructor puts into its error message.
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

}  // namespace

SandboxProcess::SandboxProcess(const std::filesystem::path& binary,
                               std::vector<std::string> extraArgs) {
  base::ProcessSpec spec;
  spec.argv = {binary.string(), "--port", "0"};
  spec.argv.insert(spec.argv.end(), extraArgs.begin(), extraArgs.end());
  spec.pipeStdout = true;
  spec.pipeStderr = true;
  auto started = base::ChildProcess::start(spec);
  if (!started) throw std::runtime_error(started.error().message());
  child_.emplace(std::move(*started));

  // Standard error is drained from the start: a full pipe would stall the server.
  int errFd = child_->stderrPipe().get();
  drainErr_ = std::thread([this, errFd] {
    char buf[4096];
    ssize_t n;
    // An interrupted read goes round again; end of stream or another error ends the thread.
    while ((n = ::read(errFd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
      if (n <= 0) continue;
      std::lock_guard lock(mutex_);
      errorOutput_.append(buf, static_cast<size_t>(n));
    }
  });

  int outFd = child_->stdoutPipe().get();
  if (!readLine(outFd, firstLine_, kStartLimit) || firstLine_.rfind(kPrefix, 0) != 0) {
    ::kill(child_->pid(), SIGKILL);
    (void)child_->wait();
    // The destructor does not run when the constructor throws, and destroying a thread that is
    // still joinable ends the program. Joining here also makes the error output in the message
    // complete.
    drainErr_.join();
    throw std::runtime_error("velmor-sandbox did not start; first line: " + firstLine_ +
                             "; standard error: " + errorOutput());
  }
  baseUrl_ = firstLine_.substr(kPrefix.size());
  // Later standard output is thrown away, but it must be read, or the server would block on a full
  // pipe.
  drainOut_ = std::thread([outFd] {
    char buf[1024];
    ssize_t n;
    while ((n = ::read(outFd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    }
  });
}

SandboxProcess::~SandboxProcess() {
  // Once stop() has stored a status the child is reaped and its pid may belong to another process,
  // so no signal is sent.
  if (child_ && !status_) {
    ::kill(child_->pid(), SIGKILL);
    (void)child_->wait();
  }
  if (drainOut_.joinable()) drainOut_.join();
  if (drainErr_.joinable()) drainErr_.join();
}

std::string SandboxProcess::errorOutput() const {
  std::lock_guard lock(mutex_);
  return errorOutput_;
}

bool SandboxProcess::waitForErrorOutput(const std::string& text,
                                        std::chrono::milliseconds limit) const {
  // Searches the whole output each time, so text that arrived split over two reads is found.
  return waitUntil([&] { return errorOutput().find(text) != std::string::npos; }, limit);
}

base::Result<base::ExitStatus> SandboxProcess::stop() {
  // A repeated call returns the stored status and sends no second signal.
  if (status_) return *status_;
  ::kill(child_->pid(), SIGTERM);
  auto status = child_->wait();
  if (status) status_ = *status;
  // Joined after the child's end, so errorOutput() is complete when this returns.
  if (drainOut_.joinable()) drainOut_.join();
  if (drainErr_.joinable()) drainErr_.join();
  return status;
}

}  // namespace velmor::testing
