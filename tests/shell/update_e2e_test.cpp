// The self-update end to end: the stand-in web site offers a newer build, the real dev
// shell checks on its own after start, downloads and verifies it, and on request swaps
// in the new executable and starts it.
#include <gtest/gtest.h>

#include "base/json.h"
#include "tests/support/devshell_process.h"
#include "tests/support/event_reader.h"
#include "tests/support/programs.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

TEST(UpdateEndToEnd, CheckDownloadVerifySwapAndRestart) {
  testing::TempDir dir;
  testing::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  testing::SandboxProcess sandbox(
      testing::program("velmor-sandbox").string(),
      {"--deployment-out", (dir / "deployment.json").string(), "--offer-update", "9.9.9"});
  // The swap replaces the running executable: run a copy of the dev shell.
  const fs::path installed = dir / "opt" / "velmorlauncher";
  fs::create_directories(installed.parent_path());
  fs::copy_file(testing::program("velmor-devshell"), installed);
  const auto originalSize = fs::file_size(installed);

  testing::DevShellProcess shell(dir / "home", {"--deployment", (dir / "deployment.json").string()},
                                 installed);
  testing::EventReader events(shell.baseUrl() + "/bridge/events?token=" + shell.token());

  // Nobody asks: the check runs by itself after start and the download follows.
  ASSERT_TRUE(events.waitFor("\"ready\":true", 60s)) << events.text();
  const std::string seen = events.text();
  for (const char* fragment :
       {"Güncelleme bulundu: v9.9.9", "\"name\":\"update-progress\"", "Güncelleme indiriliyor...",
        "İndirme tamamlandı. Müsait olduğunuzda kurun."}) {
    EXPECT_NE(seen.find(fragment), std::string::npos) << fragment;
  }
  EXPECT_EQ(seen.find("\"name\":\"modal\""), std::string::npos) << seen;
  const fs::path log = dir / "home" / ".local" / "share" / ".velmorlauncher" / "app.log";
  const std::string logText = testing::readText(log);
  for (const char* line : {"Checking for updates in background...", "Verifying SHA256 hash...",
                           "Hash verified successfully."}) {
    EXPECT_NE(logText.find(line), std::string::npos) << line;
  }

  Json reply = shell.call("App.ApplyReadyUpdate", Json::array());
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  auto status = shell.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->success()) << "the old launcher quits on its own";

  const fs::path started = installed.string() + ".started";
  for (int i = 0; i < 200 && !fs::exists(started); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(started)) << "the new build was not started";
  EXPECT_EQ(fs::file_size(installed.string() + ".old"), originalSize);
  EXPECT_NE(fs::file_size(installed), originalSize);
}

}  // namespace
}  // namespace velmor
