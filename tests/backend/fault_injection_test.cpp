// Every download path of the launcher against one misbehaving server: whatever the fault,
// the operation ends with a clear error in bounded time, no file under its final name is
// cut short, and the next run against a healthy server heals.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "backend/accounts/auth.h"
#include "backend/app.h"
#include "backend/java/java.h"
#include "backend/update/updater.h"
#include "base/digest.h"
#include "base/http.h"
#include "base/log.h"
#include "internal/env/env.h"
#include "internal/network/download_stream.h"
#include "tests/support/archive_builder.h"
#include "tests/support/fake_java.h"
#include "tests/support/fault_server.h"
#include "tests/support/png_file.h"
#include "tests/support/programs.h"
#include "tests/support/recording_ports.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using testing::Fault;
using testing::FaultServer;
using testing::readText;

// One data folder, the server, and an App whose every address is that server.
struct World {
  testing::TempDir dir;
  testing::ScopedEnv tmp{"TMPDIR", dir.path().c_str()};
  testing::RecordingEventSink sink;
  testing::FakeShellPort shell;
  FaultServer server;
  base::Deployment deployment;
  std::unique_ptr<Auth> auth;
  std::unique_ptr<App> app;

  World() {
    EXPECT_TRUE(env::SetDirs(dir / "data").ok());
    deployment = base::Deployment::fromBuild();
    deployment.ServerApiBaseUrl = server.base();
    deployment.WebSiteBaseUrl = server.base() + "/site";
    deployment.OpenJdkArchiveBaseUrl = server.base();
  }
  void makeApp() {
    auth = std::make_unique<Auth>(deployment);
    auth->setSessionToken("session-token");
    app = std::make_unique<App>(deployment, dir / "data");
    app->setAuth(auth.get());
    app->startup({&sink, &shell});
  }
};

// What one path needs: the healthy content on the server, the operation, and the files
// that must be either absent or whole afterwards.
struct DownloadPath {
  const char* name;
  std::function<void(World&)> serve;
  std::function<base::Status(World&)> run;
  std::function<std::map<fs::path, std::string>(World&)> files;
};

const std::string kLibrary(300 * 1024, 'L');
const std::string kAsset(40 * 1024, 'A');
const std::string kMod(200 * 1024, 'M');
const std::string kBuild(kMinUpdateSize + 1000, 'U');

std::string javaArchive() {
  static const std::string bytes = [] {
    testing::TempDir scratch;
    const fs::path file = scratch / "jdk.tar.gz";
    testing::writeTarGz(
        file,
        {testing::ArchiveItem::dir("jdk-21.0.2/"), testing::ArchiveItem::dir("jdk-21.0.2/bin/"),
         testing::ArchiveItem::file("jdk-21.0.2/bin/java", testing::kGoodJava, 0755),
         // Large enough that a cut archive is a real prefix of it.
         testing::ArchiveItem::file("jdk-21.0.2/lib/modules", std::string(200 * 1024, 'j'))});
    return readText(file);
  }();
  return bytes;
}

std::string javaArchiveName() {
  return javaArchiveTable().at(javaArchiveKey()).fileName;
}

base::Status firstError(network::DownloadStream stream) {
  while (auto result = stream.next()) {
    if (!result->ok()) return result->error();
  }
  return {};
}

const DownloadPath kPaths[] = {
    {"libraries_and_assets",
     [](World& w) {
       w.server.put("/libraries/org/x/x.jar", kLibrary);
       w.server.put("/resources/ab/ab12", kAsset);
     },
     [](World& w) {
       return firstError(network::StartDownloadEntries(
           {{w.server.url("/libraries/org/x/x.jar"), env::LibrariesDir / "org/x/x.jar",
             base::sha1Hex(kLibrary), 0},
            {w.server.url("/resources/ab/ab12"), env::AssetsDir / "objects/ab/ab12",
             base::sha1Hex(kAsset), 0}}));
     },
     [](World&) {
       return std::map<fs::path, std::string>{{env::LibrariesDir / "org/x/x.jar", kLibrary},
                                              {env::AssetsDir / "objects/ab/ab12", kAsset}};
     }},
    {"java_archive",
     [](World& w) {
       w.server.put(std::string(kOpenJdkArchivePath) + javaArchiveName(), javaArchive());
       w.deployment.OpenJdkArchiveSha256[javaArchiveKey()] = base::sha256Hex(javaArchive());
     },
     [](World& w) -> base::Status {
       auto java = w.app->java().checkJava();
       if (!java) return java.error();
       return {};
     },
     [](World&) {
       return std::map<fs::path, std::string>{{env::JavaDir / javaArchiveName(), javaArchive()}};
     }},
    {"server_mods",
     [](World& w) {
       w.server.put("/files/m.jar", kMod);
       w.server.put(
           "/mods.json",
           Json::array(
               {{{"name", "m.jar"}, {"hash", base::sha256Hex(kMod)}, {"url", "files/m.jar"}}})
               .dump(),
           "application/json");
     },
     [](World& w) {
       return w.app->serverMods().checkModsManifest(w.server.url("/mods.json"),
                                                    env::InstancesDir / "Velmor" / "mods");
     },
     [](World&) {
       return std::map<fs::path, std::string>{
           {env::InstancesDir / "Velmor" / "mods" / "m.jar", kMod}};
     }},
    {"update_download", [](World& w) { w.server.put("/builds/l.zip", kBuild); },
     [](World& w) -> base::Status {
       UpdateManifest manifest;
       manifest.Version = "9.9.9";
       manifest.Downloads = {{"linux", w.server.url("/builds/l.zip")}};
       manifest.SHA256 = {{"linux", base::sha256Hex(kBuild)}};
       w.app->updater().autoUpdate(manifest);
       if (!w.app->updater().readyUpdate().first.empty()) return {};
       auto modals = w.sink.named("modal");
       return base::Error(modals.empty() ? "no modal" : modals.back().payload.dump());
     },
     [](World& w) {
       return std::map<fs::path, std::string>{{w.dir / std::string(kUpdateFileName), kBuild}};
     }},
    {"skin_upload",
     [](World& w) {
       w.server.put("/skins/upload", R"({"success":true,"message":"Yüklendi"})",
                    "application/json");
     },
     [](World& w) -> base::Status {
       const fs::path png = w.dir / "skin.png";
       testing::writeText(png, testing::pngBytes(64, 64));
       w.shell.answerDialog(png.string());
       Json reply = w.app->accounts().UploadSkin();
       if (reply.value("success", false)) return {};
       return base::Error(reply.dump());
     },
     [](World&) { return std::map<fs::path, std::string>{}; }},
};

const Fault kFaults[] = {Fault::kCutBody,        Fault::kStallAfterHeaders, Fault::kStallMidBody,
                         Fault::kNotFoundNoBody, Fault::kServerError,       Fault::kHtmlPage,
                         Fault::kCloseAtConnect};

// Short waits: the stall limit and the back-off before a retry.
class ShortWaits {
 protected:
  ShortWaits() {
    base::setHttpStallLimit(1s);
    network::setRetryTiming({.backoff = 10ms, .maxRetryAfter = 300ms});
  }
  ~ShortWaits() {
    base::setHttpStallLimit(60s);
    network::setRetryTiming({});
  }
};

class FaultInjection : public ::testing::TestWithParam<std::tuple<int, Fault>>,
                       protected ShortWaits {};

TEST_P(FaultInjection, EndsClearlyCutsNoFileAndHeals) {
  const DownloadPath& path = kPaths[std::get<0>(GetParam())];
  const Fault fault = std::get<1>(GetParam());
  World w;
  path.serve(w);
  w.makeApp();
  if (std::string(path.name) == "server_mods") {
    // The manifest stays healthy; the fault is the mod file's (a connection closed at
    // once then means closed right after the request).
    w.server.inject(fault, "/files/");
  } else {
    w.server.inject(fault, fault == Fault::kCloseAtConnect ? "" : "/");
  }

  const auto started = std::chrono::steady_clock::now();
  base::Status broken = path.run(w);
  // Server mods try three times, a second apart.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_FALSE(broken.ok()) << "a faulty server must not look like success";
  EXPECT_FALSE(broken.error().message().empty());
  for (const auto& [file, whole] : path.files(w)) {
    if (!fs::exists(file)) continue;
    // A whole file, or one whose wrong content a later check replaces (a checksum
    // mismatch), never the first part of the right one.
    const std::string content = readText(file);
    const bool cut =
        content.size() < whole.size() && whole.compare(0, content.size(), content) == 0;
    EXPECT_FALSE(cut) << file << " is cut short at " << content.size() << " bytes";
  }

  w.server.heal();
  base::Status healed = path.run(w);
  ASSERT_TRUE(healed.ok()) << healed.error().message();
  for (const auto& [file, whole] : path.files(w)) EXPECT_EQ(readText(file), whole) << file;
}

INSTANTIATE_TEST_SUITE_P(EveryPath, FaultInjection,
                         ::testing::Combine(::testing::Range(0,
                                                             static_cast<int>(std::size(kPaths))),
                                            ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<std::tuple<int, Fault>>& info) {
                           std::string name = std::string(kPaths[std::get<0>(info.param)].name) +
                                              "_" + testing::faultName(std::get<1>(info.param));
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Content that does not repeat, so a byte in the wrong place changes the digest.
std::string scrambled(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed);
  }
  return out;
}

// The download kinds of a launch, each through its own real path.
struct Kind {
  const char* name;
  std::string path;  // on the server
  std::string content;
  bool ownAttempts;  // server mods: their three attempts, no retries inside one
  std::function<base::Status(World&)> run;
  std::function<fs::path()> file;
};

std::vector<Kind> kinds() {
  const std::string library = scrambled(400 * 1024, 7);
  const std::string asset = scrambled(40 * 1024, 11);
  const std::string mod = scrambled(200 * 1024, 13);
  // The folders are the World's, known only once it exists.
  auto libraryFile = [] { return env::LibrariesDir / "org/x/x.jar"; };
  auto assetFile = [] { return env::AssetsDir / "objects/ab/ab12"; };
  auto bulk = [](std::string path, std::function<fs::path()> file, std::string sha1) {
    return [=](World& w) {
      return firstError(network::StartDownloadEntries({{w.server.url(path), file(), sha1, 0}}));
    };
  };
  return {
      {"library", "/libraries/org/x/x.jar", library, false,
       bulk("/libraries/org/x/x.jar", libraryFile, base::sha1Hex(library)), libraryFile},
      {"asset", "/resources/ab/ab12", asset, false,
       bulk("/resources/ab/ab12", assetFile, base::sha1Hex(asset)), assetFile},
      {"java_archive", std::string(kOpenJdkArchivePath) + javaArchiveName(), javaArchive(), false,
       [](World& w) -> base::Status {
         auto java = w.app->java().checkJava();
         if (!java) return java.error();
         return {};
       },
       [] { return env::JavaDir / javaArchiveName(); }},
      {"server_mod", "/files/m.jar", mod, true,
       [](World& w) {
         return w.app->serverMods().checkModsManifest(w.server.url("/mods.json"),
                                                      env::InstancesDir / "Velmor" / "mods");
       },
       [] { return env::InstancesDir / "Velmor" / "mods" / "m.jar"; }},
  };
}

class BadLink : public ::testing::Test, protected ShortWaits {};

// A bad link on every download path of a launch: what breaks is retried and continued, so
// the player gets the exact file with little more than its size sent, or a clear error in
// bounded time.
TEST_F(BadLink, EveryKindEndsWholeOrClearly) {
  struct Row {
    const char* name;
    std::function<void(FaultServer&, const std::string& path, long long size)> inject;
    bool completes;
    double maxRatio;  // bytes sent / size of the file, when it completes
  };
  const Row rows[] = {
      {"cut twice",
       [](FaultServer& s, const std::string& p, long long n) {
         s.inject(Fault::kCutAfter, p, n / 3, 2);
       },
       true, 1.0},
      {"stall mid-body",
       [](FaultServer& s, const std::string& p, long long) {
         s.inject(Fault::kStallMidBody, p, 0, 1);
       },
       true, 1.0},
      {"503 with Retry-After: 99999",
       [](FaultServer& s, const std::string& p, long long) {
         s.inject(Fault::kUnavailable, p, 99999, 1);
       },
       true, 1.0},
      {"Content-Range that lies",
       [](FaultServer& s, const std::string& p, long long n) {
         s.inject(Fault::kCutAfter, p, n / 3, 1);
         s.inject(Fault::kLyingRange, p, 0, 1);
       },
       true, 2.34},
      {"validator that changes",
       [](FaultServer& s, const std::string& p, long long n) {
         s.inject(Fault::kCutAfter, p, n / 3, 1);
         s.inject(Fault::kNewValidator, p);
       },
       true, 1.34},
      {"Range ignored",
       [](FaultServer& s, const std::string& p, long long n) {
         s.inject(Fault::kCutAfter, p, n / 3, 1);
         s.inject(Fault::kIgnoreRange, p);
       },
       true, 1.34},
      {"206 to a request for all of it",
       [](FaultServer& s, const std::string& p, long long) {
         s.inject(Fault::kPartialUnasked, p, 0, 1);
       },
       true, 2.0},
      {"every transfer cut after 1 byte",
       [](FaultServer& s, const std::string& p, long long) { s.inject(Fault::kCutAfter, p, 1); },
       false, 0},
      {"404",
       [](FaultServer& s, const std::string& p, long long) { s.inject(Fault::kNotFoundNoBody, p); },
       false, 0},
  };
  for (const Kind& kind : kinds()) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(kind.name) + ": " + row.name);
      World w;
      w.server.put(kind.path, kind.content);
      w.server.put("/mods.json",
                   Json::array({{{"name", "m.jar"},
                                 {"hash", base::sha256Hex(kind.content)},
                                 {"url", "files/m.jar"}}})
                       .dump(),
                   "application/json");
      w.deployment.OpenJdkArchiveSha256[javaArchiveKey()] = base::sha256Hex(kind.content);
      w.makeApp();
      const auto size = static_cast<long long>(kind.content.size());
      row.inject(w.server, kind.path, size);

      const auto started = std::chrono::steady_clock::now();
      base::Status st = kind.run(w);
      EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
      if (row.completes) {
        ASSERT_TRUE(st.ok()) << st.error().message();
        EXPECT_TRUE(readText(kind.file()) == kind.content) << readText(kind.file()).size();
        const double ratio = static_cast<double>(w.server.bytesSent(kind.path)) / size;
        EXPECT_LE(ratio, row.maxRatio + 0.001);
        continue;
      }
      ASSERT_FALSE(st.ok());
      EXPECT_FALSE(st.error().message().empty());
      EXPECT_FALSE(fs::exists(kind.file()));
      const bool retried = std::string(row.name) != "404";
      // Four attempts inside one download, or the server mods' own three.
      EXPECT_EQ(w.server.hits(kind.path), kind.ownAttempts ? 3 : retried ? 4 : 1);
    }
  }
}

// The Java archive's partial download outlives a failed launch, the renewal marker and
// the removal of a broken runtime; only ResetJava throws it away.
TEST_F(BadLink, AJavaArchiveKeepsItsPartialDownloadUntilReset) {
  const std::string archive = javaArchive();
  const std::string path = std::string(kOpenJdkArchivePath) + javaArchiveName();
  // The World's folder, known only once it exists.
  auto partFile = [] { return env::JavaDir / (javaArchiveName() + network::kPartialSuffix); };
  struct Case {
    const char* name;
    std::function<void()> spoil;  // between the failed launch and the next one
  };
  const Case cases[] = {
      {"renewal marker",
       [] { testing::writeText(env::JavaDir / std::string(kJavaRedownloadMarker), "1"); }},
      {"broken runtime",
       [] {
         const fs::path java = env::JavaDir / "old" / "bin" / "java";
         testing::writeText(java, "#!/bin/sh\nexit 1\n");
         fs::permissions(java, fs::perms::owner_all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.server.put(path, archive);
    w.deployment.OpenJdkArchiveSha256[javaArchiveKey()] = base::sha256Hex(archive);
    w.makeApp();
    // Cut on every attempt of the first launch, a byte further each time.
    w.server.inject(Fault::kCutAfter, path, 10, 4);
    ASSERT_FALSE(w.app->java().checkJava().ok());
    ASSERT_EQ(fs::file_size(partFile()), 40u);
    c.spoil();

    auto java = w.app->java().checkJava();
    ASSERT_TRUE(java.ok()) << java.error().message();
    EXPECT_EQ(w.server.ranges(path).back(), "bytes=40-");
    EXPECT_EQ(w.server.bytesSent(path), static_cast<long long>(archive.size()));
    EXPECT_FALSE(fs::exists(partFile()));
    EXPECT_FALSE(fs::exists(env::JavaDir / std::string(kJavaRedownloadMarker)));
    EXPECT_FALSE(fs::exists(env::JavaDir / "old"));
  }

  World w;
  w.server.put(path, archive);
  w.deployment.OpenJdkArchiveSha256[javaArchiveKey()] = base::sha256Hex(archive);
  w.makeApp();
  w.server.inject(Fault::kCutAfter, path, 10, 4);
  ASSERT_FALSE(w.app->java().checkJava().ok());
  ASSERT_TRUE(fs::exists(partFile()));
  // Each retry was shown as it happened.
  std::vector<std::string> retries;
  for (const auto& e : w.sink.named("status")) {
    const std::string m = e.payload["message"];
    if (m.rfind("⚠️ Tekrar deneniyor", 0) == 0) retries.push_back(m);
  }
  const std::string name = javaArchiveName();
  EXPECT_EQ(retries, (std::vector<std::string>{"⚠️ Tekrar deneniyor (1/3): " + name,
                                               "⚠️ Tekrar deneniyor (2/3): " + name,
                                               "⚠️ Tekrar deneniyor (3/3): " + name}));
  EXPECT_TRUE(w.app->java().ResetJava()["success"].get<bool>());
  EXPECT_TRUE(fs::is_empty(env::JavaDir));
}

// A launch whose version manifest stalls ends through its normal failure; the next launch
// is accepted and, against a healthy server, starts the game.
TEST(StalledLaunch, EndsThroughItsFailureAndTheNextLaunchIsAccepted) {
  base::setHttpStallLimit(1s);
  testing::TempDir dir;
  testing::SandboxProcess sandbox(testing::program("velmor-sandbox").string(),
                                  {"--deployment-out", (dir / "deployment.json").string(),
                                   "--game-seconds", "1", "--game-exit", "0"});
  auto loaded = base::loadDeploymentFile(dir / "deployment.json");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  base::Deployment deployment = *loaded;
  auto server = std::make_unique<FaultServer>(sandbox.baseUrl());
  // The publisher's manifest goes through the faulty server, all else straight on.
  const std::string metaPath = deployment.VersionManifestBaseUrl.substr(sandbox.baseUrl().size());
  const std::string manifestPath = metaPath + "/mc/game/version_manifest_v2.json";
  deployment.VersionManifestBaseUrl = server->base() + metaPath;
  server->inject(Fault::kStallAfterHeaders, manifestPath);

  ASSERT_TRUE(env::SetDirs(dir / "data").ok());
  base::initLogger(dir / "data");
  testing::RecordingEventSink sink;
  testing::FakeShellPort shell;
  App app(deployment, dir / "data");
  app.startup({&sink, &shell});

  auto launchAndWait = [&](std::chrono::seconds limit) {
    std::atomic<bool> done{false};
    std::thread launch([&] {
      app.launcher().LaunchMc("demo", {}, "", "");
      done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    const bool ended = done;
    if (!ended) server.reset();  // closes the stalled connection so the thread can end
    launch.join();
    return ended;
  };

  ASSERT_TRUE(launchAndWait(60s)) << "the launch waited on a silent server";
  EXPECT_EQ(app.launcher().GetGameState(), GameState::Idle);
  bool errorModal = false;
  for (const auto& e : sink.named("modal")) errorModal |= e.payload["type"] == "error";
  EXPECT_TRUE(errorModal);
  EXPECT_GE(server->hits(manifestPath), 1);

  server->heal();
  sink.clear();
  ASSERT_TRUE(launchAndWait(120s));
  for (const auto& e : sink.named("status")) {
    EXPECT_NE(e.payload["message"], "⚠️ Oyun zaten çalışıyor");
  }
  EXPECT_TRUE(sink.waitFor("game-started", 60s));
  EXPECT_TRUE(sink.waitFor("game-exited", 60s));
  base::setHttpStallLimit(60s);
}

}  // namespace
}  // namespace velmor::backend
