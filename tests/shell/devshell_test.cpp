/*
 * Starts the dev shell as a real process with a temporary folder as its home and checks it from
 * outside, through HTTP replies, printed output and exit status. Where a running shell is needed,
 * a DevShellProcess is built on a TempDir; shell.call sends an operation and gives back the
 * decoded reply, while shell.post lets a test choose headers and body itself. Where the start must
 * fail, the program runs through runWithTimeout with a hand-made environment, and its exit status
 * and output are compared. The TempDir is declared first, so it outlives the process that writes
 * into it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/http.h"
#include "tests/support/devshell_process.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

using base::Json;
using testing::DevShellProcess;
using testing::TempDir;

TEST(DevShell, FirstStartCreatesDataDirectoryAndAnswersGreet) {
  TempDir home;
  DevShellProcess shell(home.path());
  // rfind with position 0 can match only at the very start, so this is a prefix test that leaves
  // the port unchecked.
  EXPECT_EQ(shell.firstLine().rfind("velmor-devshell listening on http://127.0.0.1:", 0), 0u);

  Json reply = shell.call("App.Greet", Json::array({"Ada"}));
  EXPECT_EQ(reply, (Json{{"ok", true}, {"result", "Hello Ada, It's show time!"}}));

  auto dataDir = home / ".local" / "share" / ".velmorlauncher";
  auto log = testing::readText(dataDir / "app.log");
  // Cuts the log at its first newline, then drops everything through the first ": ", so whatever
  // stands before the message is not compared.
  EXPECT_EQ(log.substr(0, log.find('\n')).substr(log.find(": ") + 2), "==== Launcher started ====");
  EXPECT_TRUE(std::filesystem::is_directory(home / ".minecraft"));
  // The log line comes after the address line on stdout.
  EXPECT_TRUE(shell.waitForOutput("==== Launcher started ====", std::chrono::seconds(10)))
      << shell.output();
}

TEST(DevShell, RefusesMissingTokenAndForeignOrigin) {
  TempDir home;
  DevShellProcess shell(home.path());
  const std::string body = R"({"name":"App.Greet","args":["Ada"]})";
  const std::string own = shell.baseUrl();
  struct Case {
    base::HttpHeaders headers;
    int status;
  };
  const Case cases[] = {
      {{}, 403},
      {{{"X-Velmor-Token", "wrong"}}, 403},
      {{{"X-Velmor-Token", shell.token()}, {"Origin", "http://evil.example"}}, 403},
      {{{"X-Velmor-Token", shell.token()}, {"Origin", "http://localhost:1"}}, 403},
      {{{"X-Velmor-Token", shell.token()}, {"Origin", "http://localhost:" + own.substr(17)}}, 200},
      {{{"X-Velmor-Token", shell.token()}, {"Origin", own}}, 200},
      {{{"X-Velmor-Token", shell.token()}}, 200},
  };
  for (const auto& c : cases) {
    auto r = shell.post("/bridge/call", body, c.headers);
    // A refusal still counts as a completed request: ok() is true for a 403 too, and the status is
    // compared separately.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->status, c.status);
  }
  // The page itself holds no secret; it learns the token from the address's fragment.
  auto page = base::defaultHttpClient().get(own + "/");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos);
}

TEST(DevShell, BadCallsAnswerOkFalseAndTheShellLivesOn) {
  TempDir home;
  DevShellProcess shell(home.path());
  // The three bodies fail at different depths: text that does not parse, JSON that is not an
  // object, and an object whose name is not a string. Each must still get a JSON reply with a
  // non-empty error.
  for (const std::string body : {"{not json", "[1,2]", R"({"name":5})"}) {
    auto r = shell.post("/bridge/call", body, {{"X-Velmor-Token", shell.token()}});
    ASSERT_TRUE(r.ok());
    auto j = base::parseJson(r->body);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ((*j)["ok"], false) << body;
    EXPECT_FALSE((*j)["error"].get<std::string>().empty());
  }
  // From here the requests are well formed and it is the operation that is refused, first for its
  // name, then for an empty argument list. The closing greet shows that the same process still
  // answers.
  Json unknown = shell.call("App.DownloadUpdate", Json::array({"u", "f"}));
  EXPECT_EQ(unknown["ok"], false);
  Json wrongCount = shell.call("App.Greet", Json::array());
  EXPECT_EQ(wrongCount["ok"], false);
  EXPECT_EQ(shell.call("App.Greet", Json::array({"Ada"}))["ok"], true);
}

TEST(DevShell, DeliversEventsAsServerSentEvents) {
  TempDir home;
  DevShellProcess shell(home.path());
  std::atomic<bool> connected{false};
  // The reader thread appends while this one looks.
  std::mutex receivedMutex;
  std::string received;
  auto seen = [&] {
    std::lock_guard lock(receivedMutex);
    return received.find("Kaydedildi") != std::string::npos;
  };
  // The thread uses this test's locals by reference, so it has to be joined before they go out of
  // scope.
  std::thread reader([&] {
    base::StreamHandler h{[&](const base::HttpResponse& head) {
                            // The returned value decides whether the stream goes on, so a status
                            // other than 200 ends it at once and leaves connected false.
                            connected = head.status == 200;
                            return connected.load();
                          },
                          [&](std::string_view chunk) {
                            std::lock_guard lock(receivedMutex);
                            received.append(chunk);
                            // Searches all the text so far, not just this chunk, because a chunk
                            // border may fall inside the word. Finding it returns false, which
                            // ends the stream and lets join() finish.
                            return received.find("Kaydedildi") == std::string::npos;
                          }};
    (void)base::defaultHttpClient().getStream(
        shell.baseUrl() + "/bridge/events?token=" + shell.token(), h,
        {.totalTimeout = std::chrono::seconds(30)});
  });
  // Emit until the stream has seen it (the subscription may not be registered yet).
  for (int i = 0; i < 100 && !seen(); ++i) {
    if (connected) shell.call("App.SendStatus", Json::array({"Kaydedildi", "success"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // After the join no other thread touches received, so the check below reads it without the lock.
  // If the event never came, the stream's 30 second limit bounds this wait.
  reader.join();
  EXPECT_NE(received.find(
                R"(data: {"name":"status","payload":{"message":"Kaydedildi","type":"success"}})"),
            std::string::npos)
      << received;
}

TEST(DevShell, CloseAppEndsTheProcess) {
  TempDir home;
  DevShellProcess shell(home.path());
  // The reply must still reach the caller although the operation ends the process.
  EXPECT_EQ(shell.call("App.CloseApp", Json::array())["ok"], true);
  auto status = shell.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success()) << status->text();
}

TEST(DevShell, UnknownHomeFailsBeforeStarting) {
  TempDir cwd;
  base::ProcessSpec spec{{testing::program("velmor-devshell").string(), "--port", "0"}};
  // PATH is given but HOME is not, which is the condition this test is about.
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
  spec.workDir = cwd.path();
  auto r = base::runWithTimeout(spec, std::chrono::seconds(20));
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->status.success());
  EXPECT_NE(r->output.find("cannot determine app data directory"), std::string::npos) << r->output;
}

TEST(DevShell, ASecondOnTheSameDataFolderEndsWithAClearError) {
  TempDir home;
  DevShellProcess first(home.path());

  base::ProcessSpec spec{{testing::program("velmor-devshell").string(), "--port", "0"}};
  // The same HOME as the first shell leads to the same data folder, and first stays alive
  // throughout the test.
  spec.env = std::vector<std::string>{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin"};
  auto second = base::runWithTimeout(spec, std::chrono::seconds(20));
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->status.code, 1) << second->status.text();
  const std::string dataDir = (home / ".local/share/.velmorlauncher").string();
  // The whole output is compared, so nothing else may be printed, and the message has to name the
  // process id of the first shell.
  EXPECT_EQ(second->output, "Error: another launcher (process " + std::to_string(first.pid()) +
                                ") already uses the data folder " + dataDir + "; quit it first\n");

  // The first one goes on serving.
  EXPECT_EQ(first.call("App.Greet", Json::array({"Ada"}))["ok"], true);
}

TEST(DevShell, RejectsUnknownOptions) {
  TempDir home;
  base::ProcessSpec spec{{testing::program("velmor-devshell").string(), "--bogus"}};
  // HOME is set so that the unknown option is the reason for the failure; it must give exit code
  // 2, unlike the 1 for a data folder in use.
  spec.env = std::vector<std::string>{"HOME=" + home.path().string()};
  auto r = base::runWithTimeout(spec, std::chrono::seconds(20));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status.code, 2);
  EXPECT_NE(r->output.find("unknown option --bogus"), std::string::npos);
}

}  // namespace
}  // namespace velmor
