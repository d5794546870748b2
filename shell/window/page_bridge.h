// The platform-neutral half of the window's bridge: what the page sends, the scripts that
// answer it, and which addresses the view may show. The page side is
// frontend's bridge.js: it posts {id, name, args} to the message handler "velmor" and
// receives window.__velmorReply(id, ok, value), window.__velmorEvent(name, payload) and
// window.__velmorFileDrop(x, y, paths).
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
inline constexpr std::string_view kMessageHandlerName = "velmor";
// The page's first address.
inline constexpr std::string_view kAppStartUrl = "velmor://app/index.html";

// A JSON value written so that it can be evaluated as a script expression: every character
// outside ASCII is escaped (so U+2028/U+2029 can never break the line of the script) and
// invalid UTF-8 is replaced instead of failing.
std::string scriptLiteral(const base::Json& value);

std::string replyScript(int64_t id, bool ok, const base::Json& value);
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
  int64_t id = 0;
  std::string name;
  base::Json args = base::Json::array();
};

// Decodes one message of the page. A message without a usable id cannot be answered and
// yields an error with no id; a message with an id but a bad name or argument list yields
// the id together with the error so the page's promise still settles.
struct ParsedMessage {
  std::optional<int64_t> id;
  base::Result<BridgeCall> call;
};
ParsedMessage parseBridgeMessage(std::string_view text);

// Runs each call of the page on a thread of its own and hands the reply script to `post`,
// which must deliver it on the window's main loop. Unknown and malformed calls are
// answered too, with an error.
class CallDispatcher {
 public:
  using Post = std::function<void(std::string script)>;
  CallDispatcher(const bridge::Registry& registry, Post post);

  // Handles one message text of the page; returns at once.
  void handle(std::string_view messageText);
  // Calls started and not yet answered.
  int inFlight() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velmor::shell
