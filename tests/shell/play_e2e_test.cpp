// The play button end to end: the stand-in services, the real dev shell, a call over the
// bridge and the events the page would see.
#include <gtest/gtest.h>

#include <thread>

#include "base/http.h"
#include "tests/support/devshell_process.h"
#include "tests/support/event_reader.h"
#include "tests/support/programs.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/secret_scan.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

void playOnce(int gameExit, const std::string& endEvent) {
  testing::TempDir dir;
  testing::SandboxProcess sandbox(testing::program("velmor-sandbox").string(),
                                  {"--deployment-out", (dir / "deployment.json").string(),
                                   "--game-seconds", "5", "--game-exit", std::to_string(gameExit)});
  testing::DevShellProcess shell(dir / "home",
                                 {"--deployment", (dir / "deployment.json").string()});
  testing::EventReader events(shell.baseUrl() + "/bridge/events?token=" + shell.token());
  for (int i = 0; i < 200 && !events.connected(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(events.waitFor(": open", 10s));

  const std::string credential = "e2e-credential-" + std::to_string(gameExit);
  testing::SecretScan secrets;
  secrets.add(testing::kPasswordSecret, credential);
  Json reply =
      shell.call("App.LaunchMc",
                 Json::array({"demo", Json::array({"--quickPlayMultiplayer", "127.0.0.1:25565"}),
                              credential, ""}));
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  // The call returns once the game runs.
  EXPECT_GT(testing::processTree(shell.pid()).size(), 1u) << "no game below the dev shell";
  secrets.scanProcesses(shell.pid());
  ASSERT_TRUE(events.waitFor("\"name\":\"" + endEvent + "\"", 120s)) << events.text();

  const std::string seen = events.text();
  // The installer's own titles show only where it holds up the start: its checks and
  // downloads run beside the Java download, whose title comes first.
  for (const char* fragment :
       {"☕", "Modlar", "Oyun Başlatılıyor", "\"name\":\"game-started\",\"payload\":{\"pid\":"}) {
    EXPECT_NE(seen.find(fragment), std::string::npos) << fragment;
  }
  const fs::path dataDir = fs::path(".local") / "share" / ".velmorlauncher";
  auto log = testing::readText(dir / "home" / dataDir / "app.log");
  EXPECT_NE(log.find("[GAME] "), std::string::npos);
  secrets.scanText("app.log", log);
  secrets.scanText("events", seen);
  secrets.scanText("dev shell output", shell.output());
  secrets.scanFolder(dir / "home", testing::launcherSecretHolders(dataDir));
  EXPECT_TRUE(secrets.hits().empty()) << secrets.report();
}

TEST(PlayEndToEnd, LaunchOverTheBridgeEndsWithGameExited) {
  playOnce(0, "game-exited");
}

TEST(PlayEndToEnd, CrashingGameEndsWithGameCrashed) {
  playOnce(1, "game-crashed");
}

// Every address of a deployment moved to `base`, paths kept; other values as they are.
Json redirectedDeployment(const Json& deployment, const std::string& base) {
  Json out = deployment;
  for (auto& [key, value] : out.items()) {
    if (!value.is_string()) continue;
    const std::string text = value.get<std::string>();
    if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0) continue;
    const size_t path = text.find('/', text.find("://") + 3);
    value = base + (path == std::string::npos ? "" : text.substr(path));
  }
  return out;
}

// With everything installed, services that take the connection and never answer cost a
// start the short budget once (the mods manifest and the version refresh wait side by side),
// not a stall limit per request.
TEST(PlayEndToEnd, SilentServicesDoNotHoldUpAnInstalledGame) {
  testing::TempDir dir;
  const fs::path home = dir / "home";
  const Json args = Json::array(
      {"demo", Json::array({"--quickPlayMultiplayer", "127.0.0.1:25565"}), "credential", ""});
  {
    testing::SandboxProcess sandbox(testing::program("velmor-sandbox").string(),
                                    {"--deployment-out", (dir / "deployment.json").string(),
                                     "--game-seconds", "1", "--game-exit", "0"});
    testing::DevShellProcess shell(home, {"--deployment", (dir / "deployment.json").string()});
    testing::EventReader events(shell.baseUrl() + "/bridge/events?token=" + shell.token());
    ASSERT_TRUE(events.waitFor(": open", 10s));
    EXPECT_EQ(shell.call("App.LaunchMc", args)["ok"], true);
    ASSERT_TRUE(events.waitFor("\"name\":\"game-exited\"", 120s)) << events.text();
  }

  testing::SilentListener silent;
  auto stored = base::parseJson(testing::readText(dir / "deployment.json"));
  ASSERT_TRUE(stored.ok());
  testing::writeText(dir / "silent.json", redirectedDeployment(*stored, silent.base()).dump());
  testing::DevShellProcess shell(home, {"--deployment", (dir / "silent.json").string()});
  testing::EventReader events(shell.baseUrl() + "/bridge/events?token=" + shell.token());
  ASSERT_TRUE(events.waitFor(": open", 10s));
  const auto pressed = std::chrono::steady_clock::now();
  EXPECT_EQ(shell.call("App.LaunchMc", args)["ok"], true);
  // The call returns once the game's process runs. The silent requests (the version refresh
  // and the mods manifest) wait out the short budget side by side, beside the Java check: one
  // budget, not their sum, and far from a stall limit per request.
#if defined(__SANITIZE_THREAD__)
  // Under the thread sanitizer the dev shell checks every file several times slower.
  constexpr auto kLimit = 20s;
#else
  constexpr auto kLimit = 8s;
#endif
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, kLimit);
  ASSERT_TRUE(events.waitFor("\"name\":\"game-started\"", 30s)) << events.text();
  const std::string seen = events.text();
  EXPECT_NE(seen.find("⚠️ Mod kontrolü başarısız"), std::string::npos) << seen;
}

}  // namespace
}  // namespace velmor
