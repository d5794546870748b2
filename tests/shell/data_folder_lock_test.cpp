// A later start on a data folder that a running launcher holds: it asks that one to show its
// window and ends in bounded time whatever the holder does, against real second processes.
#include "shell/data_folder_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/running_copy.h"
#include "tests/support/temp_dir.h"

namespace velmor::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::RunningCopy;
using testing::TempDir;

TEST(ClaimOrAskToShow, AnAnsweringHolderIsAskedAndAFreeFolderIsTaken) {
  TempDir dir;
  {
    RunningCopy holder(dir / kLockFileName, dir / kSocketFileName);
    ASSERT_TRUE(holder.listens());
    auto claim = claimOrAskToShow(dir.path());
    ASSERT_TRUE(claim) << claim.error().message();
    EXPECT_FALSE(claim->held());
    EXPECT_EQ(claim->holder(), holder.pid());
  }
  auto claim = claimOrAskToShow(dir.path());
  ASSERT_TRUE(claim) << claim.error().message();
  EXPECT_TRUE(claim->held());
}

// SIGSTOP on the holder, as a frozen launcher: its queue takes a few connections and then
// none, and nothing answers. The later start gives up within the budget and says why.
TEST(ClaimOrAskToShow, AStoppedHolderEndsTheStartWithinItsBudget) {
  TempDir dir;
  RunningCopy holder(dir / kLockFileName, dir / kSocketFileName);
  ASSERT_TRUE(holder.listens());
  holder.stop();
  const auto began = Clock::now();
  auto claim = claimOrAskToShow(dir.path());
  const auto took = Clock::now() - began;
  ASSERT_FALSE(claim);
  EXPECT_GE(took, kAskToShowBudget - std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_TRUE(claim.error().is(base::kErrTimeout));
  const std::string message = claim.error().message();
  EXPECT_EQ(message.rfind("another launcher (process " + std::to_string(holder.pid()) +
                              ") already uses the data folder " + dir.path().string() +
                              " and did not answer within 10 s; it may be stopped or frozen",
                          0),
            0u)
      << message;
  holder.resume();
}

// No socket can be made at that path: said at once, not after the budget of retries.
TEST(ClaimOrAskToShow, ASocketPathTooLongIsSaidAtOnce) {
  TempDir dir;
  const fs::path data = dir / std::string(120, 'd');
  fs::create_directory(data);
  RunningCopy holding(data / kLockFileName, data / kSocketFileName);
  ASSERT_TRUE(holding.holds());
  ASSERT_FALSE(holding.listens());
  const auto began = Clock::now();
  auto claim = claimOrAskToShow(data);
  const auto took = Clock::now() - began;
  ASSERT_FALSE(claim);
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_FALSE(claim.error().is(base::kErrTimeout));
  EXPECT_NE(claim.error().message().find("cannot be asked to show its window: socket path "),
            std::string::npos)
      << claim.error().message();
  EXPECT_NE(claim.error().message().find("is too long"), std::string::npos);
}

}  // namespace
}  // namespace velmor::shell
