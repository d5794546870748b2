// Sign-in, token sign-in, stats and news against a recording service on 127.0.0.1.
#include "backend/accounts/auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/http_fixture.h"

namespace velmor::backend {
namespace {

using base::Json;
using namespace std::chrono_literals;

// One request as the service saw it, copied out because httplib's request object does not outlive
// the handler.
struct Received {
  std::string path;
  std::string method;
  std::string contentType;
  std::string body;
};

// One canned reply per path; every request is recorded.
class AccountServiceFixture {
 public:
  // The defaults let a test write just {status, body} for a JSON reply.
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
  };

  // All routes share answer(), which tells them apart by the request path. They are registered
  // before start(), so the address is handed out only when every route exists.
  AccountServiceFixture() {
    for (const char* path : {"/login", "/tokenAuth"}) {
      http_.server().Post(
          path, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    }
    for (const char* path : {"/stats", "/news"}) {
      http_.server().Get(
          path, [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    }
    base_ = http_.start();
  }

  // Replaces an earlier reply for the path, which lets the table tests reuse one running service
  // for all their cases.
  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  // Returns a copy made under the lock, so a test can inspect it while the server's threads go on
  // recording.
  std::vector<Received> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  base::Deployment deployment() const {
    base::Deployment d;
    d.ServerApiBaseUrl = base_;
    return d;
  }

 private:
  // Runs on the server's threads, hence the lock. The request is recorded before the reply is
  // looked up, so one without a canned reply is recorded as well and then gets a 404 with no body.
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    received_.push_back({req.path, req.method, req.get_header_value("Content-Type"), req.body});
    auto it = replies_.find(req.path);
    if (it == replies_.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.status;
    res.set_content(it->second.body, it->second.contentType.c_str());
  }

  testing::HttpFixture http_;
  std::string base_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Received> received_;
};

// Nothing is expected to listen on port 1 of the loopback address, so a connection is refused at
// once and the test needs no time limit.
base::Deployment unreachable() {
  base::Deployment d;
  d.ServerApiBaseUrl = "http://127.0.0.1:1";
  return d;
}

// An error page as a proxy in front of the service might send it: not JSON, so it has to end as a
// parse failure and not as an answer.
const char* kHtml502 = "<html><body><h1>502 Bad Gateway</h1></body></html>";

// Also shows that a field the client does not know ("extra") is left out of the result, and that
// the token from the reply becomes the session token.
TEST(AuthLogin, SendsTheThreeKeysInOrderAndKeepsTheNewToken) {
  AccountServiceFixture service;
  service.set("/login", {200, R"({"success":true,"message":"Giriş başarılı","token":"tok-1",)"
                              R"("rank":"velvip","credit":12.5,"extra":[1,2]})"});
  Auth auth(service.deployment());
  Json result = auth.Login("Ada<&>", "pa\"ss");
  EXPECT_EQ(result, (Json{{"success", true},
                          {"message", "Giriş başarılı"},
                          {"token", "tok-1"},
                          {"rank", "velvip"},
                          {"credit", 12.5}}));
  EXPECT_EQ(auth.sessionToken(), "tok-1");
  auto got = service.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].contentType, "application/json");
  EXPECT_EQ(got[0].body,
            R"({"username":"Ada\u003c\u0026\u003e","password":"pa\"ss","captchaToken":""})");
}

// The rule behind the table: a body that parses as a reply replaces the kept token, even with an
// empty one, while a body that does not parse leaves it alone. The HTTP status plays no part, as
// the 401 and 500 rows show.
TEST(AuthLogin, RepliesAndWhatTheyDoToTheKeptToken) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Json expected;
    const char* tokenAfter;
  };
  // A parse failure carries only these two keys, whereas a parsed reply has all five, with empty
  // or zero values for the fields it lacked.
  const Json parseFailure{{"success", false}, {"message", "Failed to parse server response"}};
  const std::vector<Case> cases = {
      {"refusal without token empties it", 401,
       R"({"success":false,"message":"Kullanıcı adı veya şifre hatalı"})",
       Json{{"success", false},
            {"message", "Kullanıcı adı veya şifre hatalı"},
            {"token", ""},
            {"rank", ""},
            {"credit", 0}},
       ""},
      {"HTML error page keeps it", 502, kHtml502, parseFailure, "old"},
      {"null keeps it", 200, "null", parseFailure, "old"},
      {"array keeps it", 200, R"([{"success":true,"token":"t"}])", parseFailure, "old"},
      {"wrong field type keeps it", 200, R"({"success":true,"token":"t","credit":"lots"})",
       parseFailure, "old"},
      {"empty body keeps it", 200, "", parseFailure, "old"},
      {"status 500 with a good body counts", 500, R"({"success":true,"token":"t5"})",
       Json{{"success", true}, {"message", ""}, {"token", "t5"}, {"rank", ""}, {"credit", 0}},
       "t5"},
  };
  AccountServiceFixture service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.set("/login", {c.status, c.body});
    // A new Auth that starts from "old" in each round, so that no case sees the token left by the
    // one before.
    Auth auth(service.deployment());
    auth.setSessionToken("old");
    EXPECT_EQ(auth.Login("ada", "pw"), c.expected);
    EXPECT_EQ(auth.sessionToken(), c.tokenAfter);
  }
}

base::Deployment deploymentAt(const std::string& base) {
  base::Deployment d;
  d.ServerApiBaseUrl = base;
  return d;
}

// A body that ends early has to be reported as a lost connection, not as a parse failure, and must
// not touch the token.
TEST(AuthLogin, ReplyCutOffMidBodyIsAConnectionFailure) {
  testing::HttpFixture http;
  http.server().Post("/login", [](const httplib::Request&, httplib::Response& res) {
    // Declares 100 bytes, sends a few, then the connection closes.
    res.set_content_provider(100, "application/json",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               // The fragment already holds the start of a token, so a client that
                               // used partial bodies could end up keeping "cu".
                               const std::string part = R"({"success":true,"token":"cu)";
                               sink.write(part.data(), part.size());
                               // False tells httplib to give up on the body, which leaves the
                               // client short of the 100 bytes announced.
                               return false;
                             });
  });
  Auth auth(deploymentAt(http.start()));
  auth.setSessionToken("old");
  EXPECT_EQ(auth.Login("ada", "pw"),
            (Json{{"success", false}, {"message", "Failed to connect to server"}}));
  EXPECT_EQ(auth.sessionToken(), "old");
}

// One handler serves all four requests, so each of them has to run into the limit by itself.
TEST(AuthLogin, SilentServiceRunsIntoTheTimeLimit) {
  std::atomic<bool> release{false};  // outlives the server, whose handlers read it
  testing::HttpFixture http;
  // Answers "{}" after 2 s unless released: a reply that would read as a sign-in failure
  // with an empty message, so only the time limit gives "Failed to connect to server".
  auto silent = [&release](const httplib::Request&, httplib::Response& res) {
    // 100 rounds of 20 ms make the 2 s; looking at release in every round lets the handler stop
    // within about 20 ms once the test is over.
    for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(20ms);
    res.set_content("{}", "application/json");
  };
  http.server().Post("/login", silent);
  http.server().Post("/tokenAuth", silent);
  http.server().Get("/stats", silent);
  http.server().Get("/news", silent);
  Auth auth(deploymentAt(http.start()));
  // Both limits lie well below the 2 s the handler waits, so the client gives up first.
  auth.setRequestLimits(1s, 300ms);
  auth.setSessionToken("old");
  EXPECT_EQ(auth.Login("ada", "pw")["message"], "Failed to connect to server");
  EXPECT_EQ(auth.TokenAuth("t")["message"], "Failed to connect to server");
  // A "{}" that did arrive would count as success with zeros, so false can only come from the
  // failed request.
  EXPECT_EQ(auth.GetStats()["success"], false);
  EXPECT_EQ(auth.GetNews(), Json::array());
  EXPECT_EQ(auth.sessionToken(), "old");
  // Frees handlers that are still waiting, so that shutting the server down is not held up by
  // their sleep.
  release = true;
}

// The result of TokenAuth has no "valid" key here, unlike its parse failure: without a reply
// nothing is said about the token.
TEST(AuthLogin, UnreachableServiceLeavesTheTokenAlone) {
  Auth auth(unreachable());
  auth.setSessionToken("old");
  EXPECT_EQ(auth.Login("ada", "pw"),
            (Json{{"success", false}, {"message", "Failed to connect to server"}}));
  EXPECT_EQ(auth.TokenAuth("new"),
            (Json{{"success", false}, {"message", "Failed to connect to server"}}));
  EXPECT_EQ(auth.sessionToken(), "old");
}

// The reply contains no token, so the one passed in becomes the session token, replacing "old".
// The "success" key is not in the reply either; the client adds it.
TEST(AuthTokenAuth, ValidReplyKeepsTheArgumentAsToken) {
  AccountServiceFixture service;
  service.set("/tokenAuth", {200, R"({"valid":true,"username":"demo","password":"cred",)"
                                  R"("rank":"admin","credit":3,"message":"ok"})"});
  Auth auth(service.deployment());
  auth.setSessionToken("old");
  EXPECT_EQ(auth.TokenAuth("saved-token"), (Json{{"success", true},
                                                 {"valid", true},
                                                 {"username", "demo"},
                                                 {"password", "cred"},
                                                 {"rank", "admin"},
                                                 {"credit", 3},
                                                 {"message", "ok"}}));
  EXPECT_EQ(auth.sessionToken(), "saved-token");
  auto got = service.received();
  ASSERT_EQ(got.size(), 1u);
  // The token is the only key sent, again compared as exact text.
  EXPECT_EQ(got[0].body, R"({"token":"saved-token"})");
  EXPECT_EQ(got[0].contentType, "application/json");
}

// Differs from Login on a refusal: a readable "valid": false keeps the old token, where a refused
// sign-in empties it. Fields missing from the refusal come back as empty strings and 0.
TEST(AuthTokenAuth, InvalidAndUnreadableRepliesLeaveTheTokenAlone) {
  struct Case {
    int status;
    std::string body;
    Json expected;
  };
  // Has "valid" in addition to the two keys of Login's parse failure, so a caller can test that
  // key for unreadable replies too.
  const Json parseFailure{
      {"success", false}, {"valid", false}, {"message", "Failed to parse server response"}};
  const std::vector<Case> cases = {
      {401, R"({"valid":false,"message":"x"})",
       Json{{"success", false},
            {"valid", false},
            {"username", ""},
            {"password", ""},
            {"rank", ""},
            {"credit", 0},
            {"message", "x"}}},
      {502, kHtml502, parseFailure},
      {200, "null", parseFailure},
      {200, "[]", parseFailure},
      {200, R"({"valid":"yes"})", parseFailure},
  };
  AccountServiceFixture service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service.set("/tokenAuth", {c.status, c.body});
    Auth auth(service.deployment());
    auth.setSessionToken("old");
    EXPECT_EQ(auth.TokenAuth("other"), c.expected);
    // "other" was the argument, so finding "old" proves that the token is not stored before the
    // service has confirmed it.
    EXPECT_EQ(auth.sessionToken(), "old");
  }
}

// A missing number counts as 0 and still succeeds, but one of the wrong type fails the whole
// reply: with 1.5 and 1 the valid 1 is dropped as well and both come back as 0.
TEST(AuthStats, StatusIsIgnoredAndBadBodiesGiveZeros) {
  struct Case {
    int status;
    std::string body;
    Json expected;
  };
  const Json failed{{"success", false}, {"totalRegistered", 0}, {"onlinePlayers", 0}};
  const std::vector<Case> cases = {
      {500, R"({"totalRegistered":1234,"onlinePlayers":56})",
       Json{{"success", true}, {"totalRegistered", 1234}, {"onlinePlayers", 56}}},
      {200, R"({"onlinePlayers":7})",
       Json{{"success", true}, {"totalRegistered", 0}, {"onlinePlayers", 7}}},
      {502, kHtml502, failed},
      {200, "null", failed},
      {200, "[1,2]", failed},
      {200, R"({"totalRegistered":1.5,"onlinePlayers":1})", failed},
      {200, R"({"totalRegistered":"12"})", failed},
  };
  AccountServiceFixture service;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service.set("/stats", {c.status, c.body});
    Auth auth(service.deployment());
    EXPECT_EQ(auth.GetStats(), c.expected);
    // The fixture records in order of arrival, so the last entry belongs to the call just made.
    EXPECT_EQ(service.received().back().method, "GET");
  }
  // Exactly one request per case, which shows that a bad reply is not asked for again.
  EXPECT_EQ(service.received().size(), cases.size());
  EXPECT_EQ(Auth(unreachable()).GetStats(), failed);
}

// Ids 9 and 3 come back in that order, so the list is not sorted by id. The unknown key "x" is
// dropped, and the second item gets empty strings for the four keys it lacks.
TEST(AuthNews, ItemsComeInTheReplyOrderWithTheirSixKeys) {
  AccountServiceFixture service;
  service.set("/news", {200, R"([{"id":9,"title":"Sezon","slug":"sezon","content":"<p>x</p>",)"
                             R"("imageUrl":"http://img/9.png","createdAt":"2026-01-02","x":1},)"
                             R"({"id":3,"title":"Eski"}])"});
  Auth auth(service.deployment());
  EXPECT_EQ(auth.GetNews(), (Json::array({Json{{"id", 9},
                                               {"title", "Sezon"},
                                               {"slug", "sezon"},
                                               {"content", "<p>x</p>"},
                                               {"imageUrl", "http://img/9.png"},
                                               {"createdAt", "2026-01-02"}},
                                          Json{{"id", 3},
                                               {"title", "Eski"},
                                               {"slug", ""},
                                               {"content", ""},
                                               {"imageUrl", ""},
                                               {"createdAt", ""}}})));
}

// The result has no field for an error, so callers get an empty list for a wrong shape, a wrong id
// type and a failed connection alike.
TEST(AuthNews, AnythingButAnArrayOfItemsIsAnEmptyList) {
  AccountServiceFixture service;
  for (const std::string body :
       {"null", R"({"id":1,"title":"t"})", kHtml502, "", R"([{"id":"one"}])", "[1]"}) {
    SCOPED_TRACE(body);
    service.set("/news", {200, body});
    Json news = Auth(service.deployment()).GetNews();
    // Checked apart from empty(), because a null JSON value is empty too and would pass that test
    // alone.
    EXPECT_TRUE(news.is_array());
    EXPECT_TRUE(news.empty());
  }
  Json news = Auth(unreachable()).GetNews();
  EXPECT_TRUE(news.is_array() && news.empty());
}

// Runs against an unreachable address, so a success shows that the answer does not depend on
// reaching the service. The second call checks that logging out twice is no error.
TEST(AuthLogout, SameAnswerEveryTimeAndTheTokenStays) {
  Auth auth(unreachable());
  auth.setSessionToken("kept");
  const Json expected{{"success", true}, {"message", "Logged out successfully"}};
  EXPECT_EQ(auth.Logout(), expected);
  EXPECT_EQ(auth.Logout(), expected);
  EXPECT_EQ(auth.sessionToken(), "kept");
}

// One thread reads the token while the other swaps it. Each token repeats a single letter, so a
// mixture of the two would equal neither and be counted as torn.
TEST(AuthConcurrency, ReadersSeeAWholeOldOrNewToken) {
  AccountServiceFixture service;
  // Long enough to need heap storage in std::string, which gives an unguarded read a real chance
  // of meeting a half-finished write.
  const std::string longToken(4096, 'n');
  service.set("/login", {200, R"({"success":true,"token":")" + longToken + R"("})"});
  Auth auth(service.deployment());
  const std::string oldToken(4096, 'o');
  auth.setSessionToken(oldToken);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen = auth.sessionToken();
      if (seen != oldToken && seen != longToken) ++torn;
    }
  });
  // Each round writes twice: Login stores the long token, then the old one is put back so that the
  // next sign-in changes it again.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(auth.Login("a", "b")["success"], true);
    auth.setSessionToken(oldToken);
  }
  // Has to come before join(), because the reader loops until it sees the flag.
  done = true;
  reader.join();
  // Checked after the join, when the reader can no longer add to the count.
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
}  // namespace velmor::backend
