/*
 * An HTTP server on loopback that answers from stored contents or relays to an upstream server,
 * and spoils replies as tests ask. One thread accepts, and each connection gets its own thread
 * that reads one request, picks the first fault whose prefix fits the path, replies and closes.
 * Faults, contents, counters and the thread list share one mutex, which is not held while data is
 * sent to a client. A pipe that is written once at shutdown wakes the threads waiting in poll.
 */
#include "tests/support/fault_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <locale>
#include <stdexcept>

#include "tests/support/silent_listener.h"

namespace velmor::testing {
namespace {

constexpr const char* kHtml =
    "<!DOCTYPE html><html><head><title>Bakım</title></head><body>Service unavailable</body>"
    "</html>";

// Sends all of `data`; `onSent`, when given, hears of each piece that left.
bool sendAll(int fd, std::string_view data, const std::function<void(size_t)>& onSent = {}) {
  // send may take only part of the data, so the loop goes on with what is left.
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a client that hung up into an error return. Without it SIGPIPE would end
    // the whole test program.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    if (onSent) onSent(static_cast<size_t>(n));
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 412:
      return "Precondition Failed";
    case 416:
      return "Range Not Satisfiable";
    case 503:
      return "Service Unavailable";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// A negative length leaves Content-Length out, so the body lasts until the connection closes. The
// length is not checked against what is sent later, which lets faults announce more than they
// deliver.
std::string head(int status, const std::string& contentType, long long length,
                 const Headers& extra = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  if (!contentType.empty()) out += "Content-Type: " + contentType + "\r\n";
  for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
  if (length >= 0) out += "Content-Length: " + std::to_string(length) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

// Names are compared without regard to case and the first match wins. A missing header and an
// empty one both give "".
std::string headerOf(const Headers& headers, const char* name) {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name) == 0) return value;
  }
  return "";
}

// The N of "bytes=N-"; -1 for anything else.
long long rangeStart(const std::string& range) {
  if (range.rfind("bytes=", 0) != 0 || range.empty() || range.back() != '-') return -1;
  // For "bytes=100-", 10 characters long, this takes 10 - 7 = 3 characters from position 6: "100".
  // A closed range such as "bytes=0-99" was turned away above.
  const std::string digits = range.substr(6, range.size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(digits);
}

// The last position is inclusive: start 100 of 500 bytes gives "bytes 100-499/500".
std::string contentRange(long long first, long long length) {
  return "bytes " + std::to_string(first) + "-" + std::to_string(length - 1) + "/" +
         std::to_string(length);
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
    case Fault::kCutAfter:
      return "cut after bytes";
    case Fault::kUnavailable:
      return "503 with Retry-After";
    case Fault::kLyingRange:
      return "lying Content-Range";
    case Fault::kIgnoreRange:
      return "ignores Range";
    case Fault::kNewValidator:
      return "validator changes";
    case Fault::kPartialUnasked:
      return "206 unasked";
    case Fault::kRefuse:
      return "refusal";
    case Fault::kOddPartial:
      return "odd partial reply";
  }
  return "?";
}

FaultServer::FaultServer(std::string upstream) : upstream_(std::move(upstream)) {
  // The header parser's regular expressions narrow characters through the locale's ctype,
  // whose cache libstdc++ fills on first use without a lock; filled here, before the
  // connection threads, they only read it.
  const auto& ctype = std::use_facet<std::ctype<char>>(std::locale());
  for (int c = 0; c < 256; ++c) (void)ctype.narrow(static_cast<char>(c), '\0');
  // O_CLOEXEC keeps the pipe out of programs that a test starts.
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) throw std::runtime_error("fault server: pipe");
  listenFd_ = listenOnLoopback(128, base_, "fault server");
  // Started last, because the thread uses the pipe and the listening socket at once.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The byte in the pipe is never read, so the pipe stays readable and wakes every thread that polls
// it. The accepting thread is joined first, after which no connection can be added. The
// descriptors are closed last, when no thread uses them.
FaultServer::~FaultServer() {
  stopping_ = true;
  (void)!::write(wakeFd_[1], "x", 1);
  acceptThread_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // The threads are taken out under the lock but joined without it, since a serving thread may
    // need the same lock to finish.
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

// Faults are kept in the order they were added, and the first one whose prefix fits wins. A
// positive count is the number of uses; zero or less keeps the fault until heal().
void FaultServer::inject(Fault fault, const std::string& pathPrefix, long long param, int times) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Injected{pathPrefix, fault, param, times});
}

// A reply already under way keeps its fault, because serve() works on a copy.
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

// Counts only what went through sendBody, so headers and the fixed HTML page are left out.
long long FaultServer::bytesSent(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = sent_.find(path);
  return it == sent_.end() ? 0 : it->second;
}

// One entry for each request to the path, in order, with "" where no Range was sent.
std::vector<std::string> FaultServer::ranges(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = ranges_.find(path);
  return it == ranges_.end() ? std::vector<std::string>{} : it->second;
}

FaultServer::Injected FaultServer::faultFor(const std::string& path, bool consume) {
  std::lock_guard lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (path.rfind(it->prefix, 0) != 0) continue;
    Injected found = *it;
    // With a count of 2 the first use leaves 1 and the second removes the fault. The copy made
    // above stays valid after the erase.
    if (consume && it->times > 0 && --it->times == 0) faults_.erase(it);
    return found;
  }
  return Injected{"", Fault::kNone, 0, -1};
}

// Looks past the fault being served for one that changes the shape of the reply, so a cut or stall
// can be combined with an ignored Range or a new validator. The cut has to be injected first, or
// faultFor would pick the other one. Nothing is used up here.
Fault FaultServer::replyShapeFor(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (const Injected& injected : faults_) {
    if (path.rfind(injected.prefix, 0) != 0) continue;
    if (injected.fault == Fault::kIgnoreRange || injected.fault == Fault::kNewValidator) {
      return injected.fault;
    }
  }
  return Fault::kNone;
}

bool FaultServer::sendBody(int fd, const std::string& path, std::string_view data) {
  // Counted before the bytes leave: a client that already has all of them must not read a
  // count that lags behind it.
  const auto whole = static_cast<long long>(data.size());
  {
    std::lock_guard lock(mutex_);
    sent_[path] += whole;
  }
  long long sent = 0;
  const bool ok = sendAll(fd, data, [&](size_t n) { sent += static_cast<long long>(n); });
  if (!ok) {
    std::lock_guard lock(mutex_);
    // Takes back what did not leave: with 1000 bytes counted and 300 sent, 700 are subtracted.
    sent_[path] -= whole - sent;
  }
  return ok;
}

void FaultServer::acceptLoop() {
  while (!stopping_) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is checked before accept, so shutdown wins over a waiting client.
    if (fds[1].revents != 0) break;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // No request has been read yet, so the path is empty and only a fault with an empty prefix can
    // fit. The first look uses nothing up, which keeps the count of other faults for serve().
    if (faultFor("", false).fault == Fault::kCloseAtConnect) {
      (void)faultFor("", true);
      ::close(fd);
      continue;
    }
    // Counted before the thread exists, so its decrement cannot come first.
    ++open_;
    // The lock also covers the list against the destructor. Finished threads stay in it until they
    // are joined there.
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
      --open_;
    });
  }
}

// Reads one request into its parts. It gives up with false when the client sends nothing for ten
// seconds, hangs up or breaks the form, or when the server stops; serve() then closes without a
// reply and without counting a hit.
bool FaultServer::readRequest(int fd, Request& request) {
  std::string data;
  size_t end = std::string::npos;
  char buf[16 * 1024];
  // All data so far is searched, so an end mark split over two reads is found.
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, 10'000) <= 0 || fds[1].revents != 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
  std::string headText = data.substr(0, end);
  // The last read may already hold the start of the body, which begins after the four characters
  // of the blank line.
  request.body = data.substr(end + 4);
  size_t lineEnd = headText.find("\r\n");
  std::string first = headText.substr(0, lineEnd);
  size_t sp1 = first.find(' ');
  size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // "GET /a?x=1 HTTP/1.1" gives the target "/a?x=1" and the path "/a". Contents, faults and
  // counters go by the path, so the query makes no difference to them.
  request.path = request.target.substr(0, request.target.find('?'));
  size_t length = 0;
  // pos stands on the line break before the next header, hence the + 2. After the last header it
  // becomes npos and ends the loop.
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
  // Without a Content-Length the length is 0 and no further body is awaited.
  while (request.body.size() < length) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, 10'000) <= 0 || fds[1].revents != 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    request.body.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// The undisturbed reply: stored content first, then the upstream server, else a 404. With
// freshValidator a stored content gets a new ETag on every call, so a client's earlier one no
// longer matches.
FaultServer::Content FaultServer::healthy(const Request& request, bool freshValidator) {
  {
    std::lock_guard lock(mutex_);
    auto it = contents_.find(request.path);
    if (it != contents_.end()) {
      Content c = it->second;
      // The usual tag is a hash of the body, so it stays the same between requests and follows the
      // content when put() replaces it.
      const std::string etag = freshValidator
                                   ? "\"v" + std::to_string(++validators_) + "\""
                                   : "\"" + std::to_string(std::hash<std::string>{}(c.body)) + "\"";
      c.headers.emplace_back("ETag", etag);
      const long long start = rangeStart(headerOf(request.headers, "Range"));
      const std::string ifRange = headerOf(request.headers, "If-Range");
      // A Range counts only together with an If-Range equal to the current tag. Otherwise the
      // client gets the whole content with 200, so it cannot join pieces of two versions.
      if (start < 0 || ifRange != etag) return c;
      const auto length = static_cast<long long>(c.body.size());
      if (start >= length) {
        return Content{416, "", "", {{"Content-Range", "bytes */" + std::to_string(length)}}};
      }
      c.status = 206;
      c.headers.emplace_back("Content-Range", contentRange(start, length));
      c.body = c.body.substr(static_cast<size_t>(start));
      return c;
    }
  }
  if (upstream_.empty()) return Content{404, "", ""};
  // One relayed request at a time: the client library's own statics are set up behind guards
  // the thread sanitizer cannot see, and this lock orders every use of them.
  std::lock_guard relaying(relayMutex_);
  httplib::Client client(upstream_);
  client.set_read_timeout(30, 0);
  httplib::Headers headers;
  std::string contentType;
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Content-Type") == 0) contentType = value;
    // Host, Connection and Content-Length describe the client's connection to this server, and the
    // library sets its own for the new one. Content-Type is handed to Post separately.
    if (strcasecmp(name.c_str(), "Host") == 0 || strcasecmp(name.c_str(), "Connection") == 0 ||
        strcasecmp(name.c_str(), "Content-Length") == 0 ||
        strcasecmp(name.c_str(), "Content-Type") == 0) {
      continue;
    }
    headers.emplace(name, value);
  }
  // Any method other than POST is relayed as a GET.
  httplib::Result result = request.method == "POST"
                               ? client.Post(request.target, headers, request.body, contentType)
                               : client.Get(request.target, headers);
  if (!result) return Content{502, "", ""};
  Content c{result->status, result->body, result->get_header_value("Content-Type"), {}};
  // Only the headers that matter for resuming and retrying are passed on; head() writes the length
  // and the connection header anew.
  for (const char* name : {"ETag", "Last-Modified", "Content-Range", "Retry-After"}) {
    if (result->has_header(name)) c.headers.emplace_back(name, result->get_header_value(name));
  }
  return c;
}

// Holds the connection open without sending. Whatever the client still sends is thrown away, so
// that its hang-up can be noticed.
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
  // Taken once per request, so each request uses up at most one count of its fault here.
  const Injected injected = faultFor(request.path, true);
  const Fault fault = injected.fault;
  {
    std::lock_guard lock(mutex_);
    ++hits_[request.path];
    targets_.push_back(request.target);
    ranges_[request.path].push_back(headerOf(request.headers, "Range"));
  }
  const std::string& path = request.path;
  auto reply = [&](const Content& c) {
    return sendAll(fd, head(c.status, c.contentType, static_cast<long long>(c.body.size()),
                            c.headers)) &&
           sendBody(fd, path, c.body);
  };
  // The whole content, no Range applied.
  auto whole = [&] {
    // Works on a copy, because the faults below still need the Range the client asked for.
    Request plain = request;
    std::erase_if(plain.headers,
                  [](const auto& h) { return strcasecmp(h.first.c_str(), "Range") == 0; });
    return healthy(plain);
  };
  switch (fault) {
    case Fault::kNone:
      reply(healthy(request));
      return;
    case Fault::kCloseAtConnect:
      return;
    case Fault::kNotFoundNoBody:
      // Announces 1000 bytes, sends none and closes.
      sendAll(fd, head(404, "text/html", 1000));
      return;
    case Fault::kServerError:
      sendAll(fd, head(500, "text/html", static_cast<long long>(std::strlen(kHtml))) + kHtml);
      return;
    case Fault::kHtmlPage:
      sendAll(fd, head(200, "text/html", static_cast<long long>(std::strlen(kHtml))) + kHtml);
      return;
    case Fault::kUnavailable: {
      Headers extra;
      // A negative parameter leaves Retry-After out.
      if (injected.param >= 0) extra.emplace_back("Retry-After", std::to_string(injected.param));
      sendAll(fd,
              head(503, "text/html", static_cast<long long>(std::strlen(kHtml)), extra) + kHtml);
      return;
    }
    case Fault::kEndless: {
      if (!sendAll(fd, head(200, "application/json", -1))) return;
      const std::string chunk(64 * 1024, ' ');
      // Ends when the client hangs up or the server stops; stopping_ is read between chunks.
      while (!stopping_ && sendBody(fd, path, chunk)) {
      }
      return;
    }
    case Fault::kIgnoreRange:
      reply(whole());
      return;
    case Fault::kRefuse:
      sendAll(fd, head(static_cast<int>(injected.param), "text/html",
                       static_cast<long long>(std::strlen(kHtml))) +
                      kHtml);
      return;
    // Answers a resume with a 206 that starts where asked but is odd in one way chosen by the
    // parameter. Without a usable Range, or if the content is not a plain 200, the whole reply
    // goes out unchanged.
    case Fault::kOddPartial: {
      Content c = whole();
      const long long start = rangeStart(headerOf(request.headers, "Range"));
      const auto length = static_cast<long long>(c.body.size());
      if (c.status != 200 || start < 0 || start >= length) {
        reply(c);
        return;
      }
      std::string etag = headerOf(c.headers, "ETag");
      std::erase_if(c.headers, [](const auto& h) { return h.first == "ETag"; });
      std::string file = c.body;
      long long last = length - 1;
      switch (injected.param) {
        case kEndsEarly:
          // With 1000 bytes and start 400, last is 400 + 300 - 1 = 699, so half of the remaining
          // 600 bytes are sent while the total still says 1000.
          last = start + (length - start) / 2 - 1;
          break;
        case kLongerFile:
          // The file grows under the same ETag: 1000 bytes become 2024, and both the range and the
          // total say so.
          file += std::string(1024, 'L');
          last = static_cast<long long>(file.size()) - 1;
          break;
        case kOtherValidator:
          // Other bytes of the same length under another tag, as if the file had been replaced.
          std::reverse(file.begin(), file.end());
          etag = "\"other\"";
          break;
        default:
          // The part itself is right, but no ETag comes with it.
          etag.clear();
          break;
      }
      if (!etag.empty()) c.headers.emplace_back("ETag", etag);
      c.status = 206;
      c.headers.emplace_back("Content-Range", "bytes " + std::to_string(start) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(file.size()));
      // Both ends are inclusive, hence the + 1: 400 to 699 are 300 bytes.
      c.body = file.substr(static_cast<size_t>(start), static_cast<size_t>(last - start + 1));
      reply(c);
      return;
    }
    case Fault::kNewValidator:
      reply(healthy(request, true));
      return;
    case Fault::kLyingRange:
    case Fault::kPartialUnasked: {
      Content c = whole();
      const bool asked = !headerOf(request.headers, "Range").empty();
      // The part covers the file from byte 0 whatever start was asked for. The lying range does
      // this only when a Range came; the unasked one does it in any case.
      if (c.status == 200 && (asked || fault == Fault::kPartialUnasked)) {
        c.status = 206;
        c.headers.emplace_back("Content-Range",
                               contentRange(0, static_cast<long long>(c.body.size())));
      }
      reply(c);
      return;
    }
    case Fault::kCutAfter:
    case Fault::kCutBody:
    case Fault::kEmptyBody:
    case Fault::kStallAfterHeaders:
    case Fault::kStallMidBody: {
      const Fault shape = replyShapeFor(path);
      Content c =
          shape == Fault::kIgnoreRange ? whole() : healthy(request, shape == Fault::kNewValidator);
      // An error reply or a body under two bytes leaves nothing to cut in half, so a filler of
      // 4096 bytes takes its place.
      if ((c.status != 200 && c.status != 206) || c.body.size() < 2) {
        c = Content{200, std::string(4096, 'x'), "", {}};
      }
      // The header states the full length, which is how the client can tell that the body fell
      // short.
      if (!sendAll(fd, head(c.status, c.contentType, static_cast<long long>(c.body.size()),
                            c.headers))) {
        return;
      }
      size_t sent = 0;
      // Having no body and stalling after the headers keep sent at 0.
      if (fault == Fault::kCutBody || fault == Fault::kStallMidBody) sent = c.body.size() / 2;
      if (fault == Fault::kCutAfter) {
        // A negative parameter counts as 0 and one beyond the body sends all of it.
        sent = std::min(c.body.size(), static_cast<size_t>(std::max(0LL, injected.param)));
      }
      if (!sendBody(fd, path, std::string_view(c.body).substr(0, sent))) return;
      // A stall keeps the connection open until the client gives up or the server stops. The cuts
      // return at once, and the connection is closed.
      if (fault == Fault::kStallAfterHeaders || fault == Fault::kStallMidBody) waitForEnd(fd);
      return;
    }
  }
}

// Fills the body from a shift-and-xor generator with a fixed start, so the same size gives the
// same bytes on every run and a shorter body is the beginning of a longer one. The start must not
// be 0, since the generator would then yield only zeros.
std::string noisyBody(size_t size) {
  std::string out(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

}  // namespace velmor::testing
