#include "tests/support/fault_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace velmor::testing {
namespace {

constexpr const char* kHtml =
    "<!DOCTYPE html><html><head><title>Bakım</title></head><body>Service unavailable</body>"
    "</html>";

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

std::string head(int status, const std::string& contentType, long long length) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
  if (length >= 0) out += "Content-Length: " + std::to_string(length) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace

const char* faultName(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return "none";
    case Fault::kCutBody:
      return "cut body";
    case Fault::kEmptyBody:
      return "no body";
    case Fault::kStallAfterHeaders:
      return "stall after headers";
    case Fault::kStallMidBody:
      return "stall mid-body";
    case Fault::kNotFoundNoBody:
      return "404 without body";
    case Fault::kServerError:
      return "500 page";
    case Fault::kHtmlPage:
      return "HTML instead of content";
    case Fault::kCloseAtConnect:
      return "close at connect";
    case Fault::kEndless:
      return "endless body";
  }
  return "?";
}

FaultServer::FaultServer(std::string upstream) : upstream_(std::move(upstream)) {
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) throw std::runtime_error("fault server: pipe");
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd_, 128) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("fault server: cannot listen");
  }
  base_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

FaultServer::~FaultServer() {
  stopping_ = true;
  (void)!::write(wakeFd_[1], "x", 1);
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

void FaultServer::put(const std::string& path, std::string body, std::string contentType) {
  std::lock_guard lock(mutex_);
  contents_[path] = Content{200, std::move(body), std::move(contentType)};
}

void FaultServer::inject(Fault fault, const std::string& pathPrefix) {
  std::lock_guard lock(mutex_);
  faults_.emplace_back(pathPrefix, fault);
}

void FaultServer::heal() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

int FaultServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::vector<std::string> FaultServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

Fault FaultServer::faultFor(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& [prefix, fault] : faults_) {
    if (path.rfind(prefix, 0) == 0) return fault;
  }
  return Fault::kNone;
}

void FaultServer::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) break;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (faultFor("") == Fault::kCloseAtConnect) {
      ::close(fd);
      continue;
    }
    ++open_;
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
      --open_;
    });
  }
}

bool FaultServer::readRequest(int fd, Request& request) {
  std::string data;
  size_t end = std::string::npos;
  char buf[16 * 1024];
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, 10'000) <= 0 || fds[1].revents != 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string headText = data.substr(0, end);
  request.body = data.substr(end + 4);
  size_t lineEnd = headText.find("\r\n");
  std::string first = headText.substr(0, lineEnd);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  request.path = request.target.substr(0, request.target.find('?'));
  size_t length = 0;
  for (size_t pos = lineEnd; pos != std::string::npos && pos < headText.size();) {
    size_t next = headText.find("\r\n", pos + 2);
    std::string line =
        headText.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
    pos = next;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoul(value);
    request.headers.emplace_back(name, value);
  }
  while (request.body.size() < length) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, 10'000) <= 0 || fds[1].revents != 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    request.body.append(buf, static_cast<size_t>(n));
  }
  return true;
}

FaultServer::Content FaultServer::healthy(const Request& request) {
  {
    std::lock_guard lock(mutex_);
    auto it = contents_.find(request.path);
    if (it != contents_.end()) return it->second;
  }
  if (upstream_.empty()) return Content{404, "", ""};
  httplib::Client client(upstream_);
  client.set_read_timeout(30, 0);
  httplib::Headers headers;
  std::string contentType;
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) contentType = value;
    if (strcasecmp(name.c_str(), "Host") == 0 || strcasecmp(name.c_str(), "Connection") == 0 ||
        strcasecmp(name.c_str(), "Content-Length") == 0 ||
        strcasecmp(name.c_str(), "Content-Type") == 0) {
      continue;
    }
    headers.emplace(name, value);
  }
  httplib::Result result = request.method == "POST"
                               ? client.Post(request.target, headers, request.body, contentType)
                               : client.Get(request.target, headers);
  if (!result) return Content{502, "", ""};
  return Content{result->status, result->body, result->get_header_value("Content-Type")};
}

void FaultServer::waitForEnd(int fd) {
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;  // the client gave up
  }
}

void FaultServer::serve(int fd) {
  Request request;
  if (!readRequest(fd, request)) return;
  const Fault fault = faultFor(request.path);
  {
    std::lock_guard lock(mutex_);
    ++hits_[request.path];
    targets_.push_back(request.target);
  }
  switch (fault) {
    case Fault::kNone: {
      Content c = healthy(request);
      sendAll(fd, head(c.status, c.contentType, static_cast<long long>(c.body.size())) + c.body);
      return;
    }
    case Fault::kCloseAtConnect:
      return;
    case Fault::kNotFoundNoBody:
      sendAll(fd, head(404, "text/html", 1000));
      return;
    case Fault::kServerError:
      sendAll(fd, head(500, "text/html", static_cast<long long>(std::strlen(kHtml))) + kHtml);
      return;
    case Fault::kHtmlPage:
      sendAll(fd, head(200, "text/html", static_cast<long long>(std::strlen(kHtml))) + kHtml);
      return;
    case Fault::kEndless: {
      if (!sendAll(fd, head(200, "application/json", -1))) return;
      const std::string chunk(64 * 1024, ' ');
      while (!stopping_ && sendAll(fd, chunk)) {
      }
      return;
    }
    case Fault::kCutBody:
    case Fault::kEmptyBody:
    case Fault::kStallAfterHeaders:
    case Fault::kStallMidBody: {
      Content c = healthy(request);
      if (c.status != 200 || c.body.size() < 2) c = Content{200, std::string(4096, 'x'), ""};
      if (!sendAll(fd, head(200, c.contentType, static_cast<long long>(c.body.size())))) return;
      if (fault == Fault::kCutBody || fault == Fault::kStallMidBody) {
        if (!sendAll(fd, std::string_view(c.body).substr(0, c.body.size() / 2))) return;
      }
      if (fault == Fault::kStallAfterHeaders || fault == Fault::kStallMidBody) waitForEnd(fd);
      return;
    }
  }
}

}  // namespace velmor::testing
