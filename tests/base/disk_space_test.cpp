#include "base/disk_space.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/atomic_file.h"
#include "base/file_error.h"
#include "base/files.h"
#include "tests/support/tmpfs_mount.h"

namespace velmor::base {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kGiB = 1024 * kMiB;

TEST(DiskSizeText, MegabytesBelowAGigabyteElseGigabytesWithOneDecimal) {
  struct Case {
    int64_t bytes;
    bool roundUp;
    std::string text;
  } cases[] = {
      {0, true, "0 MB"},
      {1, true, "1 MB"},  // a need is never shown as nothing
      {1, false, "0 MB"},
      {5 * kMiB, false, "5 MB"},
      {5 * kMiB + 1, true, "6 MB"},
      {5 * kMiB + kMiB - 1, false, "5 MB"},
      {kGiB - 1, false, "1023 MB"},
      {kGiB - 1, true, "1 GB"},
      {kGiB, false, "1 GB"},
      {kGiB + kGiB / 2, false, "1,5 GB"},
      {kGiB + 1, true, "1,1 GB"},
      {kGiB + kGiB / 10 - 1, false, "1 GB"},
      {12 * kGiB + 3 * (kGiB / 10), true, "12,3 GB"},
      {-5, true, "0 MB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(diskSizeText(c.bytes, c.roundUp), c.text) << c.bytes << " up=" << c.roundUp;
  }
}

TEST(NoRoomError, NamesBothFiguresAndTheFolder) {
  struct Case {
    int64_t needed;
    int64_t free;
    std::string text;
  } cases[] = {
      {682 * kMiB, 40 * kMiB,
       "Yetersiz disk alanı: 682 MB gerekiyor, /data/velmor klasörünün bulunduğu diskte yalnızca "
       "40 MB boş alan var. Diskte yer açıp tekrar deneyin."},
      {3 * kGiB + kGiB / 4, kGiB + kGiB / 2,
       "Yetersiz disk alanı: 3,3 GB gerekiyor, /data/velmor klasörünün bulunduğu diskte yalnızca "
       "1,5 GB boş alan var. Diskte yer açıp tekrar deneyin."},
      {0, 512 * 1024,
       "Yetersiz disk alanı: /data/velmor klasörünün bulunduğu disk doldu, yalnızca 0 MB boş alan "
       "var. Diskte yer açıp tekrar deneyin."},
  };
  for (const Case& c : cases) {
    const Error e = noRoomError("/data/velmor", c.needed, c.free);
    EXPECT_EQ(e.message(), c.text);
    EXPECT_EQ(e.message().rfind(kNoRoomPrefix, 0), 0u);
    EXPECT_TRUE(e.is(kErrNoSpace));
  }
  EXPECT_EQ(withRoomMargin(100 * kMiB), 110 * kMiB);
  EXPECT_EQ(withRoomMargin(1), 2);  // rounded up
  EXPECT_EQ(withRoomMargin(0), 0);
}

// The system's word for a full disk is an error any caller can recognise, whatever wraps it,
// and comes out in the player's words with the figures of the moment.
TEST(NoRoomError, AFullDiskIsRecognisedThroughWrapsAndExplained) {
  struct Case {
    int err;
    bool noSpace;
  } cases[] = {{ENOSPC, true}, {EDQUOT, true}, {EIO, false}, {ENOENT, false}};
  for (const Case& c : cases) {
    const Error e = wrap("download files", fileError("write", "/data/x.part", c.err));
    EXPECT_EQ(e.is(kErrNoSpace), c.noSpace) << c.err;
    std::optional<Error> room = noRoomIn(e, "/");
    EXPECT_EQ(room.has_value(), c.noSpace) << c.err;
    const Error explained = explainNoRoom(e, "/", 10 * kMiB);
    if (c.noSpace) {
      EXPECT_EQ(room->message().rfind("Yetersiz disk alanı: / klasörünün bulunduğu disk doldu", 0),
                0u)
          << room->message();
      EXPECT_EQ(explained.message().rfind("Yetersiz disk alanı: 11 MB gerekiyor, / klasörünün", 0),
                0u)
          << explained.message();
    } else {
      EXPECT_EQ(explained.message(), e.message());
    }
  }
  // A check's own error is handed on as it is, however deep.
  const Error checked = noRoomError("/games", 2 * kGiB, kGiB);
  const Error deep = wrap("prepare", wrap("download files", checked));
  EXPECT_EQ(explainNoRoom(deep, "/other", 5).message(), checked.message());
  EXPECT_EQ(noRoomIn(deep, "/other")->message(), checked.message());
}

TEST(FreeSpace, NoFigureWhereTheFileSystemGivesNone) {
  // procfs reports no size at all: nothing is measured and the check lets the writes go on.
  struct statvfs st {};
  if (::statvfs("/proc", &st) != 0 || st.f_blocks != 0) GTEST_SKIP() << "no sizeless /proc here";
  EXPECT_FALSE(freeSpace("/proc").has_value());
  EXPECT_FALSE(freeSpace("/proc/not/there/yet").has_value());
  EXPECT_TRUE(checkRoom("/proc", int64_t{1} << 60).ok());
}

TEST(FreeSpace, ChecksTheTmpfsAFolderLiesOn) {
  testing::TmpfsMount disk(4 * kMiB);
  VELMOR_REQUIRE_TMPFS(disk);
  const std::optional<int64_t> empty = freeSpace(disk.path());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 4 * kMiB);
  // A folder that does not exist yet is measured where it will be made.
  EXPECT_EQ(freeSpace(disk / "data/java"), empty);

  EXPECT_TRUE(checkRoom(disk / "data", 3 * kMiB).ok());
  Status short1 = checkRoom(disk / "data", 4 * kMiB);
  ASSERT_FALSE(short1.ok());
  EXPECT_EQ(short1.error().message(),
            "Yetersiz disk alanı: 5 MB gerekiyor, " + (disk / "data").string() +
                " klasörünün bulunduğu diskte yalnızca 4 MB boş alan var. Diskte yer açıp tekrar "
                "deneyin.");

  // A write that fills it says so in a form every layer can recognise.
  disk.fillLeaving(0);
  AtomicFile file(disk / "x");
  ASSERT_TRUE(file.open({.tempSuffix = ".part"}).ok());
  Status written = file.write(std::string(256 * 1024, 'x'));
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().is(kErrNoSpace)) << written.error().message();
}

// Claims held at the same time add up on the disk each lands on, against its free space as
// it was at the first of them; a link to another disk counts there; once none is held the
// account starts afresh from what the disk has then.
TEST(ClaimRoom, ClaimsHeldTogetherAddUpOnTheDiskEachLandsOn) {
  testing::TmpfsMount disk(4 * kMiB);
  testing::TmpfsMount other(4 * kMiB);
  VELMOR_REQUIRE_TMPFS(disk);
  VELMOR_REQUIRE_TMPFS(other);
  fs::create_directory(disk / "shared");
  fs::create_directory_symlink(disk / "shared", other / "assets");

  const std::optional<int64_t> freeAtFirst = freeSpace(disk.path());
  ASSERT_TRUE(freeAtFirst.has_value());
  auto java = claimRoom({{disk / "data/java", 2 * kMiB}});
  ASSERT_TRUE(java) << java.error().message();
  {
    // Alone each fits; with the Java claim held, 2 + 2 MB and a tenth do not.
    auto files = claimRoom({{disk / "data", 0}, {disk / "data/libraries", 2 * kMiB}});
    ASSERT_FALSE(files);
    EXPECT_TRUE(files.error().is(kErrNoSpace));
    EXPECT_EQ(files.error().message(),
              "Yetersiz disk alanı: 5 MB gerekiyor, " + (disk / "data").string() +
                  " klasörünün bulunduğu diskte yalnızca " + diskSizeText(*freeAtFirst, false) +
                  " boş alan var. Diskte yer açıp tekrar deneyin.");
    // Through the link, the same disk.
    auto linked = claimRoom({{other / "assets", 2 * kMiB}});
    ASSERT_FALSE(linked);
    EXPECT_NE(linked.error().message().find(", " + (other / "assets").string() + " klasörünün"),
              std::string::npos)
        << linked.error().message();
    // Another disk has its own account, and a refused claim took nothing.
    auto elsewhere = claimRoom({{other / "mods", 3 * kMiB}, {disk / "data/mods", kMiB}});
    ASSERT_TRUE(elsewhere) << elsewhere.error().message();
    // What was written meanwhile is not counted twice: the account reads the disk once.
    disk.fillLeaving(2 * kMiB);
    auto more = claimRoom({{disk / "data/mods", kMiB / 2}});
    EXPECT_TRUE(more) << more.error().message();
  }
  java = RoomClaim();
  // Afresh: only the 2 MB the disk has left now.
  EXPECT_FALSE(claimRoom({{disk / "data", 2 * kMiB}}));
  EXPECT_TRUE(claimRoom({{disk / "data", kMiB}}));
}

TEST(AddDocumentSize, NegativeSizesAreRefusedAndSumsStopAtTheLargestNumber) {
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  const struct {
    int64_t total;
    int64_t size;
    bool ok;
    int64_t sum;
  } cases[] = {
      {0, 0, true, 0},
      {5, 7, true, 12},
      {kLargest - 1, 1, true, kLargest},
      {kLargest - 1, 2, true, kLargest},
      {kLargest, kLargest, true, kLargest},
      {5, -1, false, 5},
      {5, std::numeric_limits<int64_t>::min(), false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.total << " + " << c.size);
    int64_t total = c.total;
    Status added = addDocumentSize(total, c.size, "lib.jar");
    EXPECT_EQ(added.ok(), c.ok);
    if (!added) {
      EXPECT_EQ(added.error().message(), fmt::format("invalid size {} of lib.jar", c.size));
    }
    EXPECT_EQ(total, c.sum);
  }
}

}  // namespace
}  // namespace velmor::base
