#include "shell/http/http_shell.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

#include "base/digest.h"
#include "base/log.h"
#include "shell/embedded_files.h"

namespace velmor::shell {

namespace {

constexpr const char* kTokenHeader = "X-Velmor-Token";
constexpr const char* kTokenCookie = "velmor_token";
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);

// One connected event stream.
struct EventClient {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> messages;
  bool closed = false;
  bool opened = false;  // the opening comment went out
};

bool sameText(const std::string& a, const std::string& b) {
  // Constant time in the length of the expected token.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookieValue(const std::string& header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view item(header.data() + pos, end - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.size() > name.size() && item.substr(0, name.size()) == name &&
        item[name.size()] == '=') {
      return std::string(item.substr(name.size() + 1));
    }
    pos = end + 1;
  }
  return "";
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

  bool authorized(const httplib::Request& req) const {
    if (req.has_header("Origin") && req.get_header_value("Origin") != origin()) return false;
    std::string given = req.get_header_value(kTokenHeader);
    if (given.empty() && req.has_param("token")) given = req.get_param_value("token");
    if (given.empty()) given = cookieValue(req.get_header_value("Cookie"), kTokenCookie);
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
  return {};
}

int HttpShell::port() const {
  return state_->port;
}
const std::string& HttpShell::token() const {
  return state_->token;
}
std::string HttpShell::pageUrl() const {
  return state_->origin() + "/?token=" + state_->token;
}

base::Status HttpShell::run(const bridge::Registry& registry) {
  State& st = *state_;
  httplib::Server& srv = st.server;
  // Calls may block for minutes (a launch); give them room beside the event streams.
  srv.new_task_queue = [] { return new httplib::ThreadPool(64); };

  srv.set_pre_routing_handler([&st](const httplib::Request& req, httplib::Response& res) {
    if (st.authorized(req)) return httplib::Server::HandlerResponse::Unhandled;
    replyJson(res, 403, {{"ok", false}, {"error", "forbidden"}});
    return httplib::Server::HandlerResponse::Handled;
  });

  srv.Post("/bridge/call", [&registry](const httplib::Request& req, httplib::Response& res) {
    auto body = base::parseJson(req.body);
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

  srv.Get(R"(/(.*))", [&st](const httplib::Request& req, httplib::Response& res) {
    std::string path = req.matches[1];
    if (path.empty()) path = "index.html";
    const EmbeddedFile* file = findEmbeddedFile(path);
    if (file == nullptr) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (path == "index.html") {
      // Later requests of the page (scripts, images) carry the token as a cookie.
      res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + st.token +
                                       "; Path=/; HttpOnly; SameSite=Strict");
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
