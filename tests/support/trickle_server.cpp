/*
 * Opens loopback ports with plain sockets and poll. One thread accepts connections and starts a
 * thread for each, which reads the request head if asked to, sends the reply and then holds the
 * connection until the client leaves. These threads share the wake pipe and poll it beside their
 * own socket; the destructor writes to it, joins them and only then closes the shared descriptors.
 */
#include "tests/support/trickle_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/silent_listener.h"

namespace velmor::testing {

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the system picks a free one; getsockname then puts the chosen number in
  // addr for base_.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("refusing port: cannot bind on loopback");
  }
  base_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

TrickleServer::TrickleServer(std::string head, std::string slow, std::chrono::milliseconds interval,
                             bool readsRequest)
    : head_(std::move(head)),
      slow_(std::move(slow)),
      interval_(interval),
      readsRequest_(readsRequest) {
  listenFd_ = listenOnLoopback(16, base_, "trickle server");
  // On failure the listener is closed by hand, since the destructor does not run for an object
  // whose constructor throws.
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("trickle server: no pipe");
  }
  // Started last, in the body: the thread uses the mutex and the vector, which are declared after
  // it.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TrickleServer::~TrickleServer() {
  (void)!::write(wakeFd_[1], "x", 1);
  // The wake byte is never read, so it stays visible to every poll. Once the accept thread has
  // ended, no connection thread can be added behind the swap.
  acceptThread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  ::close(listenFd_);
  ::close(wakeFd_[0]);
  ::close(wakeFd_[1]);
}

void TrickleServer::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// False covers a passed limit, a failed poll and input from the client, so callers check
// clientGone as well.
bool TrickleServer::stopWithin(int fd, std::chrono::milliseconds limit, bool* clientGone) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(limit.count())) <= 0) return false;
  if (fds[1].revents != 0) return true;
  char buf[4096];
  // The rest of a request is read and passed over; an end means the client went.
  if (::recv(fd, buf, sizeof buf, 0) <= 0) *clientGone = true;
  return false;
}

void TrickleServer::serve(int fd) {
  bool gone = false;
  // The request's head first, so the reply is not sent into a request still under way.
  std::string request;
  while (readsRequest_ && request.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    // The ten seconds apply to each wait for more input, not to the whole request.
    if (::poll(fds, 2, 10'000) <= 0 || fds[1].revents != 0) return;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<size_t>(n));
  }
  if (!head_.empty() && ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL) < 0) return;
  for (char c : slow_) {
    if (stopWithin(fd, interval_, &gone) || gone) return;
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) return;
  }
  // Sent in full: the connection stays until the client closes it.
  while (!gone && !stopWithin(fd, std::chrono::seconds(1), &gone)) {
  }
}

}  // namespace velmor::testing
