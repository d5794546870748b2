// What the log says about a start's steps: their spans from the press, in the order they
// began, and which steps ran during part of each.
#include "backend/play/launch_times.h"

#include <gtest/gtest.h>

namespace velmor::backend {
namespace {

using TimedStep = LaunchTimes::Step;
using std::chrono::microseconds;

TEST(LaunchTimes, ReportsEachRunWithWhatRanBesideIt) {
  const auto press = LaunchTimes::Clock::time_point{} + std::chrono::hours(1);
  auto at = [&](double ms) { return press + microseconds(static_cast<int64_t>(ms * 1000)); };
  LaunchTimes times(press);
  // Recorded out of order, as threads finish.
  times.record(TimedStep::kMetadata, at(2.5), at(31.8));
  times.record(TimedStep::kJava, at(1), at(34.7));
  times.record(TimedStep::kModsSync, at(1.5), at(28.4));
  times.record(TimedStep::kOwnModCheck, at(0), at(0.5));
  times.record(TimedStep::kVerification, at(34.8), at(272));
  times.record(TimedStep::kOwnModCheck, at(273), at(273.1));
  times.record(TimedStep::kProcessStart, at(273.1), at(283.1));

  const std::vector<std::string> expected = {
      "start: 290.0 ms from the press to the game's process",
      "own-mod check: 0.0-0.5 ms (0.5 ms)",
      "Java check: 1.0-34.7 ms (33.7 ms), beside mods sync, metadata",
      "mods sync: 1.5-28.4 ms (26.9 ms), beside Java check, metadata",
      "metadata: 2.5-31.8 ms (29.3 ms), beside Java check, mods sync",
      "verification: 34.8-272.0 ms (237.2 ms)",
      "own-mod check: 273.0-273.1 ms (0.1 ms)",
      // Touching ends are one after the other, not beside.
      "process start: 273.1-283.1 ms (10.0 ms)",
  };
  EXPECT_EQ(times.report(at(290)), expected);
}

TEST(LaunchTimes, ARunEndsWhenItGoesOutOfScopeOrIsEnded) {
  LaunchTimes times;
  { LaunchTimes::Run run = times.run(TimedStep::kArgFile); }
  LaunchTimes::Run ended = times.run(TimedStep::kJava);
  ended.end();
  ended.end();  // once only
  const std::vector<std::string> lines = times.report();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("argument file: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("Java check: ")) << lines[2];
}

}  // namespace
}  // namespace velmor::backend
