// A running copy of a program for the one-copy-per-folder tests: a child process that holds
// a lock and answers on its socket, and that can be stopped (SIGSTOP) as a frozen one would be.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace velmor::testing {

class RunningCopy {
 public:
  // Forks; the child claims `lock`, listens on `socket` (when not empty) and waits to be
  // killed. Returns once the child has said how that went.
  RunningCopy(const std::filesystem::path& lock, const std::filesystem::path& socket);
  ~RunningCopy();
  RunningCopy(const RunningCopy&) = delete;
  RunningCopy& operator=(const RunningCopy&) = delete;

  // Whether the child holds the lock.
  bool holds() const { return state_ == 'H' || state_ == 'L'; }
  // Whether it also answers on the socket.
  bool listens() const { return state_ == 'L'; }
  pid_t pid() const { return pid_; }
  void stop();
  void resume();

 private:
  pid_t pid_ = -1;
  char state_ = 0;
};

}  // namespace velmor::testing
