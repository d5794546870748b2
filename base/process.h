// Child processes. Arguments are always a list handed to exec, never a shell string.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace velmor::base {

// The system's number for a running process.
using ProcessId = pid_t;

struct ProcessSpec {
  // argv[0] is the program: a path, or a bare name looked up in PATH.
  std::vector<std::string> argv;
  std::filesystem::path workDir;  // empty: the launcher's own
  // Replaces the environment when set ("KEY=value" entries); inherited otherwise.
  std::optional<std::vector<std::string>> env;
  bool pipeStdout = false;
  bool pipeStderr = false;
  // Standard error goes into the stdout pipe too (combined output).
  bool stderrToStdout = false;
  // A new session: the child keeps running when the launcher's terminal goes away.
  bool newSession = false;
  // A stream whose pipe cannot be made is discarded instead of failing the start; the
  // reason is kept in ChildProcess::stdoutPipeError / stderrPipeError.
  bool startWithoutFailedPipes = false;
};

// How a process ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(); otherwise by `signal`
  int code = -1;
  int signal = 0;

  bool success() const { return exited && code == 0; }
  // "exit status 1" or "signal: killed".
  std::string text() const;
};

class ChildProcess {
 public:
  // Starts the process; fails when the program cannot be executed. The child holds its
  // three standard streams and no other descriptor of ours.
  static Result<ChildProcess> start(const ProcessSpec& spec);

  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  ~ChildProcess() = default;

  pid_t pid() const { return pid_; }
  // The read ends of the pipes asked for (empty otherwise); the caller takes them.
  UniqueFd& stdoutPipe() { return stdout_; }
  UniqueFd& stderrPipe() { return stderr_; }
  // Why a pipe asked for could not be made (startWithoutFailedPipes only).
  const std::optional<Error>& stdoutPipeError() const { return stdoutError_; }
  const std::optional<Error>& stderrPipeError() const { return stderrError_; }

  // Waits for the end (once). Later calls return the same status.
  Result<ExitStatus> wait();
  // The status when the process has ended (reaping it), nothing while it runs.
  Result<std::optional<ExitStatus>> tryWait();

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<Error> stdoutError_;
  std::optional<Error> stderrError_;
  std::optional<ExitStatus> status_;
};

struct RunOutput {
  std::string output;  // standard output and standard error, interleaved as written
  ExitStatus status;
};

// Runs to the end, collecting combined output. The limit covers the whole run, the wait
// for the exit after the output has closed included. When it runs out the process is
// killed and the error (kind kErrTimeout) says so; the output read until then goes into
// *outputSoFar when given.
Result<RunOutput> runWithTimeout(ProcessSpec spec, std::chrono::milliseconds limit,
                                 std::string* outputSoFar = nullptr);

// The null-signal test: true when a process with this id exists.
bool processAlive(pid_t pid);
// The same test with its reason: no error when a process with this id exists (one that
// ended but was not reaped yet counts as alive).
Status checkProcessAlive(pid_t pid);

// A pipe whose two ends are closed on exec; false (errno set) when none could be made.
bool makeCloexecPipe(int fds[2]);

// Starts the program in a new session, not as our child (nobody has to wait for it).
// Returns its process id.
Result<pid_t> startDetached(ProcessSpec spec);

// Turns a wait status from waitpid into an ExitStatus.
ExitStatus exitStatusFromWait(int status);

}  // namespace velmor::base
