/*
 * Keeps one holder per lock file with flock, and lets that holder answer "show" requests on a Unix
 * socket. claim() opens, checks and locks the file; listen() works only on an instance that holds
 * the lock, and builds a Listener owning the socket, a wake pipe and the one thread that runs
 * serve(). askToShow() is the other end: it sends kRequest, and gets kAnswer back only when
 * onRequest returned true. Destroying the Listener wakes and joins the thread before it removes
 * the socket file.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "base/file_error.h"
#include "base/process.h"
#include "base/single_instance.h"

namespace velmor::base {

namespace fs = std::filesystem;

namespace {

// Both ends compare the whole string, line feed included; the line feed is also what lets
// readLine() return before its byte limit.
constexpr std::string_view kRequest = "show\n";
constexpr std::string_view kAnswer = "shown\n";
// A peer gets this long to send its request; the listener serves one peer at a time.
constexpr int kRequestWaitMs = 2000;

Error socketError(std::string_view op, const fs::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), errnoText(err)));
}

Result<sockaddr_un> socketAddress(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The `>=` keeps a byte for the terminating null: with the 108-byte sun_path of Linux, a path of
  // 107 bytes fits and one of 108 is refused.
  if (text.size() >= sizeof addr.sun_path) {
    return Error(fmt::format("socket path {} is too long ({} bytes, at most {})", text, text.size(),
                             sizeof addr.sun_path - 1),
                 kErrSocketPath);
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Milliseconds from now until `deadline`, 0 once it passed.
int msUntil(std::chrono::steady_clock::time_point deadline) {
  // Rounded up, so 0.4 ms left becomes a wait of 1 ms; rounded down it would be 0, and the callers
  // would take that poll for a timeout too early.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
}

// Reads until `want` bytes or a line feed arrived, the peer closed, or `deadline` passed.
std::string readLine(int fd, size_t want, std::chrono::steady_clock::time_point deadline) {
  std::string got;
  char buf[64];
  // A timeout, a close or an error ends the loop with whatever came so far, so callers must
  // compare the result with the full text they expect.
  while (got.size() < want && got.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // The wait is worked out anew each round, so interruptions and a peer that sends byte by byte
    // all draw on the same deadline.
    int ready = ::poll(&p, 1, msUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which by default
    // ends the process; this way send fails and errno is left for the caller.
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Whether the connected peer runs as the same user as we do.
bool sameUser(int fd) {
#if defined(SO_PEERCRED)
  // The kernel supplies these credentials, not the peer. A failed lookup counts as another user.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
#else
  uid_t uid = 0;
  gid_t gid = 0;
  if (::getpeereid(fd, &uid, &gid) != 0) return false;
  return uid == ::geteuid();
#endif
}

// Gives 0 for an empty file, which is also what a reader sees between the holder's truncation and
// its write. Reading one byte less than the buffer keeps a null at the end for strtol.
pid_t readHolder(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  long pid = std::strtol(buf, nullptr, 10);
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

// The thread keeps a plain pointer to this object, so it lives on the heap and stays put while the
// SingleInstance owning it is moved.
struct SingleInstance::Listener {
  fs::path path;
  dev_t device = 0;
  ino_t inode = 0;
  UniqueFd socket;
  UniqueFd wakeRead;
  UniqueFd wakeWrite;
  std::function<bool()> onRequest;
  std::thread thread;

  void serve() {
    for (;;) {
      pollfd fds[2] = {{socket.get(), POLLIN, 0}, {wakeRead.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake pipe is checked before the socket, so a stop wins over connections still waiting
      // in the queue.
      if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UniqueFd peer(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Each `continue` from here on closes `peer`, so a refused peer sees the connection end
      // instead of waiting for its deadline.
      if (!peer || !sameUser(peer.get())) continue;
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestWaitMs);
      // One byte more than the request is allowed, so "show\nx" arriving in one piece reads as six
      // bytes and is refused.
      if (readLine(peer.get(), kRequest.size() + 1, deadline) != kRequest) continue;
      // This runs on the listener's own thread: onRequest must not call stopListening(), which
      // would join the thread from within itself, and must not throw, which would end the process.
      if (onRequest()) (void)writeAll(peer.get(), kAnswer);
    }
  }

  ~Listener() {
    // There is no thread yet when listen() gave up early; then only the socket file is left to
    // deal with.
    if (thread.joinable()) {
      char wake = 1;
      while (::write(wakeWrite.get(), &wake, 1) < 0 && errno == EINTR) {
      }
      // serve() uses the members, so they must outlive it. The join also waits for a request being
      // read or an onRequest still running.
      thread.join();
    }
    // Only our own socket: a later holder may have replaced it.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) {
      ::unlink(path.c_str());
    }
  }
};

// Defaulted here, where Listener is a complete type, as the unique_ptr needs that to delete it.
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
// Members go in reverse order of declaration: the listener stops and removes its socket while the
// lock is still held.
SingleInstance::~SingleInstance() = default;

Result<SingleInstance> SingleInstance::claim(const fs::path& lockPath) {
  // Not through a link, and never blocking on a pipe someone put there.
  UniqueFd fd(::open(lockPath.c_str(),
                     O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (!fd) {
    // Saved at once, because building the message may change errno.
    const int err = errno;
    if (err == ELOOP) {
      return Error(fmt::format("lock file {} is a symbolic link; remove it", lockPath.string()));
    }
    if (err == EISDIR) {
      return Error(fmt::format("lock file {} is a folder; remove it", lockPath.string()));
    }
    return fileError("open lock file", lockPath, err);
  }
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the very one that gets
  // locked.
  if (::fstat(fd.get(), &st) != 0) return fileError("stat lock file", lockPath, errno);
  if (!S_ISREG(st.st_mode)) {
    return Error(fmt::format("lock file {} is not a regular file; remove it", lockPath.string()));
  }

  SingleInstance self;
  // The lock belongs to this open file, and O_CLOEXEC keeps a program started later from
  // inheriting it and holding the lock on. Losing the race is not an error: the caller gets an
  // instance with held() false.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) return fileError("lock", lockPath, err);
    self.holder_ = readHolder(fd.get());
    self.lock_ = std::move(fd);
    return self;
  }
  // For the people reading the folder; the lock itself is what counts.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncated first, or "99\n" over "12345\n" would leave "45\n" behind it. A failure is ignored,
  // since the lock is already ours.
  if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
  self.held_ = true;
  self.holder_ = ::getpid();
  self.lock_ = std::move(fd);
  return self;
}

Status SingleInstance::listen(const fs::path& socketPath, std::function<bool()> onRequest) {
  if (!held_) return Error("listen: the lock is held by another process");
  // An earlier listener ends here, even if a later step fails and no new one takes its place.
  stopListening();
  auto addr = socketAddress(socketPath);
  if (!addr) return addr.error();

  // Holding the lock makes any socket left there a dead holder's. Something else at the
  // path is not ours to remove.
  struct stat st {};
  // lstat looks at a link itself, and unlink removes the link, not its target. The path must be
  // free, as bind fails on an existing name.
  if (::lstat(socketPath.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) && !S_ISLNK(st.st_mode)) {
      return Error(fmt::format("{} is in the way of the socket", socketPath.string()));
    }
    if (::unlink(socketPath.c_str()) != 0) {
      return socketError("remove stale socket", socketPath, errno);
    }
  }

  auto listener = std::make_unique<Listener>();
  listener->path = socketPath;
  listener->onRequest = std::move(onRequest);
  listener->socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener->socket) return socketError("socket", socketPath, errno);
  // If this fails, the destructor finds device and inode still 0 and leaves the path alone.
  if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) !=
      0) {
    return socketError("bind", socketPath, errno);
  }
  // Owner-only before it accepts anyone (a connection before listen() is refused).
  if (::chmod(socketPath.c_str(), 0600) != 0 || ::lstat(socketPath.c_str(), &st) != 0) {
    // The socket's inode is not recorded yet, so the destructor would not remove the file; it is
    // unlinked here.
    const int err = errno;
    ::unlink(socketPath.c_str());
    return socketError("chmod", socketPath, err);
  }
  listener->device = st.st_dev;
  listener->inode = st.st_ino;
  if (::listen(listener->socket.get(), 8) != 0) {
    return socketError("listen", socketPath, errno);  // the destructor removes the file
  }
  int wake[2];
  // The pipe must exist before the thread starts, as serve() polls it from its first round.
  if (!makeCloexecPipe(wake)) return socketError("pipe for", socketPath, errno);
  listener->wakeRead = UniqueFd(wake[0]);
  listener->wakeWrite = UniqueFd(wake[1]);
  Listener* raw = listener.get();
  listener->thread = std::thread([raw] { raw->serve(); });
  listener_ = std::move(listener);
  return {};
}

void SingleInstance::stopListening() {
  listener_.reset();
}

Status askToShow(const fs::path& socketPath, std::chrono::steady_clock::time_point deadline) {
  auto addr = socketAddress(socketPath);
  if (!addr) return addr.error();
  // Non-blocking: a blocking connect waits for ever on a holder that is stopped and has its
  // queue of connections full.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return socketError("socket", socketPath, errno);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  } while (rc != 0 && errno == EINTR);
  // On Linux, a non-blocking connect to a Unix socket reports a full queue this way.
  if (rc != 0 && errno == EAGAIN) {
    return Error(
        fmt::format("{} takes no more connections (its holder accepts none)", socketPath.string()),
        kErrTimeout);
  }
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, msUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      return Error(fmt::format("no connection on {} in time", socketPath.string()), kErrTimeout);
    }
    int err = 0;
    socklen_t len = sizeof err;
    // Writable means only that the attempt ended; SO_ERROR tells whether it succeeded.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return socketError("connect", socketPath, err);
    rc = 0;
  }
  if (rc != 0) return socketError("connect", socketPath, errno);
  // The request is a few bytes into an empty socket buffer: it never has to wait.
  if (!writeAll(fd.get(), kRequest)) return socketError("send to", socketPath, errno);
  // A holder that closes without answering ends up here too, so a refusal gives kErrTimeout,
  // perhaps well before the deadline.
  if (readLine(fd.get(), kAnswer.size() + 1, deadline) != kAnswer) {
    return Error(fmt::format("no answer on {}", socketPath.string()), kErrTimeout);
  }
  return {};
}

}  // namespace velmor::base
