// The saved sign-in: the file, its mode, and the check against a token service on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>

#include "backend/accounts/accounts.h"
#include "backend/accounts/auth.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::readText;
using testing::writeText;

using testing::modeOf;
// A token service that accepts exactly one token and counts its requests.
struct RememberFixture {
  testing::TempDir dir;
  // Atomic because the server's handler increments it while the test thread reads it.
  std::atomic<int> requests{0};
  testing::HttpFixture http;
  std::string base;
  testing::FakeShellPort shell;
  std::unique_ptr<Auth> auth;
  std::unique_ptr<Accounts> accounts;

  // With reachable false the server is never started and the address points at port 1, so
  // connecting fails and the request count stays 0.
  explicit RememberFixture(bool reachable = true) {
    http.server().Post("/tokenAuth", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests;
      // Compares the raw body, so the request must hold just the token, with this exact spacing.
      if (req.body == R"({"token":"good-token"})") {
        res.set_content(R"({"valid":true,"username":"demo","password":"cred","rank":"velvip",)"
                        R"("credit":250,"message":"ok"})",
                        "application/json");
      } else {
        res.status = 401;
        res.set_content(R"({"valid":false,"message":"expired"})", "application/json");
      }
    });
    base = reachable ? http.start() : "http://127.0.0.1:1";
    // The member named base does not hide the namespace here, because a name before :: is looked
    // up among namespaces and types only.
    base::Deployment d;
    d.ServerApiBaseUrl = base;
    auth = std::make_unique<Auth>(d);
    accounts = std::make_unique<Accounts>(d, env::foldersUnder(dir.path()), shell);
    // Accounts uses this Auth without owning it; a successful check stores the session token
    // there.
    accounts->setAuth(auth.get());
  }
  fs::path file() const { return dir / "remember_me.json"; }
};

TEST(RememberMe, SaveWritesOnlyTheTokenOwnerOnly) {
  RememberFixture f;
  // Longer than the new content, so a write that failed to truncate would leave a visible tail.
  writeText(f.file(), "old content that is longer than the new one");
  fs::permissions(f.file(), static_cast<fs::perms>(0644));
  // The second argument does not reach the file, which holds the token alone.
  EXPECT_EQ(f.accounts->SaveRememberMeToken("tok<1>", "demo"),
            (Json{{"success", true}, {"message", "Remember me token saved successfully"}}));
  EXPECT_EQ(readText(f.file()), R"({"token":"tok\u003c1\u003e"})");
  EXPECT_EQ(modeOf(f.file()), static_cast<fs::perms>(0600));
  EXPECT_EQ(f.accounts->LoadRememberMeToken(),
            (Json{{"success", true},
                  {"token", "tok<1>"},
                  {"message", "Remember me token loaded successfully"}}));
}

TEST(RememberMe, SaveReportsAFailedWrite) {
  RememberFixture f;
  // Creates a non-empty folder at the file's own path, which a write can neither open nor replace.
  fs::create_directories(f.file() / "inside");
  EXPECT_EQ(f.accounts->SaveRememberMeToken("t", "u"),
            (Json{{"success", false}, {"message", "Failed to save remember me token"}}));
}

TEST(RememberMe, LoadAnswersForEachStateOfTheFile) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file; "<dir>": a folder in its place
    Json expected;
  };
  const Json parseFailure{{"success", false}, {"message", "Failed to parse remember me data"}};
  // A missing file is the one state whose answer carries "exists". Damaged JSON, an array and a
  // wrong type share one message, and an empty token still loads as a success.
  const std::vector<Case> cases = {
      {"missing", std::nullopt,
       Json{{"success", false}, {"message", "No remember me token found"}, {"exists", false}}},
      {"unreadable", "<dir>",
       Json{{"success", false}, {"message", "Failed to read remember me token"}}},
      {"cut short", R"({"token":"ab)", parseFailure},
      {"array", R"(["t"])", parseFailure},
      {"wrong type", R"({"token":5})", parseFailure},
      {"empty token", R"({"token":""})",
       Json{
           {"success", true}, {"token", ""}, {"message", "Remember me token loaded successfully"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RememberFixture f;
    // An empty optional never equals the text, so the missing case takes neither branch and
    // creates nothing.
    if (c.content == "<dir>") {
      fs::create_directories(f.file());
    } else if (c.content) {
      writeText(f.file(), *c.content);
    }
    EXPECT_EQ(f.accounts->LoadRememberMeToken(), c.expected);
  }
}

TEST(RememberMe, ClearRemovesTheFileAndAcceptsAMissingOne) {
  RememberFixture f;
  const Json cleared{{"success", true}, {"message", "Remember me token cleared successfully"}};
  writeText(f.file(), R"({"token":"t"})");
  EXPECT_EQ(f.accounts->ClearRememberMeToken(), cleared);
  EXPECT_FALSE(fs::exists(f.file()));
  // Clearing twice succeeds both times, so callers need not check whether a token was saved.
  EXPECT_EQ(f.accounts->ClearRememberMeToken(), cleared);
  // The folder needs content: a plain remove can delete an empty folder, and clearing would then
  // succeed.
  fs::create_directories(f.file() / "inside");
  EXPECT_EQ(f.accounts->ClearRememberMeToken(),
            (Json{{"success", false}, {"message", "Failed to clear remember me token"}}));
}

TEST(RememberMe, CheckWithoutAFileMakesNoRequest) {
  RememberFixture f;
  EXPECT_EQ(
      f.accounts->CheckRememberMeToken(),
      (Json{{"success", false}, {"message", "No remember me token found"}, {"exists", false}}));
  EXPECT_EQ(f.requests.load(), 0);
}

TEST(RememberMe, CheckWithAnUnreadableFileGivesNullExists) {
  RememberFixture f;
  fs::create_directories(f.file());
  // Unlike LoadRememberMeToken, the check includes "exists" for an unreadable file, as null, since
  // neither true nor false is known to hold.
  EXPECT_EQ(f.accounts->CheckRememberMeToken(),
            (Json{{"success", false},
                  {"message", "Failed to read remember me token"},
                  {"exists", nullptr}}));
  EXPECT_EQ(f.requests.load(), 0);
}

TEST(RememberMe, ValidSavedTokenSignsInAndBecomesTheSessionToken) {
  RememberFixture f;
  ASSERT_EQ(f.accounts->SaveRememberMeToken("good-token", "demo")["success"], true);
  // The account fields come from the service's reply. The token is the saved one, and the message
  // replaces the service's own "ok".
  EXPECT_EQ(f.accounts->CheckRememberMeToken(), (Json{{"success", true},
                                                      {"valid", true},
                                                      {"username", "demo"},
                                                      {"password", "cred"},
                                                      {"rank", "velvip"},
                                                      {"credit", 250},
                                                      {"token", "good-token"},
                                                      {"message", "Auto-login successful"}}));
  EXPECT_EQ(f.auth->sessionToken(), "good-token");
  // The saved token survives a successful check, so the next start can use it again.
  EXPECT_TRUE(fs::exists(f.file()));
  EXPECT_EQ(f.requests.load(), 1);
}

TEST(RememberMe, ATokenThatDoesNotCheckOutIsDeleted) {
  // A refusal and a failed connection are treated alike: in both cases the saved token is lost and
  // the player has to sign in again.
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "refused by the service" : "service unreachable");
    RememberFixture f(reachable);
    // Set beforehand to show that a failed check leaves the current session token as it was.
    f.auth->setSessionToken("kept");
    ASSERT_EQ(f.accounts->SaveRememberMeToken("stale-token", "demo")["success"], true);
    // Here "exists" tells that a file was found; by the time the answer arrives it has been
    // deleted.
    EXPECT_EQ(
        f.accounts->CheckRememberMeToken(),
        (Json{{"success", false}, {"message", "Remember me token is invalid"}, {"exists", true}}));
    EXPECT_FALSE(fs::exists(f.file()));
    EXPECT_EQ(f.auth->sessionToken(), "kept");
    EXPECT_EQ(f.requests.load(), reachable ? 1 : 0);
  }
}

}  // namespace
}  // namespace velmor::backend
