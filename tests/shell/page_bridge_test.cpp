#include "shell/window/page_bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>

#include "base/process.h"

namespace velmor::shell {
namespace {

using base::Json;
using namespace std::chrono_literals;

// Runs scripts in node with the page's hooks stubbed: each hook prints its arguments as
// one JSON line, as the page would receive them.
std::string runInNode(const std::string& scripts) {
  const std::string program =
      "const window = globalThis;\n"
      "const log = (...a) => console.log(JSON.stringify(a));\n"
      "window.__velmorEvent = (n, p) => log('event', n, p);\n"
      "window.__velmorFileDrop = (x, y, p) => log('drop', x, y, p);\n" +
      scripts;
  auto run = base::runWithTimeout({.argv = {"node", "-e", program}}, 20s);
  if (!run) throw std::runtime_error(run.error().message());
  if (!run->status.success()) throw std::runtime_error("node failed: " + run->output);
  return run->output;
}

TEST(PageScripts, CarryAnyTextToThePageUnchanged) {
  const std::vector<std::string> texts = {
      "plain",
      "quotes \" ' ` and \\ backslash",
      "line\nbreak\r\ttab",
      "separators \u2028 and \u2029",
      "</script><script>alert(1)</script>",
      "${template} and \u00e7\u011f\u0131\u00f6\u015f\u00fc \U0001F3AE",
      "'); window.evil = 1; ('",
  };
  std::string scripts;
  std::string expected;
  for (const auto& t : texts) {
    scripts += eventScript(t, Json{{"message", t}}) + "\n";
    scripts += fileDropScript(3, 4, {t, "/tmp/a.jar"}) + "\n";
    expected += Json::array({"event", t, Json{{"message", t}}}).dump() + "\n";
    expected += Json::array({"drop", 3, 4, Json::array({t, "/tmp/a.jar"})}).dump() + "\n";
  }
  scripts += "console.log(typeof window.evil);\n";
  expected += "undefined\n";
  EXPECT_EQ(runInNode(scripts), expected);
}

TEST(PageScripts, InvalidUtf8IsReplacedNotFatal) {
  std::string script = eventScript("status", Json{{"message", std::string("bad \xff\xfe end")}});
  EXPECT_EQ(script.find('\xff'), std::string::npos);
  EXPECT_EQ(runInNode(script + "\n"),
            Json::array({"event", "status", {{"message", "bad \ufffd\ufffd end"}}}).dump() + "\n");
}

TEST(AppAddresses, OnlyTheAppOriginIsOurs) {
  struct Case {
    std::string uri;
    bool app;
    Navigation navigation;
  };
  const std::vector<Case> cases = {
      {"velmor://app/index.html", true, Navigation::kAllow},
      {"velmor://app/", true, Navigation::kAllow},
      {"velmor://app", true, Navigation::kAllow},
      {"velmor://app/assets/x.js?v=1#top", true, Navigation::kAllow},
      {"velmor://app.evil.example/index.html", false, Navigation::kRefuse},
      {"velmor://app:8080/index.html", false, Navigation::kRefuse},
      {"velmor://other/index.html", false, Navigation::kRefuse},
      {"velmor:app/index.html", false, Navigation::kRefuse},
      {"http://127.0.0.1:9425/register", false, Navigation::kOpenInBrowser},
      {"https://example.com/blog/posts/a/", false, Navigation::kOpenInBrowser},
      {"HTTPS://EXAMPLE.COM/", false, Navigation::kOpenInBrowser},
      {"https:example.com", false, Navigation::kRefuse},
      {"file:///etc/passwd", false, Navigation::kRefuse},
      {"data:text/html,<p>x</p>", false, Navigation::kRefuse},
      {"javascript:alert(1)", false, Navigation::kRefuse},
      {"about:blank", false, Navigation::kRefuse},
      {"ftp://example.com/x", false, Navigation::kRefuse},
      {"", false, Navigation::kRefuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAppUri(c.uri), c.app) << c.uri;
    EXPECT_EQ(classifyNavigation(c.uri), c.navigation) << c.uri;
  }
}

TEST(AppAddresses, PathsStayInsideTheEmbeddedTree) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/", "index.html"},
      {"", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/app-1a2b.js", "assets/app-1a2b.js"},
      {"/../etc/passwd", std::nullopt},
      {"/assets/../../x", std::nullopt},
      {"/assets/./x.js", std::nullopt},
      {"/assets//x.js", std::nullopt},
      {"/assets/", std::nullopt},
      {"/a\\..\\b", std::nullopt},
      {std::string("/a\0b", 4), std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(embeddedPathFor(in), want) << in;
}

TEST(BridgeCalls, DecodeNameAndArguments) {
  auto ok = parseBridgeCall(R"({"name": "App.Greet", "args": ["Ada"]})");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->name, "App.Greet");
  EXPECT_EQ(ok->args, Json::array({"Ada"}));

  auto noArgs = parseBridgeCall(R"({"name": "App.CloseApp"})");
  ASSERT_TRUE(noArgs.ok());
  EXPECT_EQ(noArgs->args, Json::array());

  for (const char* bad : {"not json", "[1,2]", R"({"args": []})", R"({"name": 3})",
                          R"({"name": ""})", R"({"name": "App.Greet", "args": "Ada"})"}) {
    EXPECT_FALSE(parseBridgeCall(bad).ok()) << bad;
  }
}

// A backend object with a call that blocks until released.
struct Blocker {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::string Wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return released; });
    return "released";
  }
  std::string Echo(const std::string& s) { return s; }
  std::string Throw() { throw std::runtime_error("boom"); }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

// The answers of the calls, by the number each call was given.
class Answers {
 public:
  CallDispatcher::Answer to(int call) {
    return [this, call](Json body) {
      std::lock_guard lock(mutex_);
      order_.push_back(call);
      bodies_[call] = std::move(body);
      cv_.notify_all();
    };
  }
  bool waitForCount(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return order_.size() >= n; });
  }
  std::vector<int> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::map<int, Json> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> order_;
  std::map<int, Json> bodies_;
};

TEST(CallDispatcher, AnswersEveryCallAndRunsThemSideBySide) {
  Blocker blocker;
  bridge::Registry registry;
  registry.bind("App.Wait", &blocker, &Blocker::Wait);
  registry.bind("App.Echo", &blocker, &Blocker::Echo);
  registry.bind("App.Throw", &blocker, &Blocker::Throw);
  Answers answers;
  CallDispatcher dispatcher(registry);

  const std::vector<std::pair<std::string, Json>> calls = {
      {R"({"name": "App.Wait", "args": []})", {{"ok", true}, {"result", "released"}}},
      {R"({"name": "App.Echo", "args": ["hi"]})", {{"ok", true}, {"result", "hi"}}},
      {R"({"name": "App.Missing", "args": []})",
       {{"ok", false}, {"error", "unknown operation App.Missing"}}},
      {R"({"name": "App.Echo", "args": [1]})",
       {{"ok", false}, {"error", "App.Echo: argument 1 must be a string"}}},
      {R"({"name": "App.Throw", "args": []})", {{"ok", false}, {"error", "App.Throw: boom"}}},
      {R"({"args": []})", {{"ok", false}, {"error", "invalid bridge call: no operation name"}}},
      {"garbage", {{"ok", false}}},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    dispatcher.handle(calls[i].first, answers.to(static_cast<int>(i)));
  }

  // A call leaves the count just after its answer is given.
  auto inFlightSettlesAt = [&](int count) {
    for (int i = 0; i < 300 && dispatcher.inFlight() != count; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return dispatcher.inFlight();
  };
  // Everything but the blocked call is answered while it still blocks.
  ASSERT_TRUE(answers.waitForCount(calls.size() - 1));
  EXPECT_EQ(inFlightSettlesAt(1), 1);
  blocker.release();
  ASSERT_TRUE(answers.waitForCount(calls.size()));
  EXPECT_EQ(inFlightSettlesAt(0), 0);

  EXPECT_EQ(answers.order().back(), 0);
  auto bodies = answers.bodies();
  ASSERT_EQ(bodies.size(), calls.size());
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(bodies[static_cast<int>(i)], calls[i].second) << calls[i].first;
  }
  // A text that is no JSON at all still settles the page's promise, with the parser's words.
  EXPECT_FALSE(bodies[static_cast<int>(calls.size() - 1)]["ok"].get<bool>());
  EXPECT_NE(bodies[static_cast<int>(calls.size() - 1)]["error"].get<std::string>().find(
                "invalid bridge call"),
            std::string::npos);
}

}  // namespace
}  // namespace velmor::shell
