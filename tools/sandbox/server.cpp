#include "tools/sandbox/server.h"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "tools/sandbox/account_service.h"
#include "tools/sandbox/mod_library_service.h"

namespace velmor::sandbox {

namespace {

constexpr size_t kChunkSize = 64 * 1024;

// The path as it may appear in a log line: no control characters.
std::string printable(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return out;
}

}  // namespace

struct SandboxServer::State {
  ServerOptions options;
  httplib::Server server;
  int port = 0;
  std::string baseUrl;
  std::optional<Content> content;
  std::optional<AccountService> accounts;
  std::optional<ModLibraryService> modLibrary;

  void serveStatic(const httplib::Request& req, httplib::Response& res) const;
};

void SandboxServer::State::serveStatic(const httplib::Request& req, httplib::Response& res) const {
  const Resource* r = content->find(req.path);
  if (r == nullptr) {
    const std::string path = normalizePath(req.path);
    // The loader meta services refuse a game/loader pair they do not know with 400.
    if ((path.starts_with(std::string(kFabricMetaPrefix) + "/versions/loader/") ||
         path.starts_with(std::string(kQuiltMetaPrefix) + "/versions/loader/")) &&
        path.ends_with("/profile/json")) {
      res.status = 400;
      res.set_content("no mapping found for the requested game and loader versions", "text/plain");
      return;
    }
    res.status = 404;
    res.set_content("404 page not found", "text/plain");
    return;
  }
  // The content never changes while serving, so replies read it in place.
  res.set_content_provider(r->body.size(), r->contentType,
                           [r](size_t offset, size_t length, httplib::DataSink& sink) {
                             size_t n = std::min(length, kChunkSize);
                             return sink.write(r->body.data() + offset, n);
                           });
}

SandboxServer::SandboxServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

SandboxServer::~SandboxServer() = default;

base::Result<std::unique_ptr<SandboxServer>> SandboxServer::create(ServerOptions options) {
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  State& s = *state;

  // Headers and body go out in separate writes; without this, delayed acknowledgements
  // stall every small reply on a kept-alive connection. Accepted sockets inherit it.
  s.server.set_tcp_nodelay(true);
  // A quick restart may reuse the port, but a second sandbox must not share it (the
  // library's default would allow that with SO_REUSEPORT).
  s.server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  const int wanted = s.options.port;
  s.port = wanted == 0 ? s.server.bind_to_any_port("127.0.0.1")
                       : (s.server.bind_to_port("127.0.0.1", wanted) ? wanted : -1);
  if (s.port <= 0) {
    return base::Error("cannot listen on 127.0.0.1:" + std::to_string(wanted));
  }
  s.baseUrl = "http://127.0.0.1:" + std::to_string(s.port);

  ContentOptions contentOptions = s.options.content;
  contentOptions.baseUrl = s.baseUrl;
  auto content = Content::generate(contentOptions);
  if (!content) return base::wrap("generate content", content.error());
  s.content.emplace(std::move(*content));
  s.accounts.emplace(*s.content);
  s.modLibrary.emplace(*s.content->modLibrary());

  // Several launchers downloading six files at a time each, plus idle kept-alive links.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  // The multipart overhead on top of the largest accepted upload.
  s.server.set_payload_max_length(kMaxUploadBytes + 1024 * 1024);
  if (s.options.latencyMs > 0) {
    const auto delay = std::chrono::milliseconds(s.options.latencyMs);
    s.server.set_pre_routing_handler([delay](const httplib::Request&, httplib::Response&) {
      std::this_thread::sleep_for(delay);
      return httplib::Server::HandlerResponse::Unhandled;
    });
  }
  auto log = s.options.requestLog;
  if (!log) {
    log = [](std::string_view line) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
  // Only method, path and status: bodies and query strings may hold passwords and tokens.
  s.server.set_logger([log](const httplib::Request& req, const httplib::Response& res) {
    log(req.method + " " + printable(req.path) + " " + std::to_string(res.status));
  });
  s.server.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content(R"({"success":false,"message":"Sunucu hatası"})", "application/json");
      });

  s.accounts->addRoutes(s.server);
  s.modLibrary->addRoutes(s.server);
  s.server.Get(
      ".*", [&s](const httplib::Request& req, httplib::Response& res) { s.serveStatic(req, res); });
  return std::unique_ptr<SandboxServer>(new SandboxServer(std::move(state)));
}

int SandboxServer::port() const {
  return state_->port;
}
const std::string& SandboxServer::baseUrl() const {
  return state_->baseUrl;
}
const Content& SandboxServer::content() const {
  return *state_->content;
}

bool SandboxServer::run() {
  return state_->server.listen_after_bind();
}

void SandboxServer::stop() {
  state_->server.stop();
}

}  // namespace velmor::sandbox
