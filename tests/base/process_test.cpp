#include "base/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

TEST(RunWithTimeout, LimitCoversTheWholeRunAndKeepsTheOutputSoFar) {
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      // Shuts its output and then hangs: the end of the output is not the end of the run.
      {"closes-then-hangs", "echo partial; echo more >&2; exec >&- 2>&-; exec sleep 30"},
      {"keeps-output-open", "echo partial; echo more >&2; exec sleep 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    std::string soFar;
    auto r = runWithTimeout(sh(c.script), 500ms, &soFar);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kErrTimeout));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_NE(soFar.find("partial\n"), std::string::npos) << soFar;
    EXPECT_NE(soFar.find("more\n"), std::string::npos) << soFar;
  }
}

// Descriptors a careless library would leave open across exec: a file, a listening
// socket, a connected socket and a pipe, all without close-on-exec.
struct LeakyDescriptors {
  std::vector<int> fds;

  explicit LeakyDescriptors(const std::filesystem::path& folder) {
    fds.push_back(::open((folder / "held.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644));
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 4), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    fds.push_back(listener);
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fds.push_back(client);
    fds.push_back(::accept(listener, nullptr, nullptr));
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    fds.push_back(p[0]);
    fds.push_back(p[1]);
    for (int fd : fds) EXPECT_GT(fd, 2);
  }
  ~LeakyDescriptors() {
    for (int fd : fds) ::close(fd);
  }
};

// The shell lists its own descriptors; the listing runs in a child of it (":" follows, so
// the shell cannot hand its own process over to ls).
constexpr const char* kListOwnDescriptors = "ls /proc/$$/fd; :";

TEST(ChildProcess, HoldsOnlyItsStandardStreams) {
  testing::TempDir dir;
  LeakyDescriptors leaky(dir.path());
  const std::string listing = "0\n1\n2\n";

  // Started with output pipes.
  ProcessSpec piped = sh(kListOwnDescriptors);
  piped.pipeStdout = true;
  piped.pipeStderr = true;
  auto child = ChildProcess::start(piped);
  ASSERT_TRUE(child.ok()) << child.error().message();
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(child->stdoutPipe().get(), buf, sizeof buf)) > 0) out.append(buf, n);
  ASSERT_TRUE(child->wait().ok());
  EXPECT_EQ(out, listing);

  // Run with a time limit, combined output.
  auto run = runWithTimeout(sh(kListOwnDescriptors), 10s);
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run->output, listing);

  // Detached, in a session of its own, with inherited streams.
  const auto marker = dir / "detached";
  // "exec >" moves the shell's own output for good (a plain "ls > x" keeps a copy of the
  // old one open in the shell).
  auto pid = startDetached(sh("exec > " + marker.string() + ".tmp; ls /proc/$$/fd; mv " +
                              marker.string() + ".tmp " + marker.string()));
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(testing::readText(marker), listing);
}

TEST(ChildProcess, LiveChildHoldsNothingOfOurs) {
  testing::TempDir dir;
  LeakyDescriptors leaky(dir.path());
  ProcessSpec spec{{"/bin/sleep", "30"}};
  spec.pipeStdout = true;
  spec.pipeStderr = true;
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child.ok()) << child.error().message();
  // Once it sleeps, the loader's and the program's own start-up files are closed again.
  const std::string proc = "/proc/" + std::to_string(child->pid());
  for (int i = 0; i < 500; ++i) {
    const std::string stat = testing::readText(proc + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close + 2, 1, "S") == 0) break;
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
    held.push_back(entry.path().filename().string());
  }
  std::sort(held.begin(), held.end());
  EXPECT_EQ(held, (std::vector<std::string>{"0", "1", "2"}));
  ::kill(child->pid(), SIGKILL);
  ASSERT_TRUE(child->wait().ok());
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
