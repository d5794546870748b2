// The repair of an installation against the stand-in services: what a launch checks before
// the game starts, fetched again where it is missing or wrong, and no game.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "backend/java/java.h"
#include "backend/play/game_instance.h"
#include "backend/play/launcher.h"
#include "base/http.h"
#include "base/log.h"
#include "internal/env/env.h"
#include "tests/backend/play/launcher_parts.h"
#include "tests/support/fault_server.h"
#include "tests/support/programs.h"
#include "tests/support/recording_ports.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using testing::readText;
using testing::writeText;

// Polls a condition with a generous limit.
inline bool eventually(const std::function<bool()>& condition) {
  return testing::waitUntil(condition, std::chrono::minutes(1));
}

// The first regular file under `folder` (in name order) whose name ends with `suffix`.
fs::path firstFileUnder(const fs::path& folder, const std::string& suffix = "") {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.ends_with(suffix)) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? fs::path() : found.front();
}

class RepairFlow : public ::testing::Test {
 protected:
  void start(int gameSeconds = 2) {
    sandbox_ = std::make_unique<testing::SandboxProcess>(
        testing::program("velmor-sandbox").string(),
        std::vector<std::string>{"--deployment-out", (dir_.path() / "deployment.json").string(),
                                 "--game-seconds", std::to_string(gameSeconds)});
    auto deployment = base::loadDeploymentFile(dir_.path() / "deployment.json");
    ASSERT_TRUE(deployment.ok()) << deployment.error().message();
    deployment_ = *deployment;
    dataDir_ = dir_.path() / "data";
    ASSERT_TRUE(env::SetDirs(dataDir_).ok());
    base::initLogger(dataDir_);
    makeLauncher();
  }

  void makeLauncher() {
    parts_.reset();
    parts_ = std::make_unique<testing::LauncherParts>(deployment_, dataDir_, sink_, shell_);
    launcher_ = &parts_->launcher;
    launcher_->gameSession().setTiming({.verificationDelay = 1500ms, .closeOnStartDelay = 2000ms});
  }

  // The resources service behind a relay that can be made slow.
  void relayResources() {
    const std::string suffix = "/resources";
    relay_ = std::make_unique<testing::FaultServer>(deployment_.ResourcesBaseUrl.substr(
        0, deployment_.ResourcesBaseUrl.size() - suffix.size()));
    deployment_.ResourcesBaseUrl = relay_->base() + suffix;
    makeLauncher();
  }

  void TearDown() override {
    parts_.reset();
    base::setHttpStallLimit(60s);
  }

  fs::path modsDir() const { return modsDirOf(env::InstancesDir / std::string(kInstanceName)); }

  Json lastModal() const {
    auto modals = sink_.named("modal");
    return modals.empty() ? Json() : modals.back().payload;
  }

  bool sawStatus(const std::string& message, const std::string& type) const {
    for (auto& e : sink_.named("status")) {
      if (e.payload["message"] == message && e.payload["type"] == type) return true;
    }
    return false;
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::SandboxProcess> sandbox_;
  std::unique_ptr<testing::FaultServer> relay_;
  base::Deployment deployment_;
  fs::path dataDir_;
  testing::RecordingEventSink sink_;
  testing::FakeShellPort shell_;
  std::unique_ptr<testing::LauncherParts> parts_;
  Launcher* launcher_ = nullptr;
};

// Each kind of damage is found and mended by one download of exactly the lost file, the
// counts say so, and the rest is left as it was.
TEST_F(RepairFlow, RestoresWhatWasDamagedAndCountsIt) {
  start();
  const Json first = launcher_->RepairInstallation();
  ASSERT_EQ(first["success"], true) << first.dump();
  const int64_t checked = first["checked"];
  EXPECT_GT(checked, 5);
  EXPECT_GT(first["repaired"].get<int64_t>(), 5);
  EXPECT_GT(first["bytes"].get<int64_t>(), 0);
  const fs::path javaDir = parts_->folders.java;
  // The player's packs are no part of the installation.
  const fs::path instance = gameInstanceDir(parts_->folders);
  writeText(instance / "resourcepacks" / "mine.zip", "pack");
  writeText(instance / "shaderpacks" / "mine.zip", "shader");

  struct Damage {
    const char* name;
    std::function<fs::path()> file;  // the file damaged
    bool removed;                    // removed, else its content changed
  };
  const Damage table[] = {
      {"a changed library", [] { return firstFileUnder(env::LibrariesDir, ".jar"); }, false},
      {"a missing asset", [] { return firstFileUnder(env::AssetsDir / "objects"); }, true},
      {"a missing server mod", [this] { return firstFileUnder(modsDir(), ".jar"); }, true},
      {"a broken Java folder",
       [&] {
         auto java = findJavaExecutable(javaDir, JavaSearch::kFilesStrict);
         return java.ok() && *java ? **java : fs::path();
       },
       false},
  };
  for (const Damage& d : table) {
    SCOPED_TRACE(d.name);
    const fs::path file = d.file();
    ASSERT_FALSE(file.empty());
    const std::string original = readText(file);
    if (d.removed) {
      fs::remove(file);
    } else {
      writeText(file, "#!/bin/sh\nexit 3\n");
    }
    sink_.clear();
    const Json answer = launcher_->RepairInstallation();
    EXPECT_EQ(answer["success"], true) << answer.dump();
    EXPECT_EQ(answer["checked"], checked);
    EXPECT_EQ(answer["repaired"], 1);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(readText(file), original);
    if (std::string(d.name) == "a broken Java folder") {
      EXPECT_TRUE(verifyJavaExecutable(file.string()).ok());
      EXPECT_GT(answer["bytes"].get<int64_t>(), static_cast<int64_t>(original.size()));
    } else {
      EXPECT_EQ(answer["bytes"], static_cast<int64_t>(original.size()));
    }
    EXPECT_EQ(lastModal()["type"], "success");
    EXPECT_EQ(lastModal()["title"], "Onarım Tamamlandı");
    EXPECT_EQ(lastModal()["message"], answer["message"]);
  }
  EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);
  EXPECT_TRUE(sink_.named("game-started").empty());
  EXPECT_EQ(readText(instance / "resourcepacks" / "mine.zip"), "pack");
  EXPECT_EQ(readText(instance / "shaderpacks" / "mine.zip"), "shader");
}

// An installation in order costs a repair no byte, and the repair is shown as a launch is: one
// bar of "loading" modals with the launch's figure, then a modal that closes it.
TEST_F(RepairFlow, NothingWrongDownloadsNothing) {
  start();
  const Json first = launcher_->RepairInstallation();
  ASSERT_EQ(first["success"], true) << first.dump();
  const std::string requestsBefore = sandbox_->errorOutput();
  sink_.clear();

  const Json answer = launcher_->RepairInstallation();
  const int64_t checked = first["checked"];
  EXPECT_EQ(answer, Json({{"success", true},
                          {"message", fmt::format("{} dosya denetlendi, hepsi sağlam.", checked)},
                          {"checked", checked},
                          {"repaired", 0},
                          {"bytes", 0}}));
  const std::string later = sandbox_->errorOutput().substr(requestsBefore.size());
  EXPECT_EQ(later.find("/resources/"), std::string::npos) << later;
  EXPECT_EQ(later.find(".jar"), std::string::npos) << later;
  EXPECT_EQ(later.find("openjdk"), std::string::npos) << later;

  const auto modals = sink_.named("modal");
  ASSERT_GE(modals.size(), 2u);
  EXPECT_EQ(modals.front().payload["type"], "loading");
  EXPECT_EQ(modals.front().payload["title"], "Kurulum Onarılıyor");
  int before = -1;
  for (size_t i = 0; i + 1 < modals.size(); ++i) {
    const Json& m = modals[i].payload;
    ASSERT_EQ(m["type"], "loading") << m.dump();
    ASSERT_TRUE(m.contains("percent")) << m.dump();
    EXPECT_GE(m["percent"].get<int>(), before) << m.dump();
    before = m["percent"];
  }
  EXPECT_EQ(modals.back().payload["type"], "success");
  EXPECT_EQ(modals.back().payload["title"], "Onarım Tamamlandı");
  EXPECT_TRUE(sink_.named("game-started").empty());
  EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);
}

// A stop reaches a download that hangs half-way: with a stall limit far beyond the test's
// own, only the stop can end it.
TEST_F(RepairFlow, StopEndsARepairInTheMiddleOfADownload) {
  start();
  relayResources();
  relay_->inject(testing::Fault::kStallMidBody, "/resources/");
  base::setHttpStallLimit(std::chrono::minutes(30));
  Json answer;
  std::thread repair([&] { answer = launcher_->RepairInstallation(); });
  const bool stalled = eventually([&] { return relay_->openConnections() > 0; });
  EXPECT_EQ(launcher_->StopRepair(), Json({{"success", true}, {"running", true}}));
  repair.join();
  ASSERT_TRUE(stalled);

  EXPECT_EQ(answer["success"], false) << answer.dump();
  EXPECT_EQ(answer["message"], "Onarım durduruldu");
  EXPECT_GT(answer["checked"].get<int64_t>(), 0) << answer.dump();
  EXPECT_TRUE(answer.contains("repaired") && answer.contains("bytes")) << answer.dump();
  EXPECT_EQ(lastModal()["type"], "error");
  EXPECT_EQ(lastModal()["title"], "Onarım Durduruldu");

  // The stop was this repair's: the next one runs to its end.
  relay_->heal();
  EXPECT_EQ(launcher_->RepairInstallation()["success"], true);
}

// A repair and a game exclude each other: a repair is refused while a game runs, and a press
// of play while a repair runs starts nothing.
TEST_F(RepairFlow, RefusedWhileAGameRuns) {
  start(4);
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s));
  ASSERT_EQ(launcher_->GetGameState(), GameState::Running);
  EXPECT_EQ(
      launcher_->RepairInstallation(),
      Json({{"success", false}, {"message", "⚠️ Oyun çalışırken onarım yapılamaz"}}));
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
  // Once the game has ended, the repair runs.
  EXPECT_EQ(launcher_->RepairInstallation()["success"], true);
}

TEST_F(RepairFlow, PlayDuringARepairStartsNothing) {
  start();
  relayResources();
  relay_->inject(testing::Fault::kStallMidBody, "/resources/");
  base::setHttpStallLimit(std::chrono::minutes(30));
  Json answer;
  std::thread repair([&] { answer = launcher_->RepairInstallation(); });
  const bool stalled = eventually([&] { return relay_->openConnections() > 0; });

  launcher_->LaunchMc("demo", {}, "", "");
  launcher_->LaunchMcSafeMode("demo", "", "");
  std::vector<std::string> refusals;
  for (auto& e : sink_.named("status")) {
    if (e.payload["message"] == "⚠️ Onarım sürüyor, bitince tekrar deneyin" &&
        e.payload["type"] == "warning") {
      refusals.push_back(e.payload.dump());
    }
  }
  EXPECT_EQ(refusals.size(), 2u);
  EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);
  // The safe mode's notice is not shown either: it would say a game is starting.
  for (const auto& e : sink_.named("modal")) {
    EXPECT_NE(e.payload["title"], "🛡️ Güvenli Mod");
  }

  launcher_->StopRepair();
  repair.join();
  ASSERT_TRUE(stalled);
  EXPECT_EQ(answer["message"], "Onarım durduruldu");
  EXPECT_TRUE(sink_.named("game-started").empty());
  EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);
}

// The page shows its stop before the repair's call is sent, so the stop may arrive first: it
// stops the repair whose call comes right after it, once. A stop older than that is no
// repair's.
TEST_F(RepairFlow, AStopThatArrivesBeforeTheRepairStopsIt) {
  start();
  EXPECT_EQ(launcher_->StopRepair(), Json({{"success", true}, {"running", false}}));
  const Json stopped = launcher_->RepairInstallation();
  EXPECT_EQ(stopped["success"], false) << stopped.dump();
  EXPECT_EQ(stopped["message"], "Onarım durduruldu");
  EXPECT_EQ(stopped["bytes"], 0);
  EXPECT_EQ(lastModal()["title"], "Onarım Durduruldu");
  EXPECT_FALSE(fs::exists(modsDir())) << "the stopped repair fetched the server's mods";

  EXPECT_EQ(launcher_->StopRepair()["running"], false);
  std::this_thread::sleep_for(2500ms);
  const Json answer = launcher_->RepairInstallation();
  EXPECT_EQ(answer["success"], true) << answer.dump();
}

}  // namespace
}  // namespace velmor::backend
