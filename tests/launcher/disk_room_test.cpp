// Prepare on a data folder whose disk cannot hold what is missing: it asks for none of the
// files, and a disk that fills up during the downloads ends it in the player's words.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/digest.h"
#include "base/disk_space.h"
#include "base/files.h"
#include "internal/env/env.h"
#include "pkg/launcher/launcher/launcher.h"
#include "tests/support/installer_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmpfs_mount.h"

namespace velmor::launcher {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kMiB = 1024 * 1024;

class PrepareDiskRoom : public ::testing::Test {
 protected:
  // One version whose library "big" is 6 MB, on a 4 MB disk; `declaredSize` is what the
  // version document says of it.
  void publish(int64_t declaredSize) {
    ASSERT_TRUE(env::SetDirs(disk_ / "data").ok());
    testing::GameVersionSpec spec = testing::GameVersionSpec::of("1.21.4");
    base::Json big = publisher_.servedLibrary("org.example:big:1.0", std::string(6 * kMiB, 'b'));
    big["downloads"]["artifact"]["size"] = declaredSize;
    bigPath_ = big["downloads"]["artifact"]["path"];
    spec.extraLibraries = {big};
    version_ = publisher_.add(spec);
    const fs::path java = scratch_ / "java";
    testing::writeText(java, "#!/bin/sh\nexit 0\n");
    fs::permissions(java, fs::perms::owner_all);
    options_.Instance.Name = "Velmor";
    options_.Instance.GameVersion = "1.21.4";
    options_.PlayerSession = {"0f1e2d3c-aaaa-5bbb-8ccc-123456789abc", "Steve", "offline-token"};
    options_.Config.Java = java.string();
    fs::create_directories(env::InstancesDir / "Velmor");
  }

  // Requests for the files of the version (documents and indexes left out).
  int fileRequests() const {
    int n = services_.hits("/libraries/" + bigPath_);
    for (const auto& path : version_.libraryPaths) n += services_.hits("/libraries/" + path);
    n += services_.hits("/libraries/" + version_.clientPath);
    for (const auto& hash : version_.assetHashes) {
      n += services_.hits("/resources/" + hash.substr(0, 2) + "/" + hash);
    }
    return n;
  }

  testing::TmpfsMount disk_{4 * kMiB};
  testing::TempDir scratch_;
  testing::InstallerServices services_;
  testing::FakePublisher publisher_{services_};
  testing::PublishedVersion version_;
  std::string bigPath_;
  LaunchOptions options_;
};

TEST_F(PrepareDiskRoom, MissingFilesTheDiskCannotHoldAreNeverRequested) {
  VELMOR_REQUIRE_TMPFS(disk_);
  publish(6 * kMiB);
  auto prepared = Prepare(services_.deployment(), {}, options_);
  ASSERT_FALSE(prepared.ok());
  EXPECT_TRUE(prepared.error().is(base::kErrNoSpace));
  const std::string message = prepared.error().message();
  EXPECT_EQ(message.rfind("Yetersiz disk alanı: 7 MB gerekiyor, " + env::RootDir.string() +
                              " klasörünün bulunduğu diskte yalnızca ",
                          0),
            0u)
      << message;
  EXPECT_EQ(fileRequests(), 0);
  EXPECT_FALSE(fs::exists(env::LibrariesDir));
}

// The document says 1 kB, the server sends 6 MB: the check lets it through and the write
// that finds the disk full ends Prepare, with its partial file gone (a full disk is not
// kept filled) and the room it took given back.
TEST_F(PrepareDiskRoom, ADiskThatFillsUpDuringTheDownloadsEndsItInThePlayersWords) {
  VELMOR_REQUIRE_TMPFS(disk_);
  publish(1024);
  auto prepared = Prepare(services_.deployment(), {}, options_);
  ASSERT_FALSE(prepared.ok());
  EXPECT_TRUE(prepared.error().is(base::kErrNoSpace));
  const std::string message = prepared.error().message();
  EXPECT_EQ(message.rfind(base::kNoRoomPrefix, 0), 0u) << message;
  EXPECT_NE(message.find(" gerekiyor, " + env::RootDir.string() + " klasörünün"), std::string::npos)
      << message;
  EXPECT_EQ(services_.hits("/libraries/" + bigPath_), 1);
  const fs::path big = env::LibrariesDir / bigPath_;
  EXPECT_FALSE(fs::exists(big));
  EXPECT_FALSE(fs::exists(big.string() + ".part"));
  EXPECT_GT(base::freeSpace(disk_.path()).value_or(0), 3 * kMiB);
}

}  // namespace
}  // namespace velmor::launcher
