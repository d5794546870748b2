// Accounts end to end on an empty HOME: sign-in with the stand-in service's demo account,
// stats and news, the saved sign-in across a restart of the dev shell, staff keys, skin and
// cape upload, and a launch whose JVM gets the keys while no secret shows anywhere else.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "tests/support/devshell_process.h"
#include "tests/support/event_reader.h"
#include "tests/support/png_file.h"
#include "tests/support/programs.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/secret_scan.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

const char* kPassword = "demo1234";
const char* kModKey = "mod-key-e2e-4f1c";
const char* kGuideKey = "guide-key-e2e-9b2d";

// The reply's result after checking that the bridge call itself went through.
Json result(const Json& reply) {
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  return reply.value("result", Json());
}

std::string procFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> argsOf(pid_t pid) {
  std::vector<std::string> args;
  std::string raw = procFile(pid, "cmdline");
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

void chooseFile(testing::DevShellProcess& shell, const fs::path& path) {
  auto r = shell.post("/shell/dialog", base::toJsonText(Json{{"path", path.string()}}),
                      {{"X-Velmor-Token", shell.token()}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->status, 200) << r->body;
}

TEST(AccountsEndToEnd, SignInRememberKeysUploadsAndLaunch) {
  testing::TempDir dir;
  testing::SandboxProcess sandbox(testing::program("velmor-sandbox").string(),
                                  {"--deployment-out", (dir / "deployment.json").string(),
                                   "--game-seconds", "6", "--game-exit", "1"});
  const fs::path home = dir / "home";
  const fs::path dataDir = home / ".local" / "share" / ".velmorlauncher";
  const std::vector<std::string> shellArgs = {"--deployment", (dir / "deployment.json").string()};
  std::string sessionToken;
  std::string outputs;

  {
    testing::DevShellProcess shell(home, shellArgs);
    Json wrong = result(shell.call("Auth.Login", Json::array({"demo", "wrong-password"})));
    EXPECT_EQ(wrong["success"], false);
    EXPECT_EQ(wrong["token"], "");

    Json login = result(shell.call("Auth.Login", Json::array({"demo", kPassword})));
    ASSERT_EQ(login["success"], true) << login.dump();
    EXPECT_EQ(login["rank"], "velvip");
    EXPECT_EQ(login["credit"], 250);
    sessionToken = login["token"].get<std::string>();
    ASSERT_FALSE(sessionToken.empty());

    Json stats = result(shell.call("Auth.GetStats", Json::array()));
    EXPECT_EQ(stats["success"], true);
    EXPECT_GT(stats["totalRegistered"].get<int64_t>(), 0);
    Json news = result(shell.call("Auth.GetNews", Json::array()));
    ASSERT_TRUE(news.is_array());
    ASSERT_FALSE(news.empty());
    for (const char* key : {"id", "title", "slug", "content", "imageUrl", "createdAt"}) {
      EXPECT_TRUE(news[0].contains(key)) << key;
    }

    EXPECT_EQ(result(shell.call("App.SaveRememberMeToken", Json::array({sessionToken, "demo"}))),
              (Json{{"success", true}, {"message", "Remember me token saved successfully"}}));
    EXPECT_EQ(testing::modeOf(dataDir / "remember_me.json"), static_cast<fs::perms>(0600));
    outputs += shell.output();
  }  // the dev shell ends here, as the launcher would be closed

  testing::DevShellProcess shell(home, shellArgs);
  testing::EventReader events(shell.baseUrl() + "/bridge/events?token=" + shell.token());
  for (int i = 0; i < 200 && !events.connected(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(events.waitFor(": open", 10s));

  // Nobody is signed in yet in this run: uploads need the saved sign-in first.
  EXPECT_EQ(result(shell.call("App.GetCurrentSkin", Json::array()))["success"], false);
  Json again = result(shell.call("App.CheckRememberMeToken", Json::array()));
  EXPECT_EQ(again["success"], true) << again.dump();
  EXPECT_EQ(again["valid"], true);
  EXPECT_EQ(again["username"], "demo");
  EXPECT_EQ(again["token"], sessionToken);
  EXPECT_EQ(again["message"], "Auto-login successful");
  EXPECT_EQ(result(shell.call("App.GetCurrentSkin", Json::array()))["success"], true);

  EXPECT_EQ(result(shell.call("App.SetKeys", Json::array({std::string(" ") + kModKey + " ", "",
                                                          std::string(kGuideKey) + "\n"}))),
            (Json{{"success", true}, {"message", "Anahtarlar başarıyla kaydedildi"}}));
  EXPECT_EQ(result(shell.call("App.GetKeys", Json::array())),
            (Json{{"modKeySet", true}, {"opKeySet", false}, {"rehberKeySet", true}}));

  testing::writeText(dir / "skin.png", testing::pngBytes(64, 64));
  testing::writeText(dir / "cape.png", testing::pngBytes(64, 32));
  chooseFile(shell, dir / "skin.png");
  Json skin = result(shell.call("App.UploadSkin", Json::array()));
  EXPECT_EQ(skin["success"], true) << skin.dump();
  chooseFile(shell, dir / "cape.png");
  Json cape = result(shell.call("App.UploadCape", Json::array()));
  EXPECT_EQ(cape["success"], true) << cape.dump();
  // The uploaded skin is served back as it was sent.
  auto served = base::defaultHttpClient().get(sandbox.url("/skins/demo.png"));
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(served->body, testing::readText(dir / "skin.png"));

  // The page hands the typed password to the launch as the player's credential.
  Json launch = shell.call(
      "App.LaunchMc",
      Json::array({"demo", Json::array({"--quickPlayMultiplayer", "127.0.0.1"}), kPassword, ""}));
  EXPECT_EQ(launch["ok"], true) << launch.dump();

  // The call returns once the game runs; its JVM reads the properties from an owner-only
  // argument file that lives until the start has been verified.
  std::string argFileText;
  testing::SecretScan secrets;
  secrets.add(testing::kPasswordSecret, kPassword);
  secrets.add(testing::kSessionTokenSecret, sessionToken);
  secrets.add(testing::kModKeySecret, kModKey);
  secrets.add(testing::kGuideKeySecret, kGuideKey);
  for (pid_t pid : testing::processTree(shell.pid())) {
    for (const auto& arg : argsOf(pid)) {
      if (arg.size() > 1 && arg[0] == '@') {
        auto text = base::readFile(arg.substr(1));
        if (text) argFileText = *text;
        EXPECT_EQ(testing::modeOf(arg.substr(1)), static_cast<fs::perms>(0600));
      }
    }
  }
  secrets.scanProcesses(shell.pid());
  EXPECT_NE(argFileText.find(std::string("-Dvelmor.key.mod=") + kModKey), std::string::npos)
      << "argument file not found or without the keys";
  EXPECT_NE(argFileText.find(std::string("-Dvelmor.key.guide=") + kGuideKey), std::string::npos);
  EXPECT_EQ(argFileText.find("-Dvelmor.key.op="), std::string::npos);

  ASSERT_TRUE(events.waitFor("\"name\":\"game-crashed\"", 90s)) << events.text();
  outputs += shell.output();

  const std::string log = testing::readText(dataDir / "app.log");
  EXPECT_NE(log.find("Keys set and saved - mod: true, op: false, rehber: true"), std::string::npos);
  const fs::path crashReports = dataDir / "instances" / "Velmor" / "crash-reports";
  EXPECT_TRUE(fs::is_directory(crashReports) && !fs::is_empty(crashReports));
  secrets.scanText("app.log", log);
  secrets.scanText("dev shell output", outputs);
  secrets.scanText("events", events.text());
  // The whole home folder: the data folder with its crash reports, and the game folder.
  secrets.scanFolder(home, testing::launcherSecretHolders(dataDir.lexically_relative(home)));
  EXPECT_TRUE(secrets.hits().empty()) << secrets.report();
}

}  // namespace
}  // namespace velmor
