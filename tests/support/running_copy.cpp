/*
 * Forks a child that claims the lock, reports one state byte through a pipe and then sleeps until
 * a signal ends it. The constructor blocks on that byte, so the claim is settled when it returns.
 * The destructor uses SIGKILL, which also ends a stopped child, and reaps it.
 */
#include "tests/support/running_copy.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "base/single_instance.h"

namespace velmor::testing {

RunningCopy::RunningCopy(const std::filesystem::path& lock, const std::filesystem::path& socket) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    ::close(fds[0]);
    auto claim = base::SingleInstance::claim(lock);
    char state = 'E';
    if (claim && claim->held()) {
      // 'E' means no lock, 'L' lock and socket, 'H' the lock alone, also when listening failed.
      state = !socket.empty() && claim->listen(socket, [] { return true; }) ? 'L' : 'H';
    }
    (void)!::write(fds[1], &state, 1);
    // Never leaves this block, so the claim stays alive and the child does not run on into the
    // test's code.
    for (;;) ::pause();
  }
  ::close(fds[1]);
  // The parent's write end is closed by now, so a child that died early gives end of stream and
  // state 0, not a hang.
  if (::read(fds[0], &state_, 1) != 1) state_ = 0;
  ::close(fds[0]);
}

RunningCopy::~RunningCopy() {
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void RunningCopy::stop() {
  ::kill(pid_, SIGSTOP);
  // Stopped for certain before the caller goes on.
  int status = 0;
  ::waitpid(pid_, &status, WUNTRACED);
}

void RunningCopy::resume() {
  ::kill(pid_, SIGCONT);
}

}  // namespace velmor::testing
