// Who may reach the dev shell's bridge, and that no client can crowd out the others.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "base/http.h"
#include "shell/http/http_shell.h"
#include "tests/support/devshell_process.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

using base::Json;
using testing::DevShellProcess;
using testing::TempDir;
using namespace std::chrono_literals;

int portOf(const std::string& baseUrl) {
  return std::stoi(baseUrl.substr(baseUrl.rfind(':') + 1));
}

// A plain TCP connection to 127.0.0.1:port, closed with the object.
class RawConnection {
 public:
  // A constructed object is always connected: a failed socket or connect throws, so the other
  // methods need not check the descriptor.
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The object owns its descriptor. A copy would close the same number a second time, by then
  // perhaps another connection's.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends all of the data or returns false. The loop is needed because ::send may take only part
  // of a large buffer, and what it took is dropped from the front before the next round.
  bool send(std::string_view data) {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
      // otherwise SIGPIPE would end the whole test process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Everything until the server closes (requests here ask for "Connection: close"), or what
  // came within `limit` from a server that keeps the connection open (an event stream).
  std::string readAll(std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string out;
    char buf[4096];
    // The wait is cut into polls of 200 ms so that a silent server cannot hold the loop far past
    // the deadline. Running out of time is no error: the caller gets whatever has arrived,
    // possibly nothing.
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative value a failure such as a reset. Both end the
      // reading and keep the bytes already received, so a reply that came before a reset still
      // counts.
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// A status of 0 means that no complete HTTP/1.1 head was received; it matches no status the tests
// expect.
struct RawReply {
  int status = 0;
  std::string head;
  std::string body;
};

// Splits the raw text at the first blank line. The body is left as it came on the wire, so a
// chunked reply would still contain its chunk sizes.
RawReply parseReply(const std::string& text) {
  RawReply r;
  size_t end = text.find("\r\n\r\n");
  if (text.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
  // "HTTP/1.1 " is 9 characters long, so the three digits of the status start at index 9:
  // "HTTP/1.1 403 Forbidden" gives 403.
  r.status = std::stoi(text.substr(9, 3));
  r.head = text.substr(0, end);
  r.body = text.substr(end + 4);
  return r;
}

// One request written by hand, so that Host, cookies and framing are exactly as given.
RawReply rawRequest(int port, const std::string& method, const std::string& target,
                    const std::vector<std::string>& headers, const std::string& body = "") {
  RawConnection c(port);
  std::string text = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  // The length is sent for an empty POST body too, so the server knows where the request ends. It
  // is counted from the body and callers must not pass a Content-Length of their own.
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "\r\n" + body;
  // The result of the send is not looked at: a server may refuse and close before it has taken the
  // whole body, and the reply decides. If none came, parseReply leaves the status at 0.
  c.send(text);
  return parseReply(c.readAll());
}

const std::string kGreet = R"({"name":"App.Greet","args":["Ada"]})";

TEST(DevShellAccess, PageFilesNeedNoTokenAndSetNoCookie) {
  TempDir home;
  DevShellProcess shell(home.path());
  const int port = portOf(shell.baseUrl());
  // The token stands behind '#'. A browser keeps that fragment to itself and does not send it with
  // the request, which is why the page has to load without a token.
  EXPECT_EQ(shell.firstLine(),
            "velmor-devshell listening on " + shell.baseUrl() + "/#token=" + shell.token());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
  // These requests carry no token, so anyone who reaches the port gets these replies; a token in
  // the head, a cookie or the body would hand it out.
  for (const std::string target : {"/", "/index.html"}) {
    RawReply page = rawRequest(port, "GET", target, {host});
    EXPECT_EQ(page.status, 200) << target;
    EXPECT_NE(page.body.find("<html"), std::string::npos) << target;
    EXPECT_EQ(page.head.find(shell.token()), std::string::npos) << page.head;
    EXPECT_EQ(page.body.find(shell.token()), std::string::npos) << target;
    EXPECT_EQ(page.head.find("Set-Cookie"), std::string::npos) << page.head;
  }
}

TEST(DevShellAccess, BridgeTakesTheTokenOnlyFromTheHeaderOrTheEventQuery) {
  TempDir home;
  DevShellProcess shell(home.path());
  const int port = portOf(shell.baseUrl());
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
  const std::string& token = shell.token();
  struct Case {
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
    int status;
  };
  // Each refused case differs from an accepted one in where the token is or in its value. The
  // token with an "x" appended checks that a matching prefix is not enough, and the POST cases
  // with a query token check that this form is not taken outside the event stream.
  const Case cases[] = {
      {"POST", "/bridge/call", {host}, kGreet, 403},
      {"POST", "/bridge/call", {host, "Cookie: velmor_token=" + token}, kGreet, 403},
      {"POST", "/bridge/call?token=" + token, {host}, kGreet, 403},
      {"POST", "/bridge/call", {host, "X-Velmor-Token: " + token + "x"}, kGreet, 403},
      {"POST", "/bridge/call", {host, "X-Velmor-Token: " + token}, kGreet, 200},
      {"GET", "/bridge/events", {host, "Cookie: velmor_token=" + token}, "", 403},
      {"GET", "/bridge/events", {host, "X-Velmor-Token: wrong"}, "", 403},
      {"POST", "/shell/dialog", {host}, R"({"path":"/tmp/x.jar"})", 403},
      {"POST", "/shell/dialog?token=" + token, {host}, R"({"path":"/tmp/x.jar"})", 403},
      {"POST", "/shell/dialog", {host, "X-Velmor-Token: " + token}, R"({"path":"/x.jar"})", 200},
  };
  for (const auto& c : cases) {
    RawReply r = rawRequest(port, c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target << " " << c.headers.back();
    // Refusals are JSON as well, with "ok" false, so a caller can parse the body whatever the
    // status.
    auto body = base::parseJson(r.body);
    ASSERT_TRUE(body.ok()) << r.body;
    EXPECT_EQ((*body)["ok"], c.status == 200) << r.body;
  }

  // The event stream opens with the query token (an EventSource cannot set headers).
  std::atomic<int> status{0};
  (void)base::defaultHttpClient().getStream(shell.baseUrl() + "/bridge/events?token=" + token,
                                            {[&](const base::HttpResponse& head) {
                                               // Only the status is kept and the call's own result
                                               // is discarded. If no head arrives, status stays 0
                                               // and the check below fails.
                                               status = head.status;
                                               return false;
                                             },
                                             [](std::string_view) { return false; }},
                                            {.totalTimeout = 10s});
  EXPECT_EQ(status.load(), 200);
}

TEST(DevShellAccess, HostMustNameTheShellItself) {
  TempDir home;
  DevShellProcess shell(home.path());
  const int port = portOf(shell.baseUrl());
  const std::string p = std::to_string(port);
  const std::string token = "X-Velmor-Token: " + shell.token();
  struct Case {
    std::vector<std::string> headers;  // besides the token
    int status;
  };
  const Case cases[] = {
      {{"Host: 127.0.0.1:" + p}, 200},
      {{"Host: localhost:" + p}, 200},
      {{"Host: LocalHost:" + p}, 200},
      {{"Host: localhost:" + p, "Origin: http://localhost:" + p}, 200},
      {{"Host: 127.0.0.1:" + p, "Origin: http://127.0.0.1:" + p}, 200},
      {{"Host: rebound.example:" + p}, 403},
      {{"Host: rebound.example"}, 403},
      {{"Host: 127.0.0.1"}, 403},
      {{"Host: 127.0.0.1:1"}, 403},
      {{"Host: 127.0.0.1:" + p + ".rebound.example"}, 403},
      {{"Host: localhost.rebound.example:" + p}, 403},
      {{"Host: 127.0.0.2:" + p}, 403},
      {{}, 403},
      {{"Host: 127.0.0.1:" + p, "Origin: http://rebound.example:" + p}, 403},
      {{"Host: 127.0.0.1:" + p, "Origin: null"}, 403},
      {{"Host: 127.0.0.1:" + p, "Origin: https://127.0.0.1:" + p}, 403},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers = c.headers;
    // Every case carries the valid token, so a 403 here comes from Host or Origin and not from a
    // missing token.
    headers.push_back(token);
    RawReply r = rawRequest(port, "POST", "/bridge/call", headers, kGreet);
    // The case without a Host has an empty list, on which front() would be undefined.
    std::string label = c.headers.empty() ? "(no Host)" : c.headers.front();
    EXPECT_EQ(r.status, c.status) << label << (c.headers.size() > 1 ? " " + c.headers[1] : "");
    if (c.status == 200) {
      EXPECT_NE(r.body.find("Hello Ada"), std::string::npos) << r.body;
    } else {
      EXPECT_EQ(r.body.find("Hello Ada"), std::string::npos) << r.body;
    }
  }
  // A rebinding page cannot even read the page's files under its own name.
  EXPECT_EQ(rawRequest(port, "GET", "/", {"Host: rebound.example:" + p}).status, 403);
  // The same request under an accepted name succeeds without a token, so the refusal just above is
  // due to the name alone.
  EXPECT_EQ(rawRequest(port, "GET", "/", {"Host: localhost:" + p}).status, 200);
}

// nameSize counts the name alone; the JSON around it adds a few bytes. A name of exactly 16 MiB
// therefore makes a body just over a 16 MiB limit, while 15 MiB stays under it.
std::string greetBody(size_t nameSize) {
  return base::toJsonText(Json{{"name", "App.Greet"}, {"args", {std::string(nameSize, 'a')}}});
}

TEST(DevShellAccess, LargeCallBodiesAreAcceptedUpToTheLimit) {
  TempDir home;
  DevShellProcess shell(home.path());
  const int port = portOf(shell.baseUrl());
  const std::vector<std::string> base = {"Host: 127.0.0.1:" + std::to_string(port),
                                         "X-Velmor-Token: " + shell.token()};
  struct Case {
    size_t nameSize;
    std::string contentType;  // "" sends none
    int status;
  };
  const size_t kMiB = size_t{1} << 20;
  // The same sizes are tried under different content types because the limit must not depend on
  // them: a form-encoded body of 1 MiB passes like a JSON one, and one of 17 MiB gets the same
  // 413.
  const Case cases[] = {
      {kMiB, "Content-Type: application/json", 200},
      {kMiB, "Content-Type: application/x-www-form-urlencoded", 200},
      {kMiB, "Content-Type: text/plain;charset=UTF-8", 200},
      {15 * kMiB, "", 200},
      {16 * kMiB, "Content-Type: application/json", 413},
      {17 * kMiB, "Content-Type: application/x-www-form-urlencoded", 413},
  };
  for (const auto& c : cases) {
    auto headers = base;
    if (!c.contentType.empty()) headers.push_back(c.contentType);
    RawReply r = rawRequest(port, "POST", "/bridge/call", headers, greetBody(c.nameSize));
    ASSERT_EQ(r.status, c.status) << c.nameSize << " " << c.contentType << "\n" << r.head;
    auto body = base::parseJson(r.body);
    ASSERT_TRUE(body.ok()) << r.head;
    if (c.status == 200) {
      EXPECT_EQ((*body)["ok"], true);
      // The whole name is compared, so a body cut short on its way to the call would show here
      // even with status 200.
      EXPECT_EQ((*body)["result"], "Hello " + std::string(c.nameSize, 'a') + ", It's show time!");
    } else {
      EXPECT_EQ(*body,
                (Json{{"ok", false}, {"error", "request body too large: the limit is 16 MiB"}}));
    }
  }

  // A client that waits for "100 Continue" (curl does for large bodies) is told at once.
  auto early = shell.post("/bridge/call", greetBody(20 * kMiB),
                          {{"X-Velmor-Token", shell.token()}, {"Expect", "100-continue"}});
  ASSERT_TRUE(early.ok()) << early.error().message();
  EXPECT_EQ(early->status, 413);
  auto earlyBody = base::parseJson(early->body);
  ASSERT_TRUE(earlyBody.ok()) << early->body;
  EXPECT_EQ((*earlyBody)["ok"], false);

  // A chunked body over the limit is refused the same way, and the shell lives on.
  RawConnection c(port);
  // A chunked request announces no total length, so the server can find the excess only by
  // counting what arrives, unlike in the cases above.
  std::string head =
      "POST /bridge/call HTTP/1.1\r\nConnection: close\r\nTransfer-Encoding: "
      "chunked\r\n" +
      base[0] + "\r\n" + base[1] + "\r\n\r\n";
  ASSERT_TRUE(c.send(head));
  const std::string chunk(kMiB, 'x');
  char size[32];
  // Chunk sizes are written in hexadecimal: 1 MiB is sent as "100000".
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  // 17 chunks of 1 MiB pass the limit by one. Each send must succeed, so the shell may not drop
  // the connection as soon as the limit is crossed.
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(c.send(size + chunk + "\r\n"));
  ASSERT_TRUE(c.send("0\r\n\r\n"));
  RawReply chunked = parseReply(c.readAll());
  EXPECT_EQ(chunked.status, 413) << chunked.head;
  EXPECT_NE(chunked.body.find("16 MiB"), std::string::npos) << chunked.body;
  EXPECT_EQ(shell.call("App.Greet", Json::array({"Ada"}))["ok"], true);
}

// App.Greet must answer while other clients hold connections; the bound is far below what a
// client queued behind them would wait (the server drops a silent client after seconds).
void expectGreetAnswers(const std::string& baseUrl, const std::string& token) {
  // noReuse asks for a fresh connection, so the call has to be accepted beside the held ones
  // instead of travelling over one opened earlier.
  auto r = base::defaultHttpClient().post(baseUrl + "/bridge/call", kGreet, "application/json",
                                          {.totalTimeout = 3s,
                                           .connectTimeout = 3s,
                                           .noReuse = true,
                                           .headers = {{"X-Velmor-Token", token}}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_NE(r->body.find("Hello Ada"), std::string::npos) << r->body;
}

TEST(DevShellAccess, ConnectionsThatNeverFinishTheirHeadersDoNotStarveCalls) {
  TempDir home;
  DevShellProcess shell(home.path());
  const int port = portOf(shell.baseUrl());
  // The connections must stay open until Greet has been called, so the vector keeps them. It holds
  // pointers because a RawConnection can be neither copied nor moved.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 200; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port));
    // Half a request, as a slow client sends it.
    ASSERT_TRUE(idle.back()->send("POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1"));
  }
  std::this_thread::sleep_for(200ms);  // let the shell accept them all
  expectGreetAnswers(shell.baseUrl(), shell.token());
}

// 64 calls of an operation that reads a FIFO nobody writes to block until released.
TEST(DevShellAccess, CallsBlockedOnAFifoDoNotStarveOtherCalls) {
  TempDir dir;
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The shell runs inside the test process here, with a registry of its own, so the test can count
  // the calls that have entered the handler and release them itself.
  bridge::Registry registry;
  std::atomic<int> entered{0};
  registry.add("App.Greet", [](const Json& args) -> base::Result<Json> {
    return Json("Hello " + args.at(0).get<std::string>() + ", It's show time!");
  });
  registry.add("App.ReadFile", [&entered](const Json& args) -> base::Result<Json> {
    // Counted before the open, because opening a FIFO for reading blocks until a writer opens it.
    ++entered;
    std::ifstream in(args.at(0).get<std::string>());
    return Json(std::string(std::istreambuf_iterator<char>(in), {}));
  });
  shell::HttpShell shell("fifo-test-token");
  // Port 0 lets the system pick a free one, so port() is read only after the bind.
  ASSERT_TRUE(shell.bind(0).ok());
  std::thread server([&] { (void)shell.run(registry); });
  const std::string baseUrl = "http://127.0.0.1:" + std::to_string(shell.port());

  const std::string readBody =
      base::toJsonText(Json{{"name", "App.ReadFile"}, {"args", Json::array({fifo})}});
  // Counts only replies with status 200, so a client that timed out or was refused is missing from
  // the final 64.
  std::atomic<int> answered{0};
  std::vector<std::thread> blocked;
  for (int i = 0; i < 64; ++i) {
    blocked.emplace_back([&] {
      // The 120 s outlast the test's own waits: up to 600 × 50 ms = 30 s for the calls to enter, 3
      // s for Greet and 1200 × 50 ms = 60 s for the release.
      auto r = base::defaultHttpClient().post(
          baseUrl + "/bridge/call", readBody, "application/json",
          {.totalTimeout = 120s, .noReuse = true, .headers = {{"X-Velmor-Token", shell.token()}}});
      if (r.ok() && r->status == 200) ++answered;
    });
  }
  // Greet is tried only once all 64 calls are inside the handler; earlier, it might be answered
  // while workers were still free and prove nothing.
  for (int i = 0; i < 600 && entered < 64; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(entered.load(), 64);

  expectGreetAnswers(baseUrl, shell.token());
  EXPECT_EQ(answered.load(), 0);  // still blocked: Greet did not wait for them

  // Release the readers: each open for writing lets the waiting readers through to EOF.
  for (int i = 0; i < 1200 && answered < 64; ++i) {
    // With O_NONBLOCK the open fails at once when no reader has the FIFO open, instead of blocking
    // the test. The loop repeats it because some readers may reach their open only after an
    // earlier writer has gone.
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    std::this_thread::sleep_for(50ms);
  }
  for (auto& t : blocked) t.join();
  EXPECT_EQ(answered.load(), 64);
  // The clients are joined first, so no call is in progress when the shell is told to quit; quit()
  // then lets run() return, without which the join would wait for ever.
  shell.quit();
  server.join();
}

}  // namespace
}  // namespace velmor
