// The play button end to end: the stand-in services, the real dev shell, a call over the
// bridge and the events the page would see.
#include <gtest/gtest.h>

#include <thread>

#include "base/http.h"
#include "tests/support/devshell_process.h"
#include "tests/support/event_reader.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

using base::Json;
using namespace std::chrono_literals;

void playOnce(int gameExit, const std::string& endEvent) {
  testing::TempDir dir;
  testing::SandboxProcess sandbox(std::string(VELMOR_BIN_DIR) + "/velmor-sandbox",
                                  {"--deployment-out", (dir / "deployment.json").string(),
                                   "--game-seconds", "5", "--game-exit", std::to_string(gameExit)});
  testing::DevShellProcess shell(dir / "home",
                                 {"--deployment", (dir / "deployment.json").string()});
  testing::EventReader events(shell.baseUrl() + "/bridge/events?token=" + shell.token());
  for (int i = 0; i < 200 && !events.connected(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(events.waitFor(": open", 10s));

  Json reply =
      shell.call("App.LaunchMc",
                 Json::array({"demo", Json::array({"--quickPlayMultiplayer", "127.0.0.1:25565"}),
                              "e2e-credential", ""}));
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_TRUE(events.waitFor("\"name\":\"" + endEvent + "\"", 120s)) << events.text();

  const std::string seen = events.text();
  for (const char* fragment : {"☕", "Modlar", "Versiyon Kontrolü", "Dosyalar İndiriliyor",
                               "\"name\":\"game-started\",\"payload\":{\"pid\":"}) {
    EXPECT_NE(seen.find(fragment), std::string::npos) << fragment;
  }
  auto log = testing::readText(dir / "home" / ".local" / "share" / ".velmorlauncher" / "app.log");
  EXPECT_NE(log.find("[GAME] "), std::string::npos);
  EXPECT_EQ(log.find("e2e-credential"), std::string::npos);
  EXPECT_EQ(seen.find("e2e-credential"), std::string::npos);
}

TEST(PlayEndToEnd, LaunchOverTheBridgeEndsWithGameExited) {
  playOnce(0, "game-exited");
}

TEST(PlayEndToEnd, CrashingGameEndsWithGameCrashed) {
  playOnce(1, "game-crashed");
}

}  // namespace
}  // namespace velmor
