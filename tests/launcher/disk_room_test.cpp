// Prepare on a data folder whose disk cannot hold what is missing: it asks for none of the
// files, and a disk that fills up during the downloads ends it in the player's words.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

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
  // version document says of it. `extraSize`, when set, is the declared size of a second
  // such library; `assetBytes` the length of each of the four assets. Each version
  // published in a test needs an id of its own.
  void publish(int64_t declaredSize, std::optional<int64_t> extraSize = std::nullopt,
               int64_t assetBytes = 0, const fs::path& dataDir = {},
               const std::string& id = "1.21.4") {
    ASSERT_TRUE(env::SetDirs(dataDir.empty() ? disk_ / "data" : dataDir).ok());
    testing::GameVersionSpec spec = testing::GameVersionSpec::of(id);
    spec.assetBytes = assetBytes;
    base::Json big = publisher_.servedLibrary("org.example:big:1.0", std::string(6 * kMiB, 'b'));
    big["downloads"]["artifact"]["size"] = declaredSize;
    bigPath_ = big["downloads"]["artifact"]["path"];
    spec.extraLibraries = {big};
    if (extraSize) {
      base::Json extra =
          publisher_.servedLibrary("org.example:extra:1.0", std::string(6 * kMiB, 'e'));
      extra["downloads"]["artifact"]["size"] = *extraSize;
      spec.extraLibraries.push_back(extra);
    }
    version_ = publisher_.add(spec);
    const fs::path java = scratch_ / "java";
    testing::writeText(java, "#!/bin/sh\nexit 0\n");
    fs::permissions(java, fs::perms::owner_all);
    options_.Instance.Name = "Velmor";
    options_.Instance.GameVersion = id;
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

// A folder of the data directory that is a link to another disk is measured on that disk:
// the data folder's own disk has room to spare, the linked one has not.
TEST_F(PrepareDiskRoom, AFolderLinkedToAnotherDiskIsMeasuredThere) {
  VELMOR_REQUIRE_TMPFS(disk_);
  for (const char* area : {"assets", "libraries"}) {
    SCOPED_TRACE(area);
    const fs::path data = scratch_ / area / "data";
    fs::create_directories(disk_ / area);
    fs::create_directories(data);
    fs::create_directory_symlink(disk_ / area, data / area);
    publish(6 * kMiB, std::nullopt, kMiB, data);  // four 1 MB assets, one 6 MB library
    auto prepared = Prepare(services_.deployment(), {}, options_);
    ASSERT_FALSE(prepared.ok());
    EXPECT_TRUE(prepared.error().is(base::kErrNoSpace)) << prepared.error().message();
    const std::string needed = area == std::string("assets") ? "5 MB" : "7 MB";
    EXPECT_EQ(prepared.error().message().rfind(std::string(base::kNoRoomPrefix) + needed +
                                                   " gerekiyor, " + (data / area).string() +
                                                   " klasörünün bulunduğu diskte",
                                               0),
              0u)
        << prepared.error().message();
    EXPECT_EQ(fileRequests(), 0);
  }
}

// Sizes as the documents give them: a negative one is refused, and sizes that add up past
// the largest number are more than any disk holds (the data folder is on the ordinary
// disk). Either way no file is asked for.
TEST_F(PrepareDiskRoom, SizesFromTheDocumentsAreCheckedBeforeTheyAreAdded) {
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  const struct {
    const char* name;
    int64_t big;
    std::optional<int64_t> extra;
    const char* says;
  } cases[] = {
      {"negative", -8 * kMiB, std::nullopt, "invalid size -8388608 of "},
      {"negative beside a real one", 6 * kMiB, -kLargest, "invalid size -9223372036854775807 of "},
      {"past the largest number", kLargest, kLargest, "Yetersiz disk alanı: "},
      {"the largest beside a small one", kLargest, 1, "Yetersiz disk alanı: "},
  };
  int published = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.big, c.extra, 0, scratch_ / c.name, "1.21." + std::to_string(++published));
    auto prepared = Prepare(services_.deployment(), {}, options_);
    ASSERT_FALSE(prepared.ok());
    EXPECT_NE(prepared.error().message().find(c.says), std::string::npos)
        << prepared.error().message();
    EXPECT_EQ(fileRequests(), 0);
    EXPECT_EQ(services_.hits("/libraries/org/example/extra/1.0/extra-1.0.jar"), 0);
  }
}

}  // namespace
}  // namespace velmor::launcher
