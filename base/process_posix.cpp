#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/os.h"
#include "base/process.h"

extern char** environ;

namespace velmor::base {

std::string ExitStatus::text() const {
  if (exited) return "exit status " + std::to_string(code);
  const char* name = nullptr;
  switch (signal) {
    case SIGKILL:
      name = "killed";
      break;
    case SIGTERM:
      name = "terminated";
      break;
    case SIGINT:
      name = "interrupt";
      break;
    case SIGSEGV:
      name = "segmentation fault";
      break;
    case SIGABRT:
      name = "aborted";
      break;
    case SIGHUP:
      name = "hangup";
      break;
    case SIGPIPE:
      name = "broken pipe";
      break;
    case SIGQUIT:
      name = "quit";
      break;
    case SIGBUS:
      name = "bus error";
      break;
    case SIGFPE:
      name = "floating point exception";
      break;
    case SIGILL:
      name = "illegal instruction";
      break;
    default:
      break;
  }
  return name != nullptr ? std::string("signal: ") + name
                         : "signal: signal " + std::to_string(signal);
}

ExitStatus exitStatusFromWait(int status) {
  ExitStatus s;
  if (WIFEXITED(status)) {
    s.exited = true;
    s.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    s.signal = WTERMSIG(status);
  }
  return s;
}

namespace {

struct CArgs {
  std::vector<std::string> storage;
  std::vector<char*> ptrs;
  explicit CArgs(const std::vector<std::string>& items) : storage(items) {
    for (auto& s : storage) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
  }
};

Status makePipe(int fds[2]) {
  if (!makeCloexecPipe(fds)) return Error(std::string("pipe: ") + errnoText(errno));
  return {};
}

// Where a bare program name may be found, in the order exec tries them (made before fork:
// the child may not allocate).
std::vector<std::string> programCandidates(const std::string& name) {
  if (name.find('/') != std::string::npos) return {name};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    size_t sep = dirs.find(kPathListSeparator);
    std::string_view dir = dirs.substr(0, sep);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name);
    if (sep == std::string_view::npos) break;
    dirs.remove_prefix(sep + 1);
  }
  return out;
}

// One past the highest descriptor number the child may have to close by hand (read before
// fork: the child calls nothing that is not async-signal-safe).
int descriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur > 0) {
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
  }
  long max = ::sysconf(_SC_OPEN_MAX);
  return max > 0 ? static_cast<int>(std::min<long>(max, INT_MAX)) : 65536;
}

// Descriptors that another thread opened without close-on-exec (a library's socket, for
// one) must not reach the program either: every descriptor above the standard streams is
// marked close-on-exec, or closed where that cannot be done in one call. `keep` (the start
// report, close-on-exec already) stays usable until exec.
void dropInheritedDescriptors(int keep, int limit) {
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

// Child side after fork: only async-signal-safe calls until exec. A stream with a
// descriptor of -1 is inherited, unless `discard` sends it to /dev/null.
[[noreturn]] void execChild(const ProcessSpec& spec, const std::vector<const char*>& candidates,
                            char* const* argv, char* const* envp, int outFd, bool discardOut,
                            int errFd, bool discardErr, int reportFd, int fdLimit) {
  if (spec.newSession) ::setsid();
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull >= 0) ::dup2(devNull, 0);
  if (outFd >= 0) {
    ::dup2(outFd, 1);
  } else if (discardOut && devNull >= 0) {
    ::dup2(devNull, 1);
  }
  if (spec.stderrToStdout && (outFd >= 0 || discardOut)) {
    ::dup2(1, 2);
  } else if (errFd >= 0) {
    ::dup2(errFd, 2);
  } else if (discardErr && devNull >= 0) {
    ::dup2(devNull, 2);
  }
  dropInheritedDescriptors(reportFd, fdLimit);
  if (!spec.workDir.empty() && ::chdir(spec.workDir.c_str()) != 0) {
    int err = errno;
    (void)!::write(reportFd, &err, sizeof err);
    ::_exit(127);
  }
  ::signal(SIGPIPE, SIG_DFL);
  int err = ENOENT;
  for (const char* program : candidates) {
    ::execve(program, argv, envp);
    // Like a PATH search: a program found but not runnable is the answer unless a later
    // folder has one that runs.
    if (errno != ENOENT && errno != ENOTDIR) err = errno;
  }
  (void)!::write(reportFd, &err, sizeof err);
  ::_exit(127);
}

}  // namespace

Result<ChildProcess> ChildProcess::start(const ProcessSpec& spec) {
  if (spec.argv.empty()) return Error("exec: no command");
  CArgs argv(spec.argv);
  std::optional<CArgs> env;
  if (spec.env) env.emplace(*spec.env);
  char* const* envp = env ? env->ptrs.data() : environ;
  const std::vector<std::string> programs = programCandidates(spec.argv[0]);
  std::vector<const char*> candidates;
  for (const auto& p : programs) candidates.push_back(p.c_str());

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, report[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], report[0], report[1]}) {
      if (fd >= 0) ::close(fd);
    }
  };
  // The start report first: without it nothing can start, while an output pipe may be
  // given up when the caller allows it.
  if (Status st = makePipe(report); !st) return st.error();
  std::optional<Error> outError, errError;
  const bool wantOut = spec.pipeStdout || spec.stderrToStdout;
  const bool wantErr = spec.pipeStderr && !spec.stderrToStdout;
  if (wantOut) {
    if (Status st = makePipe(outPipe); !st) outError = st.error();
  }
  if (wantErr) {
    if (Status st = makePipe(errPipe); !st) errError = st.error();
  }
  if ((outError || errError) && !spec.startWithoutFailedPipes) {
    closeAll();
    return outError ? *outError : *errError;
  }
  const int fdLimit = descriptorLimit();

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    closeAll();
    return Error(std::string("fork: ") + errnoText(err));
  }
  if (pid == 0)
    execChild(spec, candidates, argv.ptrs.data(), envp, outPipe[1], outError.has_value(),
              errPipe[1], errError.has_value(), report[1], fdLimit);

  ::close(report[1]);
  report[1] = -1;
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  outPipe[1] = errPipe[1] = -1;

  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  report[0] = -1;
  if (n == static_cast<ssize_t>(sizeof childErr)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (outPipe[0] >= 0) ::close(outPipe[0]);
    if (errPipe[0] >= 0) ::close(errPipe[0]);
    return Error(fmt::format("fork/exec {}: {}", spec.argv[0], errnoText(childErr)),
                 childErr == ENOENT ? kErrNotFound : kErrGeneric, childErr);
  }

  ChildProcess child;
  child.pid_ = pid;
  child.stdout_.reset(outPipe[0]);
  child.stderr_.reset(errPipe[0]);
  child.stdoutError_ = std::move(outError);
  child.stderrError_ = std::move(errError);
  return child;
}

Result<ExitStatus> ChildProcess::wait() {
  if (status_) return *status_;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return Error(std::string("wait: ") + errnoText(errno));
  }
  status_ = exitStatusFromWait(status);
  return *status_;
}

Result<std::optional<ExitStatus>> ChildProcess::tryWait() {
  if (status_) return std::optional<ExitStatus>(*status_);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>();
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    return Error(std::string("wait: ") + errnoText(errno));
  }
  status_ = exitStatusFromWait(status);
  return std::optional<ExitStatus>(*status_);
}

Result<RunOutput> runWithTimeout(ProcessSpec spec, std::chrono::milliseconds limit,
                                 std::string* outputSoFar) {
  spec.pipeStdout = true;
  spec.stderrToStdout = true;
  spec.startWithoutFailedPipes = false;
  auto started = ChildProcess::start(spec);
  if (!started) return started.error();
  ChildProcess& child = *started;
  int fd = child.stdoutPipe().get();
  RunOutput out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto timeLeft = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  bool timedOut = false;
  char buf[8192];
  for (;;) {
    auto left = timeLeft();
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      timedOut = true;
      break;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.output.append(buf, static_cast<size_t>(n));
  }
  // The output may close long before the end (a program that shuts its streams and
  // hangs): the exit is awaited within the same limit.
  std::optional<ExitStatus> ended;
  auto pause = std::chrono::milliseconds(1);
  while (!timedOut) {
    auto status = child.tryWait();
    if (!status) return status.error();
    if (*status) {
      ended = **status;
      break;
    }
    auto left = timeLeft();
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::min(pause, left));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
  if (timedOut) {
    ::kill(child.pid(), SIGKILL);
    (void)child.wait();
    if (outputSoFar != nullptr) *outputSoFar = std::move(out.output);
    return Error("signal: killed (time limit of " + std::to_string(limit.count()) + "ms)",
                 kErrTimeout);
  }
  out.status = *ended;
  return out;
}

Status checkProcessAlive(pid_t pid) {
  if (pid <= 0) return Error("os: process not initialized");
  if (::kill(pid, 0) == 0) return {};
  if (errno == ESRCH) return Error("os: process already finished");
  return Error(errnoText(errno));
}

bool makeCloexecPipe(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  // Without pipe2 the flag follows at once; a child forked by another thread in between
  // could inherit the ends, the platform's own limit.
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

bool processAlive(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

Result<pid_t> startDetached(ProcessSpec spec) {
  // The intermediate child starts the real one and exits at once, so the program is
  // adopted by init and never becomes our zombie. Its pid comes back through a pipe.
  int pidPipe[2];
  if (Status st = makePipe(pidPipe); !st) return st.error();
  spec.newSession = true;
  pid_t middle = ::fork();
  if (middle < 0) {
    int err = errno;
    ::close(pidPipe[0]);
    ::close(pidPipe[1]);
    return Error(std::string("fork: ") + errnoText(err));
  }
  if (middle == 0) {
    ::close(pidPipe[0]);
    auto child = ChildProcess::start(spec);
    pid_t pid = child ? child->pid() : -1;
    int err = child ? 0 : child.error().code();
    (void)!::write(pidPipe[1], &pid, sizeof pid);
    (void)!::write(pidPipe[1], &err, sizeof err);
    ::_exit(0);
  }
  ::close(pidPipe[1]);
  pid_t pid = -1;
  int err = 0;
  bool ok = ::read(pidPipe[0], &pid, sizeof pid) == sizeof pid &&
            ::read(pidPipe[0], &err, sizeof err) == sizeof err;
  ::close(pidPipe[0]);
  int status = 0;
  ::waitpid(middle, &status, 0);
  if (!ok || pid < 0) {
    return Error(fmt::format("fork/exec {}: {}", spec.argv.empty() ? "" : spec.argv[0],
                             errnoText(err != 0 ? err : ECHILD)));
  }
  return pid;
}

}  // namespace velmor::base
