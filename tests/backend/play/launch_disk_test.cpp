// A launch on a data folder whose disk has no room: it ends in one modal that says so, with
// the figures, whether the room was missing before the first byte or ran out during a
// transfer.
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/play/launch.h"
#include "base/disk_space.h"
#include "base/files.h"
#include "base/log.h"
#include "internal/env/env.h"
#include "tests/backend/play/launcher_parts.h"
#include "tests/support/fault_server.h"
#include "tests/support/programs.h"
#include "tests/support/recording_ports.h"
#include "tests/support/sandbox_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kMiB = 1024 * 1024;

class LaunchDiskRoom : public ::testing::Test {
 protected:
  // The stand-in services, with the Java archive's address relayed through `relay_` so its
  // requests are seen, and the data folder on the small disk.
  void start(JavaDiskNeeds javaNeeds) {
    sandbox_ = std::make_unique<testing::SandboxProcess>(
        testing::program("velmor-sandbox").string(),
        std::vector<std::string>{"--deployment-out", (dir_ / "deployment.json").string()});
    auto deployment = base::loadDeploymentFile(dir_ / "deployment.json");
    ASSERT_TRUE(deployment.ok()) << deployment.error().message();
    deployment_ = *deployment;
    const std::string& jdk = deployment_.OpenJdkArchiveBaseUrl;
    const size_t pathAt = jdk.find('/', jdk.find("://") + 3);
    relay_ = std::make_unique<testing::FaultServer>(jdk.substr(0, pathAt));
    jdkPath_ = jdk.substr(pathAt);
    deployment_.OpenJdkArchiveBaseUrl = relay_->base() + jdkPath_;
    base::initLogger(dir_.path());
    dataDir_ = disk_ / "data";
    ASSERT_TRUE(env::SetDirs(dataDir_).ok());
    parts_ =
        std::make_unique<testing::LauncherParts>(deployment_, dataDir_, sink_, shell_, javaNeeds);
  }

  void TearDown() override { parts_.reset(); }

  std::string archivePath() const {
    return jdkPath_ + std::string(kOpenJdkArchivePath) +
           javaArchiveTable().at(javaArchiveKey()).fileName;
  }

  // The launch's last modal, which must be the disk's.
  base::Json lastModal() const {
    auto modals = sink_.named("modal");
    return modals.empty() ? base::Json() : modals.back().payload;
  }

  testing::TmpfsMount disk_{8 * kMiB};
  testing::TempDir dir_;
  std::unique_ptr<testing::SandboxProcess> sandbox_;
  std::unique_ptr<testing::FaultServer> relay_;
  std::string jdkPath_;
  base::Deployment deployment_;
  fs::path dataDir_;
  testing::RecordingEventSink sink_;
  testing::FakeShellPort shell_;
  std::unique_ptr<testing::LauncherParts> parts_;
};

TEST_F(LaunchDiskRoom, NoRoomForJavaEndsTheLaunchBeforeItsFirstByte) {
  VELMOR_REQUIRE_TMPFS(disk_);
  start(kJavaDiskNeeds);
  parts_->launcher.LaunchMc("demo", {}, "", "");
  const base::Json modal = lastModal();
  EXPECT_EQ(modal["type"], "error") << modal.dump();
  EXPECT_EQ(modal["title"], "Yetersiz Disk Alanı") << modal.dump();
  const std::string message = modal["message"];
  EXPECT_EQ(message.rfind("Yetersiz disk alanı: 682 MB gerekiyor, " + (dataDir_ / "java").string() +
                              " klasörünün bulunduğu diskte yalnızca ",
                          0),
            0u)
      << message;
  EXPECT_TRUE(relay_->targets().empty()) << ::testing::PrintToString(relay_->targets());
  EXPECT_TRUE(sink_.named("game-started").empty());
  EXPECT_EQ(parts_->launcher.GetGameState(), GameState::Idle);
}

// The archive is larger than the whole disk: the transfer stops at the full disk, no retry
// refills it, and its partial file is dropped as the resume rules drop a failed write.
TEST_F(LaunchDiskRoom, ADiskThatFillsUpDuringADownloadEndsTheLaunchTheSameWay) {
  VELMOR_REQUIRE_TMPFS(disk_);
  start({64 * 1024, 64 * 1024});
  relay_->put(archivePath(), std::string(12 * kMiB, 'j'));
  parts_->launcher.LaunchMc("demo", {}, "", "");
  const base::Json modal = lastModal();
  EXPECT_EQ(modal["type"], "error") << modal.dump();
  EXPECT_EQ(modal["title"], "Yetersiz Disk Alanı") << modal.dump();
  const std::string message = modal["message"];
  // The reply's 12 MB and the runtime's bound, and a tenth more.
  EXPECT_EQ(message.rfind("Yetersiz disk alanı: 14 MB gerekiyor, " + (dataDir_ / "java").string() +
                              " klasörünün bulunduğu diskte yalnızca ",
                          0),
            0u)
      << message;
  EXPECT_EQ(relay_->hits(archivePath()), 1);
  for (const auto& entry : fs::directory_iterator(dataDir_ / "java")) {
    ADD_FAILURE() << "left in the Java folder: " << entry.path();
  }
  EXPECT_TRUE(sink_.named("game-started").empty());
}

// A repair meets the same disk: its answer, not a launch's modal, says so in the same words.
TEST_F(LaunchDiskRoom, ARepairWithoutRoomAnswersWithTheDisksMessage) {
  VELMOR_REQUIRE_TMPFS(disk_);
  start(kJavaDiskNeeds);
  const base::Json answer = parts_->launcher.RepairInstallation();
  EXPECT_EQ(answer["success"], false) << answer.dump();
  const std::string message = answer["message"];
  EXPECT_EQ(message.rfind("Yetersiz disk alanı: 682 MB gerekiyor, " + (dataDir_ / "java").string() +
                              " klasörünün bulunduğu diskte yalnızca ",
                          0),
            0u)
      << message;
  EXPECT_TRUE(relay_->targets().empty()) << ::testing::PrintToString(relay_->targets());
  EXPECT_TRUE(sink_.named("game-started").empty());
}

}  // namespace
}  // namespace velmor::backend
