// The platform-neutral half of the window's bridge: what the page sends, what answers it,
// and which addresses the view may show. The page side is frontend's bridge.js: it posts
// {name, args} to its own origin's "/bridge/call", as it does to the dev shell, and gets
// {"ok": true, "result": ...} or {"ok": false, "error": "..."} back; events and file drops
// arrive as window.__velmorEvent(name, payload) and window.__velmorFileDrop(x, y, paths).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "bridge/registry.h"

namespace velmor::shell {

inline constexpr std::string_view kAppScheme = "velmor";
inline constexpr std::string_view kAppOrigin = "velmor://app";
// Where the page posts its calls, on the app's own scheme.
inline constexpr std::string_view kBridgeCallPath = "/bridge/call";
// The page's first address.
inline constexpr std::string_view kAppStartUrl = "velmor://app/index.html";

// A JSON value written so that it can be evaluated as a script expression: every character
// outside ASCII is escaped (so U+2028/U+2029 can never break the line of the script) and
// invalid UTF-8 is replaced instead of failing.
std::string scriptLiteral(const base::Json& value);

std::string eventScript(std::string_view name, const base::Json& payload);
std::string fileDropScript(int x, int y, const std::vector<std::string>& paths);

// True for addresses of the app's own origin (and nothing that only starts like it).
bool isAppUri(std::string_view uri);

enum class Navigation { kAllow, kOpenInBrowser, kRefuse };
// What the view does when asked to show `uri`: the app's own pages load, web addresses go
// to the system browser, everything else (files, data, other schemes) is refused.
Navigation classifyNavigation(std::string_view uri);

// The embedded file for the path of an app address ("/" and "" give "index.html"); empty
// when the path is not a plain relative file name (".." segments, empty segments,
// backslashes, NUL).
std::optional<std::string> embeddedPathFor(std::string_view uriPath);

struct BridgeCall {
  std::string name;
  base::Json args = base::Json::array();
};

// Decodes one call of the page: {"name": "...", "args": [...]}.
base::Result<BridgeCall> parseBridgeCall(std::string_view text);

// Runs each call of the page on a thread of its own and hands the answer's body to the
// call's `answer` (on that thread, or at once for a call that reaches no backend code).
// Unknown and malformed calls are answered too, with an error.
class CallDispatcher {
 public:
  using Answer = std::function<void(base::Json body)>;
  explicit CallDispatcher(const bridge::Registry& registry);

  // Handles one call text of the page; returns at once.
  void handle(std::string_view callText, Answer answer);
  // Calls started and not yet answered.
  int inFlight() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmor::shell
