/*
 * Opens a listening socket on a port the kernel picks and holds it without calling accept. Clients
 * connect and then get no answer until the destructor closes the socket.
 */
#include "tests/support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velmor::testing {

int listenOnLoopback(int backlog, std::string& base, const char* what) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port stays 0, which lets bind choose a free one; getsockname then writes the chosen port
  // into `addr`.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The chain stops at the first failure, so `fd` is negative only when socket() itself failed.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(std::string(what) + ": cannot listen on loopback");
  }
  base = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  return fd;
}

// A long queue: every connection of a whole launch is taken without an accept.
SilentListener::SilentListener() {
  fd_ = listenOnLoopback(512, base_, "silent listener");
}

SilentListener::~SilentListener() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace velmor::testing
