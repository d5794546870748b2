#include "shell/http/http_shell.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "base/digest.h"
#include "base/log.h"
#include "base/task_group.h"
#include "shell/embedded_files.h"

namespace velmor::shell {

namespace {

constexpr const char* kTokenHeader = "X-Velmor-Token";
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
// A call body is a few kilobytes; a profile with a long mod list stays far below this.
constexpr size_t kMaxCallBody = size_t{16} << 20;
// A client that sends nothing for this long (headers or body) is dropped.
constexpr auto kReadTimeout = std::chrono::seconds(5);

// One connected event stream.
struct EventClient {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> messages;
  bool closed = false;
  bool opened = false;  // the opening comment went out
};

// Every connection gets its own thread: a launch holds its call for minutes and an idle or
// slow client holds only its own thread, so neither can keep App.Greet waiting as a fixed
// pool would. Finished threads are joined at the next connection and at shutdown.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    // Out of threads: serve this one on the accepting thread rather than drop its socket.
    if (!threads_.spawn([task] { (*task)(); })) (*task)();
  }

  void shutdown() override { threads_.shutdown(); }

 private:
  base::TaskGroup threads_{"connection thread"};
};

bool sameText(const std::string& a, const std::string& b) {
  // Constant time in the length of the expected token.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string callBodyTooLarge() {
  return fmt::format("request body too large: the limit is {} MiB", kMaxCallBody >> 20);
}

void replyJson(httplib::Response& res, int status, const base::Json& body) {
  res.status = status;
  res.set_content(base::toJsonText(body), "application/json");
}

}  // namespace

struct HttpShell::State {
  httplib::Server server;
  std::string token;
  int port = 0;

  std::mutex clientsMutex;
  std::list<std::shared_ptr<EventClient>> clients;

  std::mutex dialogMutex;
  std::deque<std::string> dialogAnswers;

  std::atomic<bool> stopping{false};

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

  // The names a browser may use for this shell. Anything else in Host is another site's
  // name resolved to loopback (DNS rebinding), even when the request carries the token.
  bool ownHostName(const std::string& value, std::string_view scheme) const {
    std::string v = lowerAscii(value);
    if (!v.starts_with(scheme)) return false;
    v.erase(0, scheme.size());
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost"}) {
      if (v == name + suffix || (port == 80 && v == name)) return true;
    }
    return false;
  }

  // Static files of the page hold no secret; everything that reaches the backend does.
  static bool isBridgeRequest(const httplib::Request& req) {
    if (req.method != "GET" && req.method != "HEAD") return true;
    for (std::string_view area : {"/bridge", "/shell"}) {
      if (req.path.starts_with(area) &&
          (req.path.size() == area.size() || req.path[area.size()] == '/')) {
        return true;
      }
    }
    return false;
  }

  bool authorized(const httplib::Request& req) const {
    if (!ownHostName(req.get_header_value("Host"), "")) return false;
    if (req.has_header("Origin") && !ownHostName(req.get_header_value("Origin"), "http://")) {
      return false;
    }
    if (!isBridgeRequest(req)) return true;
    std::string given = req.get_header_value(kTokenHeader);
    // An EventSource cannot set headers, so the event stream alone takes it in the query.
    if (given.empty() && req.method == "GET" && req.path == "/bridge/events") {
      given = req.get_param_value("token");
    }
    return sameText(given, token);
  }

  void closeClients() {
    std::lock_guard lock(clientsMutex);
    for (auto& c : clients) {
      std::lock_guard clientLock(c->mutex);
      c->closed = true;
      c->ready.notify_all();
    }
  }
};

HttpShell::HttpShell(std::string token) : state_(std::make_unique<State>()) {
  state_->token = token.empty() ? base::randomHex(24) : std::move(token);
}

HttpShell::~HttpShell() {
  quit();
}

base::Status HttpShell::bind(int port) {
  int listening = -1;
  state_->server.set_socket_options([&listening](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listening = sock;
  });
  if (port == 0) {
    state_->port = state_->server.bind_to_any_port("127.0.0.1");
  } else if (state_->server.bind_to_port("127.0.0.1", port)) {
    state_->port = port;
  } else {
    state_->port = -1;
  }
  if (state_->port <= 0) {
    return base::Error(fmt::format("listen tcp 127.0.0.1:{}: cannot bind", port));
  }
  // The library listens with a queue of 5; a burst of connections (a page opening its
  // files, many clients at once) would wait for SYN retries of a second and more.
  if (listening >= 0) ::listen(listening, SOMAXCONN);
  return {};
}

int HttpShell::port() const {
  return state_->port;
}
const std::string& HttpShell::token() const {
  return state_->token;
}
std::string HttpShell::pageUrl() const {
  // In the fragment: the browser keeps it to itself, so it reaches neither the server's
  // request lines nor another site as a referrer.
  return state_->origin() + "/#token=" + state_->token;
}

base::Status HttpShell::run(const bridge::Registry& registry) {
  State& st = *state_;
  httplib::Server& srv = st.server;
  srv.new_task_queue = [] { return new ThreadPerConnection(); };
  srv.set_read_timeout(kReadTimeout);

  srv.set_pre_routing_handler([&st](const httplib::Request& req, httplib::Response& res) {
    if (st.authorized(req)) return httplib::Server::HandlerResponse::Unhandled;
    replyJson(res, 403, {{"ok", false}, {"error", "forbidden"}});
    return httplib::Server::HandlerResponse::Handled;
  });
  // A client that asks before sending its body learns a refusal before it sends it.
  srv.set_expect_100_continue_handler([&st](const httplib::Request& req, httplib::Response& res) {
    if (!st.authorized(req)) {
      replyJson(res, 403, {{"ok", false}, {"error", "forbidden"}});
      return 403;
    }
    if (req.get_header_value<uint64_t>("Content-Length") > kMaxCallBody) {
      replyJson(res, 413, {{"ok", false}, {"error", callBodyTooLarge()}});
      return 413;
    }
    return 100;
  });
  // Replies the server makes by itself (a bad request line, a read that failed) are JSON
  // too, so the page always has a text to show.
  srv.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        replyJson(res, res.status, {{"ok", false}, {"error", fmt::format("HTTP {}", res.status)}});
        return httplib::Server::HandlerResponse::Handled;
      }));

  srv.Post("/bridge/call", [&registry](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read) {
    // Read by hand: the body is JSON whatever its declared type, and a body over the limit
    // is read to its end and dropped, so the client is still there to get the answer.
    std::string text;
    bool tooLarge = false;
    bool complete = read([&](const char* data, size_t size) {
      if (tooLarge || text.size() + size > kMaxCallBody) {
        tooLarge = true;
        std::string().swap(text);
        return true;
      }
      text.append(data, size);
      return true;
    });
    if (tooLarge) {
      replyJson(res, 413, {{"ok", false}, {"error", callBodyTooLarge()}});
      return;
    }
    if (!complete) {
      replyJson(res, 400, {{"ok", false}, {"error", "request body was cut off"}});
      return;
    }
    auto body = base::parseJson(text);
    if (!body || !body->is_object() || !body->contains("name") || !(*body)["name"].is_string()) {
      replyJson(res, 400,
                {{"ok", false},
                 {"error", body ? "request must be {\"name\": ..., \"args\": [...]}"
                                : "invalid JSON: " + body.error().message()}});
      return;
    }
    base::Json args = body->value("args", base::Json::array());
    auto result = registry.call((*body)["name"].get<std::string>(), args);
    if (result) {
      replyJson(res, 200, {{"ok", true}, {"result", *result}});
    } else {
      replyJson(res, 200, {{"ok", false}, {"error", result.error().message()}});
    }
  });

  srv.Get("/bridge/events", [&st](const httplib::Request&, httplib::Response& res) {
    auto client = std::make_shared<EventClient>();
    {
      std::lock_guard lock(st.clientsMutex);
      st.clients.push_back(client);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [client, &st](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(client->mutex);
          if (!client->opened) {
            // Lets the page (and tests) know at once that the stream is live.
            client->opened = true;
            lock.unlock();
            return sink.write(": open\n\n", 8);
          }
          client->ready.wait_for(lock, kKeepAliveEvery,
                                 [&] { return client->closed || !client->messages.empty(); });
          if (client->closed || st.stopping) return false;
          std::string out;
          if (client->messages.empty()) out = ": keep-alive\n\n";
          while (!client->messages.empty()) {
            out += "data: " + client->messages.front() + "\n\n";
            client->messages.pop_front();
          }
          lock.unlock();
          return sink.write(out.data(), out.size());
        },
        [client, &st](bool) {
          std::lock_guard lock(st.clientsMutex);
          st.clients.remove(client);
        });
  });

  srv.Post("/shell/dialog", [&st](const httplib::Request& req, httplib::Response& res) {
    auto body = base::parseJson(req.body);
    if (!body || !body->is_object() || !body->contains("path") || !(*body)["path"].is_string()) {
      replyJson(res, 400, {{"ok", false}, {"error", "request must be {\"path\": \"...\"}"}});
      return;
    }
    std::lock_guard lock(st.dialogMutex);
    st.dialogAnswers.push_back((*body)["path"].get<std::string>());
    replyJson(res, 200, {{"ok", true}});
  });

  srv.Get(R"(/(.*))", [](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1];
    if (path.empty()) path = "index.html";
    const EmbeddedFile* file = findEmbeddedFile(path);
    if (file == nullptr) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::string(file->data), std::string(contentTypeFor(path)));
  });

  if (!srv.listen_after_bind()) {
    if (st.stopping) return {};
    return base::Error("dev shell: server stopped unexpectedly");
  }
  return {};
}

void HttpShell::emit(const std::string& name, const base::Json& payload) {
  std::string message = base::toJsonText(base::Json{{"name", name}, {"payload", payload}});
  std::lock_guard lock(state_->clientsMutex);
  for (auto& c : state_->clients) {
    std::lock_guard clientLock(c->mutex);
    c->messages.push_back(message);
    c->ready.notify_all();
  }
}

base::Result<std::string> HttpShell::openFileDialog(const backend::OpenFileOptions&) {
  std::lock_guard lock(state_->dialogMutex);
  if (state_->dialogAnswers.empty()) return std::string();  // cancelled
  std::string path = std::move(state_->dialogAnswers.front());
  state_->dialogAnswers.pop_front();
  return path;
}

void HttpShell::quit() {
  if (state_->stopping.exchange(true)) return;
  state_->closeClients();
  state_->server.stop();
}

}  // namespace velmor::shell
