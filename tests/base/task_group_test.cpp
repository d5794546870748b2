#include "base/task_group.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace velmor::base {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = std::chrono::seconds(20);

// Virtual memory of this process, in kB: an exited thread keeps its stack until joined.
long virtualKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

TEST(TaskGroup, ShutdownWakesEveryKindOfWaiterAndJoinsThem) {
  TaskGroup group("test task");
  std::atomic<int> woke{0};
  std::atomic<bool> sawFlag{false};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(group.spawn([&] {
    if (!group.sleepFor(std::chrono::hours(1))) ++woke;
  }));
  ASSERT_TRUE(group.spawn([&] {
    // A transfer that polls the flag.
    while (!group.stopFlag().load()) std::this_thread::sleep_for(1ms);
    sawFlag = true;
    ++woke;
  }));
  ASSERT_TRUE(group.spawn([&] {
    // A reader blocked on a descriptor.
    pollfd fd{group.stopSignal().fd(), POLLIN, 0};
    if (::poll(&fd, 1, 60'000) == 1) ++woke;
  }));
  EXPECT_FALSE(group.waitIdle(50ms));
  EXPECT_FALSE(group.stopping());

  group.shutdown();
  EXPECT_EQ(woke.load(), 3);  // every task has returned once shutdown returns
  EXPECT_TRUE(sawFlag.load());
  EXPECT_TRUE(group.stopping());
  EXPECT_TRUE(group.waitIdle(0ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  bool ran = false;
  Status late = group.spawn([&] { ran = true; });
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "the launcher is shutting down");
  EXPECT_FALSE(group.sleepFor(1h));
  group.shutdown();  // again, as the destructor will
  EXPECT_FALSE(ran);
}

TEST(TaskGroup, SleepRunsItsCourseWithoutShutdown) {
  TaskGroup group("test task");
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(group.sleepFor(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
}

TEST(TaskGroup, IdleOnlyOnceWhatTheTaskHeldIsGone) {
  // A capture whose release takes a while: waitIdle must not return in between.
  struct SlowRelease {
    explicit SlowRelease(std::atomic<bool>* flag) : released(flag) {}
    SlowRelease(const SlowRelease&) = delete;
    std::atomic<bool>* released;
    ~SlowRelease() {
      std::this_thread::sleep_for(50ms);
      released->store(true);
    }
  };
  TaskGroup group("test task");
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> released{false};
    auto held = std::make_shared<SlowRelease>(&released);
    ASSERT_TRUE(group.spawn([held] {}));
    held.reset();
    ASSERT_TRUE(group.waitIdle(kLimit));
    EXPECT_TRUE(released.load()) << "round " << round;
  }
}

TEST(TaskGroup, FinishedThreadsAreJoinedAtTheNextSpawn) {
  TaskGroup group("test task");
  auto runOne = [&] {
    ASSERT_TRUE(group.spawn([] {}));
    ASSERT_TRUE(group.waitIdle(kLimit));
  };
  for (int i = 0; i < 4; ++i) runOne();
  const long before = virtualKb();
  ASSERT_GT(before, 0);
  // Never joined, 64 stacks of 8 MiB would stay mapped; joined, their memory is reused.
  for (int i = 0; i < 64; ++i) runOne();
  EXPECT_LT(virtualKb() - before, 128 * 1024);
}

TEST(TaskGroup, TasksMaySpawnTasksWhileOthersStop) {
  TaskGroup group("test task");
  std::atomic<int> ran{0};
  ASSERT_TRUE(group.spawn([&] {
    for (int i = 0; i < 50; ++i) {
      if (!group.spawn([&] {
            ++ran;
            (void)group.sleepFor(1ms);
          })) {
        return;
      }
    }
  }));
  std::thread stopper([&] {
    std::this_thread::sleep_for(5ms);
    group.shutdown();
  });
  group.shutdown();
  stopper.join();
  const int seen = ran.load();
  EXPECT_FALSE(group.spawn([&] { ++ran; }).ok());
  EXPECT_EQ(ran.load(), seen);  // nothing runs after shutdown
}

}  // namespace
}  // namespace velmor::base
