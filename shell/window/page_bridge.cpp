/*
 * Turns the page's messages into registry calls, turns results into scripts for the page, and
 * sorts the addresses the view may show. A message goes through parseBridgeMessage to
 * CallDispatcher::handle, which answers malformed and unknown calls on the caller's thread and
 * runs the others on detached threads. Every reply leaves through the same post callback, so post
 * must accept calls from several threads at once. Those threads share the dispatcher's state and
 * may outlive the dispatcher itself, but the registry is only pointed to and has to outlive them.
 */
#include "shell/window/page_bridge.h"

#include <thread>

#include "base/log.h"

namespace velmor::shell {

std::string scriptLiteral(const base::Json& value) {
  return value.dump(-1, ' ', true, base::Json::error_handler_t::replace);
}

// The test before the && makes the script do nothing, instead of throwing, while the page has not
// defined the function yet. Id 7 with a null result gives
// "window.__velmorReply&&window.__velmorReply(7,true,null);".
std::string replyScript(int64_t id, bool ok, const base::Json& value) {
  return fmt::format("window.__velmorReply&&window.__velmorReply({},{},{});", id,
                     ok ? "true" : "false", scriptLiteral(value));
}

// The name passes through scriptLiteral too, so it arrives as a quoted string and quotes inside it
// cannot end the argument.
std::string eventScript(std::string_view name, const base::Json& payload) {
  return fmt::format("window.__velmorEvent&&window.__velmorEvent({},{});",
                     scriptLiteral(std::string(name)), scriptLiteral(payload));
}

std::string fileDropScript(int x, int y, const std::vector<std::string>& paths) {
  return fmt::format("window.__velmorFileDrop&&window.__velmorFileDrop({},{},{});", x, y,
                     scriptLiteral(base::Json(paths)));
}

bool isAppUri(std::string_view uri) {
  if (uri.substr(0, kAppOrigin.size()) != kAppOrigin) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  // "velmor://app.evil/" or "velmor://app:1/" are other origins.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

namespace {

// Gives an empty string when there is no colon. The cast to unsigned char is needed because
// std::tolower is undefined for negative char values.
std::string lowerScheme(std::string_view uri) {
  size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return "";
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace

Navigation classifyNavigation(std::string_view uri) {
  if (isAppUri(uri)) return Navigation::kAllow;
  std::string scheme = lowerScheme(uri);
  if ((scheme == "http" || scheme == "https") && uri.substr(scheme.size(), 3) == "://") {
    return Navigation::kOpenInBrowser;
  }
  return Navigation::kRefuse;
}

// All leading slashes are dropped, so "//js/a.js" gives "js/a.js"; after that an empty segment
// refuses the whole path.
std::optional<std::string> embeddedPathFor(std::string_view uriPath) {
  while (!uriPath.empty() && uriPath.front() == '/') uriPath.remove_prefix(1);
  if (uriPath.empty()) return std::string("index.html");
  if (uriPath.find('\\') != std::string_view::npos ||
      uriPath.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  size_t start = 0;
  // The <= lets the loop see the empty segment after a trailing slash: for "a/" the second round
  // starts at 2, which equals the size, and refuses the path.
  while (start <= uriPath.size()) {
    size_t end = uriPath.find('/', start);
    if (end == std::string_view::npos) end = uriPath.size();
    std::string_view segment = uriPath.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return std::string(uriPath);
}

ParsedMessage parseBridgeMessage(std::string_view text) {
  auto json = base::parseJson(text);
  if (!json)
    return {std::nullopt, base::Error("invalid bridge message: " + json.error().message())};
  // Read before anything else so that the later errors can carry the id. An id of 1.5 or "1"
  // counts as none.
  if (!json->is_object() || !json->contains("id") || !(*json)["id"].is_number_integer()) {
    return {std::nullopt, base::Error("invalid bridge message: no call id")};
  }
  BridgeCall call;
  call.id = (*json)["id"].get<int64_t>();
  const auto name = json->find("name");
  if (name == json->end() || !name->is_string() || name->get<std::string>().empty()) {
    return {call.id, base::Error("invalid bridge message: no operation name")};
  }
  call.name = name->get<std::string>();
  // Missing or null arguments leave call.args as the empty list it starts with.
  if (const auto args = json->find("args"); args != json->end() && !args->is_null()) {
    if (!args->is_array()) {
      return {call.id, base::Error(call.name + ": arguments must be a list")};
    }
    call.args = *args;
  }
  return {call.id, std::move(call)};
}

// Held by shared_ptr from the dispatcher and from each running thread, so post and the counter
// stay valid until the last call has finished.
struct CallDispatcher::State {
  const bridge::Registry* registry;
  Post post;
  std::atomic<int> inFlight{0};
};

CallDispatcher::CallDispatcher(const bridge::Registry& registry, Post post)
    : state_(std::make_shared<State>()) {
  state_->registry = &registry;
  state_->post = std::move(post);
}

void CallDispatcher::handle(std::string_view messageText) {
  ParsedMessage message = parseBridgeMessage(messageText);
  if (!message.call) {
    // With no id there is no promise to settle, so the log is the only place for the error.
    if (message.id) {
      state_->post(replyScript(*message.id, false, message.call.error().message()));
    } else {
      VLOG("Bridge:", message.call.error().message());
    }
    return;
  }
  if (!state_->registry->has(message.call->name)) {
    // Never reaches backend code, so it needs no thread of its own.
    state_->post(replyScript(message.call->id, false,
                             fmt::format("unknown operation {}", message.call->name)));
    return;
  }
  // A launch may block for minutes: every call gets its own thread, and the main loop
  // only ever sees the finished reply.
  state_->inFlight.fetch_add(1);
  std::thread([state = state_, call = std::move(*message.call)] {
    std::string script;
    // An exception that leaves a thread's function ends the whole process, so it becomes an error
    // reply such as "App.X: reason".
    try {
      auto result = state->registry->call(call.name, call.args);
      script = result ? replyScript(call.id, true, *result)
                      : replyScript(call.id, false, result.error().message());
    } catch (const std::exception& e) {
      script = replyScript(call.id, false, fmt::format("{}: {}", call.name, e.what()));
    }
    state->post(std::move(script));
    // Counted down only after post has returned, so a call whose reply has not been handed over
    // still shows in inFlight().
    state->inFlight.fetch_sub(1);
  }).detach();
}

int CallDispatcher::inFlight() const {
  return state_->inFlight.load();
}

}  // namespace velmor::shell
