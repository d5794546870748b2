/*
 * Checks the layer between the window's page and the native operations: scripts that call the
 * page's hooks, the sorting of addresses, the lookup of embedded files, and the decoding and
 * running of bridge messages. Generated scripts are executed in node, which must be installed, and
 * the JSON lines printed by stubbed hooks are compared with the expected text. The dispatcher test
 * covers the full path: a message goes into CallDispatcher, a method bound in the registry runs,
 * and the reply script comes back through a callback into Replies, which is locked because calls
 * run side by side.
 */
#include "shell/window/page_bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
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
  // Node has no window object, so the name is pointed at globalThis before the hooks are attached
  // to it.
  const std::string program =
      "const window = globalThis;\n"
      "const log = (...a) => console.log(JSON.stringify(a));\n"
      "window.__velmorReply = (id, ok, v) => log('reply', id, ok, v);\n"
      "window.__velmorEvent = (n, p) => log('event', n, p);\n"
      "window.__velmorFileDrop = (x, y, p) => log('drop', x, y, p);\n" +
      scripts;
  // The program is passed as one argument of its own, so its quotes and line breaks need no shell
  // escaping.
  auto run = base::runWithTimeout({.argv = {"node", "-e", program}}, 20s);
  if (!run) throw std::runtime_error(run.error().message());
  // A badly escaped script is a syntax error in node, which exits with a failure; the exception
  // then fails the calling test and shows node's output.
  if (!run->status.success()) throw std::runtime_error("node failed: " + run->output);
  return run->output;
}

TEST(PageScripts, CarryAnyTextToThePageUnchanged) {
  // Each text could end or change a JavaScript string if pasted in raw. U+2028 and U+2029 are
  // legal inside JSON strings but were line terminators in older JavaScript, and the last text
  // tries to close the call and run an assignment.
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
  int64_t id = 1;
  for (const auto& t : texts) {
    scripts += replyScript(id, true, Json{{"message", t}}) + "\n";
    scripts += eventScript(t, Json{{"message", t}}) + "\n";
    scripts += fileDropScript(3, 4, {t, "/tmp/a.jar"}) + "\n";
    // The comparison is by text, so dump() must write what JSON.stringify writes; objects with a
    // single key leave no key order to differ.
    expected += Json::array({"reply", id, true, Json{{"message", t}}}).dump() + "\n";
    expected += Json::array({"event", t, Json{{"message", t}}}).dump() + "\n";
    expected += Json::array({"drop", 3, 4, Json::array({t, "/tmp/a.jar"})}).dump() + "\n";
    ++id;
  }
  // Prints "undefined" only if the assignment in the last text stayed plain data.
  scripts += "console.log(typeof window.evil);\n";
  expected += "undefined\n";
  EXPECT_EQ(runInNode(scripts), expected);
}

TEST(PageScripts, InvalidUtf8IsReplacedNotFatal) {
  // The bytes 0xFF and 0xFE never occur in valid UTF-8. Each is replaced by its own U+FFFD, so two
  // of them appear between "bad " and " end".
  std::string script = eventScript("status", Json{{"message", std::string("bad \xff\xfe end")}});
  EXPECT_EQ(script.find('\xff'), std::string::npos);
  EXPECT_EQ(runInNode(script + "\n"),
            Json::array({"event", "status", {{"message", "bad \ufffd\ufffd end"}}}).dump() + "\n");
}

TEST(PageScripts, ErrorRepliesCarryTheText) {
  EXPECT_EQ(runInNode(replyScript(7, false, "unknown operation App.X") + "\n"),
            R"(["reply",7,false,"unknown operation App.X"])"
            "\n");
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
  // Results carry no leading slash, and an empty path or "/" means index.html. Dot segments, empty
  // segments (a trailing slash makes one), backslashes and NUL bytes give no path at all. The
  // explicit length 4 keeps the NUL inside the last input, which would otherwise end at "/a".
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

TEST(BridgeMessages, DecodeCallsAndKeepTheIdOfBadOnes) {
  auto ok = parseBridgeMessage(R"({"id": 4, "name": "App.Greet", "args": ["Ada"]})");
  ASSERT_TRUE(ok.call.ok());
  EXPECT_EQ(ok.call->id, 4);
  EXPECT_EQ(ok.call->name, "App.Greet");
  EXPECT_EQ(ok.call->args, Json::array({"Ada"}));

  // Left-out args count as an empty array, while args of another type make the message bad, as
  // with id 9 below.
  auto noArgs = parseBridgeMessage(R"({"id": 5, "name": "App.CloseApp"})");
  ASSERT_TRUE(noArgs.call.ok());
  EXPECT_EQ(noArgs.call->args, Json::array());

  struct Bad {
    std::string text;
    std::optional<int64_t> id;
  };
  // The id is reported apart from the call so that a bad message can still be answered. It
  // survives only as a number: the string "1" yields none, while 6 to 9 are kept although the rest
  // is wrong.
  for (const auto& b : std::vector<Bad>{{"not json", std::nullopt},
                                        {"[1,2]", std::nullopt},
                                        {R"({"name": "App.Greet"})", std::nullopt},
                                        {R"({"id": "1", "name": "App.Greet"})", std::nullopt},
                                        {R"({"id": 6})", 6},
                                        {R"({"id": 7, "name": 3})", 7},
                                        {R"({"id": 8, "name": ""})", 8},
                                        {R"({"id": 9, "name": "App.Greet", "args": "Ada"})", 9}}) {
    auto parsed = parseBridgeMessage(b.text);
    EXPECT_FALSE(parsed.call.ok()) << b.text;
    EXPECT_EQ(parsed.id, b.id) << b.text;
  }
}

// A backend object with a call that blocks until released.
struct Blocker {
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  std::string Wait() {
    std::unique_lock lock(mutex);
    // The predicate is checked under the lock before sleeping, so a release() that came earlier is
    // not missed and a spurious wakeup does not end the wait.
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

// Collects reply scripts in the order they arrive, from whichever thread sends them.
class Replies {
 public:
  void add(std::string s) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(s));
    cv_.notify_all();
  }
  // Waits for at least n scripts and returns false after 10 seconds, so a lost reply fails the
  // test instead of hanging it.
  bool waitForCount(size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return scripts_.size() >= n; });
  }
  // Returns a copy, which the caller can read without holding the lock.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> scripts_;
};

TEST(CallDispatcher, AnswersEveryCallAndRunsThemSideBySide) {
  Blocker blocker;
  bridge::Registry registry;
  registry.bind("App.Wait", &blocker, &Blocker::Wait);
  registry.bind("App.Echo", &blocker, &Blocker::Echo);
  registry.bind("App.Throw", &blocker, &Blocker::Throw);
  Replies replies;
  // Declared last, so it is destroyed before the replies, registry and blocker that its calls use.
  CallDispatcher dispatcher(registry, [&](std::string s) { replies.add(std::move(s)); });

  // The blocking call goes in first; if calls ran one after another, none of the later ones would
  // be answered before the release.
  dispatcher.handle(R"({"id": 1, "name": "App.Wait", "args": []})");
  dispatcher.handle(R"({"id": 2, "name": "App.Echo", "args": ["hi"]})");
  dispatcher.handle(R"({"id": 3, "name": "App.Missing", "args": []})");
  dispatcher.handle(R"({"id": 4, "name": "App.Echo", "args": [1]})");
  dispatcher.handle(R"({"id": 5, "name": "App.Throw", "args": []})");
  dispatcher.handle(R"({"id": 6, "args": []})");
  dispatcher.handle(R"(garbage)");  // no id: nothing to answer

  // A call leaves the count just after its reply is sent.
  auto inFlightSettlesAt = [&](int count) {
    for (int i = 0; i < 300 && dispatcher.inFlight() != count; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return dispatcher.inFlight();
  };
  // Everything but the blocked call is answered while it still blocks.
  ASSERT_TRUE(replies.waitForCount(5));
  EXPECT_EQ(inFlightSettlesAt(1), 1);
  blocker.release();
  ASSERT_TRUE(replies.waitForCount(6));
  EXPECT_EQ(inFlightSettlesAt(0), 0);

  auto all = replies.all();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all.back(), replyScript(1, true, "released"));
  // The five early replies may come in any order, so both lists are sorted before comparing; only
  // the released call has a known place, the last.
  std::vector<std::string> early(all.begin(), all.end() - 1);
  std::sort(early.begin(), early.end());
  std::vector<std::string> want = {
      replyScript(2, true, "hi"),
      replyScript(3, false, "unknown operation App.Missing"),
      replyScript(4, false, "App.Echo: argument 1 must be a string"),
      replyScript(5, false, "App.Throw: boom"),
      replyScript(6, false, "invalid bridge message: no operation name"),
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(early, want);
}

}  // namespace
}  // namespace velmor::shell
