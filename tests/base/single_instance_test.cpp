// One running copy per folder, against real folders and real second processes: a dead
// holder's file never blocks, a lock path that is not a plain file is refused, a socket
// path too long leaves the lock alone in charge, and a later start's request reaches the
// holder while anything else that connects is dropped.
#include "base/single_instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "tests/support/running_copy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace velmor::base {
namespace {

namespace fs = std::filesystem;
using testing::modeOf;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// What a second process made of its claim.
constexpr char kHeld = 'H';
constexpr char kOther = 'O';
constexpr char kFailed = 'E';

char outcome(const Result<SingleInstance>& claim) {
  if (!claim) return kFailed;
  return claim->held() ? kHeld : kOther;
}

// A second process that claims `lock`, says what it got and then keeps whatever it has
// until it is killed.
class Holder {
 public:
  explicit Holder(const fs::path& lock) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      auto claim = SingleInstance::claim(lock);
      const char got = outcome(claim);
      (void)!::write(fds[1], &got, 1);
      for (;;) ::pause();
    }
    ::close(fds[1]);
    if (::read(fds[0], &got_, 1) != 1) got_ = 0;
    ::close(fds[0]);
  }
  ~Holder() { kill(); }

  char got() const { return got_; }
  pid_t pid() const { return pid_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  char got_ = 0;
};

// Connections that wait unaccepted in the queue of a stopped listener until it is full.
std::vector<UniqueFd> fillQueue(const fs::path& socket) {
  std::vector<UniqueFd> queued;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  for (int i = 0; i < 256; ++i) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    queued.push_back(std::move(fd));
  }
  return queued;
}

// A later start in a process of its own: claims `lock` and, when another holds it, asks
// through `socket`. Its exit status: 0 asked and answered, 1 asked without an answer,
// 2 it got the lock itself, 3 the claim failed.
int laterStart(const fs::path& lock, const fs::path& socket) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto claim = SingleInstance::claim(lock);
    if (!claim) ::_exit(3);
    if (claim->held()) ::_exit(2);
    ::_exit(askToShow(socket, std::chrono::steady_clock::now() + std::chrono::seconds(5)) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Connects to the socket, sends `request` and returns what comes back before the holder
// closes the connection.
std::string exchange(const fs::path& socket, const std::string& request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[64];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  } else {
    got = "connect failed";
  }
  ::close(fd);
  return got;
}

TEST(SingleInstance, ALockLeftByAKilledProcessNeverBlocksAStart) {
  TempDir dir;
  const fs::path lock = dir / "launcher.lock";
  Holder first(lock);
  ASSERT_EQ(first.got(), kHeld);
  EXPECT_EQ(readText(lock), std::to_string(first.pid()) + "\n");

  auto second = SingleInstance::claim(lock);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_FALSE(second->held());
  EXPECT_EQ(second->holder(), first.pid());

  const pid_t dead = first.pid();
  first.kill();
  ASSERT_TRUE(fs::exists(lock));  // the file stays behind; the lock went with its holder
  auto third = SingleInstance::claim(lock);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_TRUE(third->held());
  EXPECT_EQ(third->holder(), ::getpid());
  EXPECT_NE(readText(lock), std::to_string(dead) + "\n");

  // And while this process holds it, another one is kept out.
  Holder fourth(lock);
  EXPECT_EQ(fourth.got(), kOther);
}

TEST(SingleInstance, ALockPathThatIsNotAPlainFileIsRefusedUntouched) {
  TempDir dir;
  writeText(dir / "precious.txt", "keep me");
  fs::create_symlink(dir / "precious.txt", dir / "to-file.lock");
  fs::create_symlink(dir / "missing.txt", dir / "dangling.lock");
  fs::create_directory(dir / "folder.lock");
  ASSERT_EQ(::mkfifo((dir / "pipe.lock").c_str(), 0600), 0);

  struct Case {
    const char* name;
    const char* says;
  };
  const Case cases[] = {
      {"to-file.lock", "is a symbolic link"},
      {"dangling.lock", "is a symbolic link"},
      {"folder.lock", "is a folder"},
      {"pipe.lock", "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto claim = SingleInstance::claim(dir / c.name);
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().message().find((dir / c.name).string() + " " + c.says),
              std::string::npos)
        << claim.error().message();
    // A second process is refused the same way, not handed a lock.
    Holder other(dir / c.name);
    EXPECT_EQ(other.got(), kFailed);
  }
  EXPECT_EQ(readText(dir / "precious.txt"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "missing.txt"));
}

TEST(SingleInstance, ASocketPathTooLongLeavesTheLockAloneInCharge) {
  TempDir dir;
  const fs::path deep = dir / std::string(120, 'd');
  fs::create_directory(deep);
  const fs::path lock = deep / "launcher.lock";
  const fs::path socket = deep / "launcher.sock";

  auto first = SingleInstance::claim(lock);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->held());
  std::atomic<int> requests{0};
  Status listening = first->listen(socket, [&] {
    ++requests;
    return true;
  });
  ASSERT_FALSE(listening);
  EXPECT_NE(listening.error().message().find("is too long"), std::string::npos)
      << listening.error().message();

  EXPECT_EQ(laterStart(lock, socket), 1);  // kept out, and told nobody answers
  EXPECT_EQ(requests, 0);
}

TEST(SingleInstance, ALaterStartsRequestReachesTheHolder) {
  TempDir dir;
  const fs::path lock = dir / "launcher.lock";
  const fs::path socket = dir / "launcher.sock";
  {
    // A socket left behind by a holder that died.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  EXPECT_EQ(laterStart(lock, socket), 2) << "a stale socket must not keep anyone out";

  auto first = SingleInstance::claim(lock);
  ASSERT_TRUE(first && first->held());
  std::atomic<int> requests{0};
  ASSERT_TRUE(first->listen(socket, [&] {
    ++requests;
    return true;
  }));
  EXPECT_EQ(modeOf(socket), fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(laterStart(lock, socket), 0);
  EXPECT_EQ(requests, 1);  // counted before the answer went out
  EXPECT_EQ(laterStart(lock, socket), 0);
  EXPECT_EQ(requests, 2);

  first->stopListening();
  EXPECT_FALSE(fs::exists(socket));
  EXPECT_EQ(laterStart(lock, socket), 1);
  EXPECT_EQ(requests, 2);
}

TEST(SingleInstance, AnythingButTheOneRequestIsDroppedUnanswered) {
  TempDir dir;
  auto first = SingleInstance::claim(dir / "launcher.lock");
  ASSERT_TRUE(first && first->held());
  std::atomic<int> requests{0};
  ASSERT_TRUE(first->listen(dir / "launcher.sock", [&] {
    ++requests;
    return true;
  }));

  for (const char* request : {"", "sho", "show", "show\nshow\n", "SHOW\n", "quit\n"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(exchange(dir / "launcher.sock", request), "");
  }
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(exchange(dir / "launcher.sock", "show\n"), "shown\n");
  EXPECT_EQ(requests, 1);
}

TEST(SingleInstance, AHolderOnItsWayOutLeavesTheRequestUnanswered) {
  TempDir dir;
  auto first = SingleInstance::claim(dir / "launcher.lock");
  ASSERT_TRUE(first && first->held());
  std::atomic<int> requests{0};
  ASSERT_TRUE(first->listen(dir / "launcher.sock", [&] {
    ++requests;
    return false;
  }));
  EXPECT_EQ(exchange(dir / "launcher.sock", "show\n"), "");
  EXPECT_EQ(laterStart(dir / "launcher.lock", dir / "launcher.sock"), 1);
  EXPECT_EQ(requests, 2);
}

// A holder that is stopped (SIGSTOP) with its queue full, or just silent: the request ends at
// its deadline, never blocked in connect. Run in a child that an alarm ends, so a request
// that blocks fails the test instead of hanging it.
TEST(SingleInstance, AStoppedHolderCostsTheRequestNoMoreThanItsDeadline) {
  TempDir dir;
  const fs::path lock = dir / "launcher.lock";
  const fs::path socket = dir / "launcher.sock";
  testing::RunningCopy holder(lock, socket);
  ASSERT_TRUE(holder.listens());
  const auto now = [] { return std::chrono::steady_clock::now(); };
  ASSERT_TRUE(askToShow(socket, now() + std::chrono::seconds(5)));

  // Exit status of a request made in a child: 0 it timed out within a second of its
  // deadline, 1 it ended otherwise, 2 it took longer; killed by the alarm when it blocked.
  const auto askInChild = [&] {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(10);
      const auto began = now();
      Status asked = askToShow(socket, began + std::chrono::milliseconds(1500));
      const auto took = now() - began;
      if (asked || !asked.error().is(kErrTimeout)) ::_exit(1);
      ::_exit(took < std::chrono::milliseconds(2500) ? 0 : 2);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  holder.stop();
  EXPECT_EQ(askInChild(), 0) << "connected to a stopped holder, no answer";
  std::vector<UniqueFd> queued = fillQueue(socket);
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(askInChild(), 0) << "a stopped holder with its queue full (-1: blocked)";

  // Going on, the holder answers again once it has dropped the connections that left.
  queued.clear();
  holder.resume();
  EXPECT_TRUE(
      testing::waitUntil([&] { return askToShow(socket, now() + std::chrono::seconds(1)).ok(); },
                         std::chrono::seconds(10)));
}

// A path too long for a socket address is no reason to try again.
TEST(SingleInstance, ARequestOnASocketPathTooLongFailsAtOnceAndForGood) {
  TempDir dir;
  const fs::path socket = dir / std::string(120, 'd') / "launcher.sock";
  Status asked = askToShow(socket, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().is(kErrSocketPath)) << asked.error().message();
  EXPECT_NE(asked.error().message().find("is too long"), std::string::npos);
}

TEST(SingleInstance, APeerOfAnotherUserIsDropped) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  auto first = SingleInstance::claim(dir / "launcher.lock");
  ASSERT_TRUE(first && first->held());
  std::atomic<int> requests{0};
  ASSERT_TRUE(first->listen(dir / "launcher.sock", [&] {
    ++requests;
    return true;
  }));
  // Past the file's rights, as if they had been widened: the peer check still holds.
  fs::permissions(dir / "launcher.sock", fs::perms::all);

  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(exchange(dir / "launcher.sock", "show\n") == "" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(exchange(dir / "launcher.sock", "show\n"), "shown\n");
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace velmor::base
