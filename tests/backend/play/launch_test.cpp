#include "backend/play/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "backend/mods/user_mods.h"
#include "backend/play/crash_suspects.h"
#include "backend/settings/settings.h"
#include "base/http.h"
#include "base/log.h"
#include "internal/env/env.h"
#include "tests/backend/play/launcher_parts.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fault_server.h"
#include "tests/support/http_fixture.h"
#include "tests/support/programs.h"
#include "tests/support/recording_ports.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace velmor::backend {
namespace {

using namespace std::chrono_literals;
using base::Json;
using testing::readText;
using testing::writeText;

TEST(MakeOfflineSession, TrimsTheNameAndDerivesTheUuid) {
  for (const char* name : {" Steve ", "Steve", "\tSteve\n"}) {
    auto s = makeOfflineSession(name);
    EXPECT_EQ(s.Username, "Steve");
    EXPECT_EQ(s.UUID, "2ecb6bbf-a01c-53ba-90de-18d6af464032");
    EXPECT_EQ(s.AccessToken, "0");
  }
}

TEST(ProgressModal, TextsAndPercentage) {
  using namespace launcher;
  struct Case {
    Event event;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {MetadataResolvedEvent{}, "Versiyon Kontrolü", "Versiyon bilgileri alındı."},
      {LibrariesResolvedEvent{42}, "Kütüphaneler", "42 kütüphane doğrulandı."},
      {AssetsResolvedEvent{3900}, "Varlıklar", "3900 varlık kontrol ediliyor..."},
      {DownloadingEvent{1, 3}, "Dosyalar İndiriliyor",
       "Gerekli dosyalar indiriliyor... % 33 (1/3)"},
      {DownloadingEvent{10, 10}, "Dosyalar İndiriliyor",
       "Gerekli dosyalar indiriliyor... % 100 (10/10)"},
      {DownloadingEvent{5, 0}, "Dosyalar İndiriliyor", "Gerekli dosyalar indiriliyor... % 0 (5/0)"},
      {PostProcessingEvent{}, "Son İşlemler", "Forge/NeoForge işlemleri yapılıyor..."},
  };
  for (const auto& c : cases) {
    auto modal = progressModal(c.event);
    ASSERT_TRUE(modal.has_value());
    EXPECT_EQ(modal->title, c.title);
    EXPECT_EQ(modal->message, c.message);
  }
}

TEST(SplitJvmArgs, SplitsAtRunsOfWhiteSpace) {
  EXPECT_EQ(splitJvmArgs("-Xss2m\t-XX:+UseG1GC\n\n  -Dx=1 "),
            (std::vector<std::string>{"-Xss2m", "-XX:+UseG1GC", "-Dx=1"}));
  EXPECT_TRUE(splitJvmArgs(" \t\n").empty());
  EXPECT_EQ(kOldDefaultJvmArgs.size(), 213u);
  EXPECT_EQ(kDefaultJvmArgs.size(), 196u);
}

TEST(LauncherProperties, OrderAndOnlySetValues) {
  EXPECT_TRUE(launcherProperties("", "", "", "", "").empty());
  EXPECT_EQ(launcherProperties("tok", "m", "o", "g", "survival"),
            (std::vector<std::string>{"-Dvelmor.auth.token=tok", "-Dvelmor.key.mod=m",
                                      "-Dvelmor.key.op=o", "-Dvelmor.key.guide=g",
                                      "-Dvelmor.play=survival"}));
  EXPECT_EQ(launcherProperties("", "", "o", "", "p"),
            (std::vector<std::string>{"-Dvelmor.key.op=o", "-Dvelmor.play=p"}));
}

// A whole launch against the stand-in services, in this process.
// Passes every event on to `to`, but throws once at the first one named `name` whose `key`
// starts with `prefix`: an event the shell cannot carry (nlohmann throws on text that is not
// UTF-8) ends whatever step sent it.
class ThrowingSink : public EventSink {
 public:
  ThrowingSink(EventSink& to, std::string name, std::string key, std::string prefix)
      : to_(to), name_(std::move(name)), key_(std::move(key)), prefix_(std::move(prefix)) {}

  void emit(const std::string& name, const base::Json& payload) override {
    if (name == name_ && payload.is_object() && payload.value(key_, "").rfind(prefix_, 0) == 0 &&
        armed_.exchange(false)) {
      throw std::runtime_error("event cannot be encoded");
    }
    to_.emit(name, payload);
  }

 private:
  EventSink& to_;
  const std::string name_, key_, prefix_;
  std::atomic<bool> armed_{true};
};

class LaunchFlow : public ::testing::Test {
 protected:
  void start(int gameSeconds, int gameExit) {
    sandbox_ = std::make_unique<testing::SandboxProcess>(
        testing::program("velmor-sandbox").string(),
        std::vector<std::string>{"--deployment-out", (dir_ / "deployment.json").string(),
                                 "--game-seconds", std::to_string(gameSeconds), "--game-exit",
                                 std::to_string(gameExit)});
    auto deployment = base::loadDeploymentFile(dir_ / "deployment.json");
    ASSERT_TRUE(deployment.ok()) << deployment.error().message();
    deployment_ = *deployment;
    dataDir_ = dir_ / "data";
    ASSERT_TRUE(env::SetDirs(dataDir_).ok());
    base::initLogger(dataDir_);
    makeLauncher();
  }

  void makeLauncher() {
    parts_.reset();
    parts_ = std::make_unique<testing::LauncherParts>(deployment_, dataDir_, *events_, shell_);
    launcher_ = &parts_->launcher;
    launcher_->gameSession().setTiming({.verificationDelay = 1500ms, .closeOnStartDelay = 2000ms});
  }

  // One of the services behind a relay that can be made to misbehave: `baseUrl` is pointed at
  // it (the launcher is made again with the new address).
  std::unique_ptr<testing::FaultServer> relay(std::string& baseUrl) {
    const size_t pathStart = baseUrl.find('/', baseUrl.find("://") + 3);
    auto server = std::make_unique<testing::FaultServer>(baseUrl.substr(0, pathStart));
    baseUrl = server->base() + baseUrl.substr(pathStart);
    return server;
  }

  // Runs LaunchMc on a thread of its own: true when it returned within `limit`. When it did not,
  // `unblock` ends what holds it up, so the thread can be joined.
  bool launchEndsWithin(std::chrono::milliseconds limit, const std::function<void()>& unblock) {
    std::atomic<bool> ended{false};
    std::thread launch([&] {
      launcher_->LaunchMc("demo", {}, "", "");
      ended = true;
    });
    const bool inTime = testing::waitUntil([&] { return ended.load(); }, limit);
    if (!inTime) unblock();
    launch.join();
    return inTime;
  }

  Json lastModal() const {
    auto modals = sink_.named("modal");
    return modals.empty() ? Json() : modals.back().payload;
  }

  void TearDown() override {
    parts_.reset();  // joins the game tasks
    base::setHttpStallLimit(60s);
  }

  std::vector<std::string> modalTitles() const {
    std::vector<std::string> out;
    for (auto& e : sink_.named("modal")) out.push_back(e.payload["title"]);
    return out;
  }

  bool sawStatus(const std::string& message) const {
    for (auto& e : sink_.named("status")) {
      if (e.payload["message"] == message) return true;
    }
    return false;
  }

  static std::vector<std::string> cmdlineOf(int pid) {
    auto raw = readText("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    size_t pos = 0;
    while (pos < raw.size()) {
      size_t end = raw.find('\0', pos);
      args.push_back(raw.substr(pos, end - pos));
      pos = end + 1;
    }
    return args;
  }

  static bool contains(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
  }

  testing::TempDir dir_;
  std::unique_ptr<testing::SandboxProcess> sandbox_;
  base::Deployment deployment_;
  std::filesystem::path dataDir_;
  testing::RecordingEventSink sink_;
  std::unique_ptr<EventSink> through_;  // a sink in front of sink_, when one is used
  EventSink* events_ = &sink_;          // what the launcher emits to
  testing::FakeShellPort shell_;
  std::unique_ptr<testing::LauncherParts> parts_;
  Launcher* launcher_ = nullptr;
};

TEST_F(LaunchFlow, FirstLaunchInstallsStartsAndKeepsSecretsOffTheCommandLine) {
  start(4, 0);
  launcher_->LaunchMc(" demo ", {"--quickPlayMultiplayer", "127.0.0.1:25565"}, "s3cret-credential",
                      "survival");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s)) << ::testing::PrintToString(modalTitles());
  int pid = sink_.named("game-started")[0].payload["pid"];

  auto args = cmdlineOf(pid);
  ASSERT_FALSE(args.empty());
  std::string joined;
  for (auto& a : args) joined += a + " ";
  EXPECT_EQ(joined.find("s3cret-credential"), std::string::npos);
  EXPECT_EQ(joined.find("velmor.auth.token"), std::string::npos);
  EXPECT_TRUE(contains(args, "-Xms2048m")) << joined;
  EXPECT_TRUE(contains(args, "-Xmx4096m")) << joined;
  EXPECT_TRUE(contains(args, "-XX:+UseStringDeduplication")) << joined;
  EXPECT_TRUE(contains(args, "--username") && contains(args, "demo")) << joined;
  auto uuid = std::find(args.begin(), args.end(), "--uuid");
  ASSERT_NE(uuid, args.end());
  EXPECT_EQ(*(uuid + 1), makeOfflineSession("demo").UUID);
  // The argument file sits right before "-cp" and is gone once the start was verified.
  auto cp = std::find(args.begin(), args.end(), "-cp");
  ASSERT_NE(cp, args.end());
  ASSERT_EQ((cp - 1)->front(), '@') << joined;
  EXPECT_FALSE(std::filesystem::exists((cp - 1)->substr(1)));
  EXPECT_EQ(args.back(), "127.0.0.1:25565");

  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
  auto titles = modalTitles();
  // The installer's titles show only where it holds up the start: its checks and downloads
  // run beside the Java download, whose title comes first.
  for (const char* expected : {"🚀 Oyun Başlatılıyor", "☕ Java Yükleniyor", "✅ Oyun Başladı"}) {
    EXPECT_TRUE(contains(titles, expected)) << expected;
  }
  // One bar for the Java download, the mods and the installer side by side: every loading
  // modal carries the launch's figure, which never goes back and reads 100 only once the
  // game's process runs (the last loading modal, right before the game is announced).
  const auto modals = sink_.named("modal");
  int before = -1;
  size_t loading = 0;
  std::string lastLoading;
  for (const auto& e : modals) {
    if (e.payload["type"] != "loading") continue;
    ++loading;
    ASSERT_TRUE(e.payload.contains("percent")) << e.payload.dump();
    const int percent = e.payload["percent"];
    EXPECT_GE(percent, before) << e.payload.dump();
    before = percent;
    lastLoading = e.payload.dump();
    if (percent == 100) {
      EXPECT_EQ(e.payload["message"], "Java sanal makinesi başlatılıyor...");
    }
  }
  EXPECT_GT(loading, 5u);
  EXPECT_EQ(before, 100) << lastLoading;
  EXPECT_TRUE(sawStatus("✅ Modlar güncel"));
  EXPECT_EQ(launcher_->GetGameState(), GameState::Exited);

  auto log = readText(dataDir_ / "app.log");
  EXPECT_NE(log.find("[GAME] "), std::string::npos);
  EXPECT_EQ(log.find("s3cret-credential"), std::string::npos);
  EXPECT_NE(log.find("launching mc"), std::string::npos);

  // A second launch finds everything in place and downloads nothing.
  const auto requestsBefore = sandbox_->errorOutput();
  sink_.clear();
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
  std::string later = sandbox_->errorOutput().substr(requestsBefore.size());
  EXPECT_EQ(later.find("/resources/"), std::string::npos) << later;
  EXPECT_EQ(later.find(".jar"), std::string::npos) << later;
  EXPECT_FALSE(contains(modalTitles(), "Dosyalar İndiriliyor"));
}

TEST_F(LaunchFlow, CrashingGameIsExplained) {
  start(2, 1);
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-crashed", 60s));
  EXPECT_EQ(launcher_->GetGameState(), GameState::Crashed);
  // The explanation follows the state event.
  bool errorModal = false;
  for (int i = 0; i < 1000 && !errorModal; ++i) {
    for (auto& e : sink_.named("modal")) errorModal |= e.payload["type"] == "error";
    if (!errorModal) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(errorModal);
  // A crashed session accepts a new launch.
  sink_.clear();
  launcher_->LaunchMc("demo", {}, "", "");
  EXPECT_FALSE(sawStatus("⚠️ Oyun zaten çalışıyor"));
}

TEST_F(LaunchFlow, SecondLaunchDuringTheFirstIsRefused) {
  start(4, 0);
  std::thread first([&] { launcher_->LaunchMc("demo", {}, "", ""); });
  // Wait until the first has claimed the session.
  for (int i = 0; i < 500 && launcher_->GetGameState() != GameState::Launching; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  launcher_->LaunchMc("demo", {}, "", "");
  first.join();
  EXPECT_TRUE(sawStatus("⚠️ Oyun zaten çalışıyor"));
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
  EXPECT_EQ(sink_.named("game-started").size(), 1u);
}

TEST_F(LaunchFlow, UnreadableSettingsUseFallbackAndOldJvmDefaultIsMigrated) {
  start(4, 0);
  writeText(dataDir_ / "extended_settings.json", "{broken");
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s));
  auto args = cmdlineOf(sink_.named("game-started")[0].payload["pid"]);
  auto width = std::find(args.begin(), args.end(), "--width");
  ASSERT_NE(width, args.end());
  EXPECT_EQ(*(width + 1), "0");
  EXPECT_EQ(*(std::find(args.begin(), args.end(), "--height") + 1), "0");
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
  EXPECT_EQ(readText(dataDir_ / "extended_settings.json"), "{broken");

  // The 213-character default of earlier versions, with tabs and line breaks elsewhere.
  sink_.clear();
  Json settings = {{"ramAllocation", 1}, {"jvmArgs", std::string(kOldDefaultJvmArgs)}};
  writeText(dataDir_ / "extended_settings.json", settings.dump());
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s));
  args = cmdlineOf(sink_.named("game-started")[0].payload["pid"]);
  EXPECT_FALSE(contains(args, "-XX:+AlwaysPreTouch"));
  EXPECT_TRUE(contains(args, "-XX:+UseStringDeduplication"));
  EXPECT_TRUE(contains(args, "-Xms512m"));
  EXPECT_TRUE(contains(args, "-Xmx1024m"));
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
  EXPECT_NE(readText(dataDir_ / "extended_settings.json").find("AlwaysPreTouch"),
            std::string::npos);
}

TEST_F(LaunchFlow, UnreachableModsManifestWarnsAndTheGameStillStarts) {
  start(3, 0);
  deployment_.ServerApiBaseUrl = "http://127.0.0.1:1";
  makeLauncher();
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s));
  bool warned = false;
  for (auto& e : sink_.named("status")) {
    std::string m = e.payload["message"];
    warned |=
        m.rfind("⚠️ Mod kontrolü başarısız: ", 0) == 0 && e.payload["type"] == "warning";
  }
  EXPECT_TRUE(warned);
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
}

// A file whose transfer breaks is tried again, and the player sees each retry as it happens
// instead of a bar that does not move.
TEST_F(LaunchFlow, ARetriedDownloadIsShownAsItHappens) {
  start(2, 0);
  testing::FaultServer relay(deployment_.ResourcesBaseUrl.substr(
      0, deployment_.ResourcesBaseUrl.size() - std::string_view("/resources").size()));
  deployment_.ResourcesBaseUrl = relay.base() + "/resources";
  relay.inject(testing::Fault::kCutBody, "/resources/", 0, 1);
  makeLauncher();
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s));
  std::vector<std::string> retries;
  for (auto& e : sink_.named("status")) {
    const std::string m = e.payload["message"];
    if (m.rfind("⚠️ Tekrar deneniyor (1/3): ", 0) == 0 && e.payload["type"] == "warning") {
      retries.push_back(m);
    }
  }
  ASSERT_EQ(retries.size(), 1u) << ::testing::PrintToString(retries);
  // The file's name: an asset object is named by its hash.
  const std::string file = retries[0].substr(retries[0].find("): ") + 3);
  EXPECT_EQ(file.size(), 40u) << retries[0];
  EXPECT_EQ(file.find('/'), std::string::npos) << retries[0];
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
}

// An own mod as a player would drop it: a jar with its fabric.mod.json.
void writeOwnMod(const std::filesystem::path& dataDir, const std::string& fileName,
                 const std::string& modJson) {
  std::filesystem::create_directories(dataDir / "user_mods");
  testing::writeZip(dataDir / "user_mods" / fileName,
                    {testing::ArchiveItem::file("fabric.mod.json", modJson)});
}

std::vector<std::string> statusesStartingWith(const testing::RecordingEventSink& sink,
                                              const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& e : sink.named("status")) {
    const std::string m = e.payload["message"];
    if (m.rfind(prefix, 0) == 0) out.push_back(m);
  }
  return out;
}

// A mod made for another game version is named before anything is fetched: no game process,
// no error modal, the session free again. There is no "mod_config.json" yet: every own mod
// counts as enabled and is checked. Switched off (the dialog's way out), the next press
// starts the game.
TEST_F(LaunchFlow, AnOwnModThatCannotLoadIsNamedBeforeTheFirstByte) {
  start(2, 0);
  writeOwnMod(dataDir_, "old.jar",
              R"({"schemaVersion": 1, "id": "oldmod", "version": "1.0", "name": "Old Mod",
                  "depends": {"minecraft": "1.20.x"}})");
  ASSERT_FALSE(std::filesystem::exists(dataDir_ / "mod_config.json"));
  const size_t requestsBefore = sandbox_->errorOutput().size();
  launcher_->LaunchMc("demo", {}, "", "");

  const auto checks = sink_.named("mod-check");
  ASSERT_EQ(checks.size(), 1u);
  const Json& problems = checks[0].payload["problems"];
  ASSERT_EQ(problems.size(), 1u) << problems.dump();
  EXPECT_EQ(problems[0]["fileName"], "old.jar");
  EXPECT_EQ(problems[0]["modId"], "oldmod");
  EXPECT_EQ(problems[0]["name"], "Old Mod");
  EXPECT_EQ(problems[0]["level"], "error");
  EXPECT_NE(problems[0]["message"].get<std::string>().find("Minecraft 1.20.x"), std::string::npos);
  EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);
  for (auto& e : sink_.named("modal")) EXPECT_NE(e.payload["type"], "error") << e.payload.dump();
  EXPECT_TRUE(sink_.named("game-started").empty());
  EXPECT_EQ(sandbox_->errorOutput().substr(requestsBefore).find("GET"), std::string::npos)
      << sandbox_->errorOutput().substr(requestsBefore);

  ASSERT_TRUE(parts_->userMods.ToggleUserMod("old.jar", false)["success"].get<bool>());
  sink_.clear();
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s));
  EXPECT_TRUE(sink_.named("mod-check").empty());
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
  // A game that ended well is what a later crash is compared with.
  const auto history = base::parseJson(readText(dataDir_ / "launch_history.json"));
  ASSERT_TRUE(history.ok());
  EXPECT_TRUE(history->contains("lastGood")) << history->dump();
}

// What needs the server's mods is judged once they are in place: a library nobody brings
// stops the start before the game's process; a recommendation only warns. Once they were
// synced, the check before the first byte judges against them: one dialog lists it all.
TEST_F(LaunchFlow, NeedsOfOwnModsAreJudgedAfterTheServerModsSync) {
  start(2, 0);
  writeOwnMod(dataDir_, "extra.jar",
              R"({"schemaVersion": 1, "id": "extra", "version": "1.0", "name": "Extra",
                  "depends": {"sodium": ">=0.6"}})");
  writeOwnMod(dataDir_, "nice.jar",
              R"({"schemaVersion": 1, "id": "nice", "version": "1.0", "name": "Nice",
                  "recommends": {"modmenu": "*"}})");
  ASSERT_TRUE(parts_->userMods.saveModConfig({{"extra.jar", true, 0}, {"nice.jar", true, 0}}).ok());
  launcher_->LaunchMc("demo", {}, "", "");
  const auto checks = sink_.named("mod-check");
  ASSERT_EQ(checks.size(), 1u);
  const Json& problems = checks[0].payload["problems"];
  ASSERT_EQ(problems.size(), 2u) << problems.dump();
  EXPECT_EQ(problems[0]["fileName"], "extra.jar");
  EXPECT_EQ(problems[0]["level"], "error");
  EXPECT_EQ(problems[1]["fileName"], "nice.jar");
  EXPECT_EQ(problems[1]["level"], "warning");
  EXPECT_TRUE(statusesStartingWith(sink_, "✅ Modlar güncel").size() == 1u)
      << "decided after the sync";
  EXPECT_TRUE(sink_.named("game-started").empty());
  EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);

  ASSERT_TRUE(parts_->userMods.ToggleUserMod("extra.jar", false)["success"].get<bool>());
  sink_.clear();
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s));
  const auto warnings = statusesStartingWith(sink_, "⚠️ \"Nice\"");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("modmenu"), std::string::npos);
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));

  ASSERT_TRUE(parts_->userMods.ToggleUserMod("extra.jar", true)["success"].get<bool>());
  sink_.clear();
  const size_t requestsBefore = sandbox_->errorOutput().size();
  launcher_->LaunchMc("demo", {}, "", "");
  const auto early = sink_.named("mod-check");
  ASSERT_EQ(early.size(), 1u);
  const Json& all = early[0].payload["problems"];
  ASSERT_EQ(all.size(), 2u) << all.dump();
  EXPECT_EQ(all[0]["fileName"], "extra.jar");
  EXPECT_EQ(all[0]["level"], "error");
  EXPECT_NE(all[0]["message"].get<std::string>().find("\"sodium\""), std::string::npos);
  EXPECT_EQ(all[1]["fileName"], "nice.jar");
  EXPECT_EQ(all[1]["level"], "warning");
  EXPECT_TRUE(statusesStartingWith(sink_, "✅ Modlar güncel").empty()) << "decided before the sync";
  EXPECT_EQ(sandbox_->errorOutput().substr(requestsBefore).find("GET"), std::string::npos)
      << sandbox_->errorOutput().substr(requestsBefore);
  EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);
}

// After a crash, the mods the evidence points at: the one the log's mixin failure names, then
// the one added since the last game that ended well. The list comes after "game-crashed" and
// before the crash's error modal.
TEST_F(LaunchFlow, ACrashNamesItsLikelyCulprits) {
  start(4, 1);
  writeOwnMod(dataDir_, "menu.jar",
              R"({"schemaVersion": 1, "id": "fancymenu", "version": "3.0", "name": "Fancy Menu"})");
  writeOwnMod(dataDir_, "zoom.jar",
              R"({"schemaVersion": 1, "id": "zoomify", "version": "1.0", "name": "Zoomify"})");
  // The last game that ended well had the menu mod only.
  LaunchHistory history(dataDir_);
  ASSERT_TRUE(history.recordStart({{"menu.jar", dataDir_ / "user_mods" / "menu.jar"}}).ok());
  ASSERT_TRUE(history.recordCleanExit().ok());
  ASSERT_TRUE(parts_->userMods.saveModConfig({{"menu.jar", true, 0}, {"zoom.jar", true, 0}}).ok());
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s));
  const auto logs = dataDir_ / "instances" / "Velmor" / "logs";
  std::filesystem::create_directories(logs);
  writeText(logs / "latest.log",
            "[main/ERROR]: Mixin apply for mod fancymenu failed fancymenu.mixins.json:MixinScreen\n"
            "Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin "
            "[fancymenu.mixins.json:MixinScreen from mod fancymenu] from phase [DEFAULT] in config "
            "[fancymenu.mixins.json] FAILED during APPLY\n");
  ASSERT_TRUE(sink_.waitFor("crash-suspects", 60s));
  for (int i = 0; i < 500 && sink_.named("modal").back().payload["type"] != "error"; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string> order;
  for (const auto& e : sink_.events()) {
    if (e.name == "game-crashed" || e.name == "crash-suspects") order.push_back(e.name);
    if (e.name == "modal" && e.payload["type"] == "error") order.push_back("error");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"game-crashed", "crash-suspects", "error"}));
  const Json suspects = sink_.named("crash-suspects")[0].payload["suspects"];
  ASSERT_EQ(suspects.size(), 2u) << suspects.dump();
  EXPECT_EQ(suspects[0]["fileName"], "menu.jar");
  EXPECT_EQ(suspects[0]["modId"], "fancymenu");
  EXPECT_EQ(suspects[0]["name"], "Fancy Menu");
  EXPECT_EQ(suspects[0]["ownMod"], true);
  EXPECT_NE(suspects[0]["reason"].get<std::string>().find("mixin"), std::string::npos);
  EXPECT_EQ(suspects[1]["fileName"], "zoom.jar");
}

TEST_F(LaunchFlow, SafeModeRestoresTheOwnModSwitches) {
  start(3, 0);
  std::vector<UserMod> mods = {{"a.jar", true, 10}, {"b.jar", false, 20}};
  ASSERT_TRUE(parts_->userMods.saveModConfig(mods).ok());
  launcher_->LaunchMcSafeMode("demo", "", "");
  auto after = parts_->userMods.loadModConfig();
  ASSERT_TRUE(after.ok());
  ASSERT_EQ(after->size(), 2u);
  EXPECT_TRUE((*after)[0].Enabled);
  EXPECT_FALSE((*after)[1].Enabled);
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
}

TEST_F(LaunchFlow, SafeModeKeepsWhatThePlayerChangedDuringTheLaunch) {
  start(2, 0);
  // The account service's mods manifest, asked for in the middle of the launch: the
  // player changes the list right then.
  testing::HttpFixture api;
  std::mutex seenMutex;
  std::vector<std::string> seenDuringLaunch;
  // Handed to the server's thread through an atomic: the request reaches it over a socket,
  // which the thread sanitizer does not count as an ordering.
  std::atomic<UserMods*> userMods{nullptr};
  api.server().Get("/mods.json", [&](const httplib::Request&, httplib::Response& res) {
    auto current = userMods.load()->loadModConfig();
    std::lock_guard lock(seenMutex);
    if (current.ok()) {
      for (const auto& m : *current) {
        seenDuringLaunch.push_back(m.FileName + (m.Enabled ? ":on" : ":off"));
      }
    }
    std::vector<UserMod> changed = {{"a.jar", false, 10},   // still off
                                    {"b.jar", true, 20},    // turned on by the player
                                    {"e.jar", false, 40},   // still off
                                    {"d.jar", false, 50}};  // added; c.jar removed
    EXPECT_TRUE(userMods.load()->saveModConfig(changed).ok());
    res.set_content("[]", "application/json");
  });
  deployment_.ServerApiBaseUrl = api.start();
  makeLauncher();
  userMods.store(&parts_->userMods);

  std::vector<UserMod> mods = {
      {"a.jar", true, 10}, {"b.jar", false, 20}, {"c.jar", true, 30}, {"e.jar", true, 40}};
  ASSERT_TRUE(parts_->userMods.saveModConfig(mods).ok());
  launcher_->LaunchMcSafeMode("demo", "", "");
  std::lock_guard lock(seenMutex);
  EXPECT_EQ(seenDuringLaunch,
            (std::vector<std::string>{"a.jar:off", "b.jar:off", "c.jar:off", "e.jar:off"}));
  auto after = parts_->userMods.loadModConfig();
  ASSERT_TRUE(after.ok());
  std::vector<std::string> states;
  for (const auto& m : *after) states.push_back(m.FileName + (m.Enabled ? ":on" : ":off"));
  EXPECT_EQ(states, (std::vector<std::string>{"a.jar:on", "b.jar:on", "e.jar:on", "d.jar:off"}));
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
}

// A step that throws, on the launch's own thread or on a task's, ends the launch as a failed
// start: the process lives on, the error is shown, and the session is free for the next press.
TEST_F(LaunchFlow, AStepThatThrowsEndsTheLaunchAndFreesTheSession) {
  struct Case {
    const char* where;
    std::string event, key, prefix;
    std::string title;         // of the error modal that ends the launch
    std::string messageStart;  // of its message
  };
  const Case cases[] = {
      {"the launch's own thread", "modal", "title", "🚀 Oyun Başlatılıyor", "Başlatma Hatası",
       "Oyun başlatılamadı:\nevent cannot be encoded"},
      {"the Java check's thread", "status", "message", "☕ Java", "❌ Java Hatası",
       "Java kurulumu başarısız oldu:\ncheck Java: event cannot be encoded"},
  };
  start(2, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    parts_.reset();
    sink_.clear();
    through_ = std::make_unique<ThrowingSink>(sink_, c.event, c.key, c.prefix);
    events_ = through_.get();
    makeLauncher();
    launcher_->LaunchMc("demo", {}, "", "");
    EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);
    EXPECT_EQ(lastModal()["type"], "error") << lastModal().dump();
    EXPECT_EQ(lastModal()["title"], c.title);
    EXPECT_EQ(lastModal().value("message", "").rfind(c.messageStart, 0), 0u) << lastModal().dump();
    EXPECT_TRUE(sink_.named("game-started").empty());
    // The next press starts the game.
    launcher_->LaunchMc("demo", {}, "", "");
    ASSERT_TRUE(sink_.waitFor("game-started", 60s));
    ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
  }
}

// Java that fails while the game's files are downloading ends the launch and those downloads:
// the files hang half-way (a stall limit far beyond the test's own), so only a stop ends them.
TEST_F(LaunchFlow, AFailedJavaCheckStopsTheDownloads) {
  start(2, 0);
  auto files = relay(deployment_.ResourcesBaseUrl);
  files->inject(testing::Fault::kStallMidBody, "/resources/");
  base::setHttpStallLimit(30min);
  // A runtime that fails its check once the files hang, and no archive that may replace it.
  deployment_.OpenJdkArchiveSha256.clear();
  makeLauncher();
  const std::filesystem::path hanging = dir_ / "files-hang";
  writeText(parts_->folders.java / "jdk" / "bin" / "java",
            "#!/bin/sh\nwhile [ ! -e '" + hanging.string() + "' ]; do sleep 0.05; done\nexit 1\n");
  std::filesystem::permissions(parts_->folders.java / "jdk" / "bin" / "java",
                               std::filesystem::perms::owner_all);
  std::thread hang([&] {
    if (testing::waitUntil([&] { return files->openConnections() > 0; }, 60s)) {
      writeText(hanging, "");
    }
  });
  const bool ended = launchEndsWithin(60s, [&] { files.reset(); });
  hang.join();
  EXPECT_TRUE(std::filesystem::exists(hanging)) << "the files never hung";
  EXPECT_TRUE(ended) << "the downloads went on after Java had failed";
  EXPECT_EQ(lastModal()["title"], "❌ Java Hatası") << lastModal().dump();
  EXPECT_EQ(lastModal()
                .value("message", "")
                .rfind("Java kurulumu başarısız oldu:\nJava arşivi "
                       "doğrulanamıyor",
                       0),
            0u)
      << lastModal().dump();
  EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);
  if (files) {
    EXPECT_TRUE(testing::waitUntil([&] { return files->openConnections() == 0; }, 10s));
  }
}

// Files that cannot be had end the launch with their error at once, though Java's archive is
// still on its way (it hangs half-way): the Java download is stopped, not waited for.
TEST_F(LaunchFlow, AFailedPreparationDoesNotWaitForJava) {
  start(2, 0);
  auto java = relay(deployment_.OpenJdkArchiveBaseUrl);
  java->inject(testing::Fault::kStallMidBody, "/openjdk/");
  auto files = relay(deployment_.ResourcesBaseUrl);
  files->inject(testing::Fault::kRefuse, "/resources/", 404);
  base::setHttpStallLimit(30min);
  makeLauncher();
  const bool ended = launchEndsWithin(60s, [&] { java.reset(); });
  EXPECT_TRUE(ended) << "the launch waited for the Java download";
  EXPECT_EQ(lastModal()["title"], "Başlatma Hatası") << lastModal().dump();
  EXPECT_EQ(lastModal().value("message", "").rfind("Hazırlık sırasında hata oluştu:\n", 0), 0u)
      << lastModal().dump();
  EXPECT_EQ(launcher_->GetGameState(), GameState::Idle);
  if (java) {
    EXPECT_TRUE(testing::waitUntil([&] { return java->openConnections() == 0; }, 10s));
  }
}

// The runtime the launch has just checked starts the game, whatever "instance.toml" names.
TEST_F(LaunchFlow, TheCheckedJavaWinsOverTheInstanceFile) {
  start(2, 0);
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
  const std::filesystem::path toml = parts_->folders.instances / "Velmor" / "instance.toml";
  const std::string text = readText(toml);
  const std::string named = std::regex_replace(
      text, std::regex("^java = .*$", std::regex::multiline), "java = \"/nonexistent/java\"");
  ASSERT_NE(named, text);
  writeText(toml, named);
  sink_.clear();
  launcher_->LaunchMc("demo", {}, "", "");
  ASSERT_TRUE(sink_.waitFor("game-started", 60s)) << lastModal().dump();
  ASSERT_TRUE(sink_.waitFor("game-exited", 60s));
}

}  // namespace
}  // namespace velmor::backend
