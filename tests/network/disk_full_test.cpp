// Downloads onto a disk without room: a body the disk cannot hold is not started, a disk that
// fills up during the transfer ends it with an error every caller recognises, and the partial
// file is kept or dropped as the resume rules say.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/digest.h"
#include "base/disk_space.h"
#include "base/files.h"
#include "internal/network/download_file.h"
#include "tests/support/fault_server.h"
#include "tests/support/tmpfs_mount.h"

namespace velmor::network {
namespace {

namespace fs = std::filesystem;
using testing::Fault;
constexpr int64_t kMiB = 1024 * 1024;

class DiskFull : public ::testing::Test {
 protected:
  DownloadOptions options() const {
    DownloadOptions o;
    o.digest = base::HashAlgorithm::kSha256;
    o.expectedDigest = base::sha256Hex(content_);
    o.retries = kTransientRetries;
    o.resume = true;
    return o;
  }

  testing::TmpfsMount disk_{4 * kMiB};
  testing::FaultServer server_;
  const fs::path target_ = disk_ / "java" / "jdk.tar.gz";
  const fs::path part_ = disk_ / "java" / "jdk.tar.gz.part";
  const fs::path side_ = disk_ / "java" / "jdk.tar.gz.part.resume";
  std::string content_;
};

// A file larger than the whole disk: the write that finds it full ends the download at
// once (no retry refills it), and no partial file is left to hold the space.
TEST_F(DiskFull, AFullDiskEndsTheTransferAndLeavesNothingHalfWritten) {
  VELMOR_REQUIRE_TMPFS(disk_);
  content_ = testing::noisyBody(6 * kMiB);
  server_.put("/jdk.tar.gz", content_);
  DownloadResult got = DownloadFile(server_.url("/jdk.tar.gz"), target_, options());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failedStep, DownloadStep::kWrite);
  EXPECT_TRUE(got.status.error().is(base::kErrNoSpace)) << got.status.error().message();
  EXPECT_EQ(got.attempts, 1);
  EXPECT_FALSE(fs::exists(target_));
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(side_));
  EXPECT_EQ(base::freeSpace(disk_.path()), 4 * kMiB) << "every byte written is given back";
}

// The room check sees the bytes still to come once the reply says how many: it refuses
// before the first of them is written, and the part kept from an earlier transfer stays for
// when there is room.
TEST_F(DiskFull, TheRoomCheckRefusesBeforeTheFirstByteAndKeepsThePart) {
  VELMOR_REQUIRE_TMPFS(disk_);
  content_ = testing::noisyBody(3 * kMiB);
  server_.put("/jdk.tar.gz", content_);
  server_.inject(Fault::kCutAfter, "/jdk.tar.gz", 2 * kMiB, 1);
  DownloadOptions first = options();
  first.retries = 0;
  ASSERT_FALSE(DownloadFile(server_.url("/jdk.tar.gz"), target_, first).ok());
  ASSERT_EQ(fs::file_size(part_), static_cast<uintmax_t>(2 * kMiB));
  ASSERT_TRUE(fs::exists(side_));

  std::vector<int64_t> asked;
  DownloadOptions o = options();
  o.checkRoom = [&](int64_t bytes) {
    asked.push_back(bytes);
    return base::checkRoom(disk_ / "java", 4 * kMiB);  // more than is left
  };
  DownloadResult got = DownloadFile(server_.url("/jdk.tar.gz"), target_, o);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failedStep, DownloadStep::kWrite);
  EXPECT_EQ(got.status.error().message().rfind(base::kNoRoomPrefix, 0), 0u)
      << got.status.error().message();
  EXPECT_EQ(got.attempts, 1) << "no retry finds more room";
  EXPECT_EQ(asked, (std::vector<int64_t>{1 * kMiB}));
  EXPECT_EQ(fs::file_size(part_), static_cast<uintmax_t>(2 * kMiB));
  EXPECT_TRUE(fs::exists(side_));
  EXPECT_FALSE(fs::exists(target_));

  // With room it continues where the part ends.
  o.checkRoom = [&](int64_t bytes) { return base::checkRoom(disk_ / "java", bytes); };
  got = DownloadFile(server_.url("/jdk.tar.gz"), target_, o);
  ASSERT_TRUE(got.ok()) << got.status.error().message();
  EXPECT_EQ(got.resumedFrom, 2 * kMiB);
  EXPECT_EQ(server_.ranges("/jdk.tar.gz").back(), "bytes=2097152-");
}

}  // namespace
}  // namespace velmor::network
