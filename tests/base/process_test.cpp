#include "base/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_dir.h"

namespace velmor::base {
namespace {

using namespace std::chrono_literals;

ProcessSpec sh(const std::string& script) {
  return ProcessSpec{{"/bin/sh", "-c", script}};
}

TEST(RunWithTimeout, CollectsCombinedOutputAndStatus) {
  auto r = runWithTimeout(sh("echo out; echo err >&2; exit 3"), 10s);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_NE(r->output.find("out\n"), std::string::npos);
  EXPECT_NE(r->output.find("err\n"), std::string::npos);
  EXPECT_FALSE(r->status.success());
  EXPECT_EQ(r->status.text(), "exit status 3");
}

TEST(RunWithTimeout, KillsAtTheLimit) {
  auto started = std::chrono::steady_clock::now();
  auto r = runWithTimeout(sh("sleep 30"), 300ms);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kErrTimeout));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST(RunWithTimeout, ArgumentsAreNeverParsedByAShell) {
  testing::TempDir dir;
  // One argument holding shell syntax reaches the program unchanged.
  auto r = runWithTimeout(ProcessSpec{{"/bin/echo", "a; touch " + (dir / "pwned").string()}}, 10s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "a; touch " + (dir / "pwned").string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(ChildProcess, MissingProgramFailsAtStart) {
  auto r = ChildProcess::start(ProcessSpec{{"/nonexistent/java", "-version"}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kErrNotFound));
  EXPECT_NE(r.error().message().find("/nonexistent/java"), std::string::npos);
}

TEST(ChildProcess, ReportsSignalAndWorkingDirectory) {
  testing::TempDir dir;
  ProcessSpec spec = sh("pwd; kill -TERM $$");
  spec.workDir = dir.path();
  spec.pipeStdout = true;
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child.ok());
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(child->stdoutPipe().get(), buf, sizeof buf)) > 0) out.append(buf, n);
  auto status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->text(), "signal: terminated");
  EXPECT_EQ(std::filesystem::canonical(out.substr(0, out.size() - 1)),
            std::filesystem::canonical(dir.path()));
}

TEST(ProcessAlive, NullSignalSeesLifeAndDeath) {
  auto child = ChildProcess::start(sh("sleep 30"));
  ASSERT_TRUE(child.ok());
  EXPECT_TRUE(processAlive(child->pid()));
  ::kill(child->pid(), SIGKILL);
  ASSERT_TRUE(child->wait().ok());
  EXPECT_FALSE(processAlive(child->pid()));
  EXPECT_FALSE(processAlive(0));
}

TEST(StartDetached, RunsInItsOwnSessionAndOutlivesTheCall) {
  testing::TempDir dir;
  auto marker = dir / "sid";
  auto pid = startDetached(sh("cut -d' ' -f6 /proc/$$/stat > " + marker.string() + ".tmp; mv " +
                              marker.string() + ".tmp " + marker.string()));
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(std::filesystem::exists(marker));
  // The session id is the process's own id: it leads a new session.
  EXPECT_EQ(std::stoi(testing::readText(marker)), *pid);
}

}  // namespace
}  // namespace velmor::base
