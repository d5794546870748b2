/*
 * Runs small shell scripts in place of the game and checks what the launcher does with them, from
 * the claim on the session to the exit of the process. Most tests go through SessionFixture, which
 * claims, starts, verifies and gives the claim back as a real launch would, and then read the
 * recorded events, the log file and the state. The tests of claims work on a GameSession alone,
 * where a launch, a repair and other changes compete for one session. Two tests starve the process
 * of descriptors or memory and so run in a child process.
 */
#include "backend/play/game_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "internal/env/env.h"
#include "tests/backend/play/launcher_parts.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;
using testing::TempDir;

// Only a failing test waits this long, since every wait returns as soon as its event or condition
// is there.
constexpr auto kLimit = std::chrono::milliseconds(60000);

// Polls a condition with a generous limit.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = kLimit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so a condition that came true during the final sleep still
  // counts.
  return condition();
}

// Flattens the events into strings, so a test can compare a whole sequence in one go. A modal with
// type error and title T becomes "modal:error:T", a status carries its message, and other events
// keep just their name. Payload fields beyond these are lost here and must be checked through the
// sink.
std::vector<std::string> eventNames(const testing::RecordingEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.name == "status") {
      out.push_back("status:" + e.payload["message"].get<std::string>());
    } else if (e.name == "modal") {
      out.push_back("modal:" + e.payload["type"].get<std::string>() + ":" +
                    e.payload["title"].get<std::string>());
    } else {
      out.push_back(e.name);
    }
  }
  return out;
}

// The order of the members matters. They are destroyed from last to first, so the launcher's parts
// go before the sink and the shell handed to them, and the temporary folder goes last.
struct SessionFixture {
  TempDir root;
  testing::RecordingEventSink sink;
  testing::FakeShellPort shell;
  std::unique_ptr<testing::LauncherParts> parts;
  // Points into parts and owns nothing, so it must not be used once a test has reset parts.
  Launcher* launcher = nullptr;

  SessionFixture() {
    // Sends the log into the temporary folder, where log() reads it back. It comes before the
    // launcher is built, so lines from its construction land there too.
    base::initLogger(root.path());
    parts = std::make_unique<testing::LauncherParts>(base::Deployment{}, root.path(), sink, shell);
    launcher = &parts->launcher;
    fs::create_directories(gameDir());
    // Short delays keep the tests quick, but the scripts depend on them: one that must outlive
    // verification has to run for longer than 200 ms.
    GameSessionTiming timing;
    timing.verificationDelay = 200ms;
    timing.closeOnStartDelay = 100ms;
    timing.exitPollInterval = 10ms;
    launcher->gameSession().setTiming(timing);
  }
  // Background tasks must end before the members they use go away. The check on parts covers a
  // test that has already destroyed the launcher itself.
  ~SessionFixture() {
    if (parts) {
      EXPECT_TRUE(launcher->gameSession().waitIdle(kLimit));
    }
  }

  fs::path gameDir() const { return parts->folders.instances / "Velmor"; }
  std::string log() const { return readText(root / "app.log"); }

  // A stand-in game: a shell script run the way the installer's command runs it.
  launcher::ProcessCommand game(const std::string& body, std::vector<std::string> extra = {}) {
    const fs::path script = root / ("game-" + std::to_string(counter++) + ".sh");
    // The file is started directly through its first line, so it needs the execute permission.
    EXPECT_TRUE(base::writeFile(script, "#!/bin/sh\n" + body, static_cast<fs::perms>(0755)).ok());
    launcher::ProcessCommand cmd;
    cmd.Path = script.string();
    // The first argument is the program itself, as usual for a Unix argument list.
    cmd.Args = {script.string()};
    for (auto& a : extra) cmd.Args.push_back(a);
    cmd.Dir = gameDir().string();
    return cmd;
  }

  // What the launch pipeline does around the start: claim, start, hand over.
  pid_t launch(const launcher::ProcessCommand& cmd) {
    EXPECT_TRUE(launcher->gameSession().claimLaunch());
    EXPECT_TRUE(launcher->myRunner(cmd).ok());
    // Taken before verification starts, because the session drops its process when the game ends.
    // The shared pointer keeps the pid readable for a game that ends early.
    auto process = launcher->gameSession().currentProcess();
    EXPECT_TRUE(process != nullptr);
    EXPECT_TRUE(launcher->startGameVerification().ok());
    launcher->gameSession().endLaunch(true);
    return process ? process->pid() : -1;
  }

  int counter = 0;
};

TEST(GameSession, NormalExitAfterVerification) {
  SessionFixture f;
  // Half a second is longer than the 200 ms verification delay, so the game is still running when
  // it is checked.
  pid_t pid = f.launch(f.game("echo started\nsleep 0.5\nexit 0\n"));
  ASSERT_TRUE(f.sink.waitFor("game-exited", kLimit));
  // The event can arrive while the task that sent it is still finishing, so the test waits for all
  // tasks before it reads the state and the log.
  ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
  // The complete sequence is compared, so an extra, missing or reordered announcement fails the
  // test.
  EXPECT_EQ(eventNames(f.sink),
            (std::vector<std::string>{"modal:success:✅ Oyun Başladı", "game-started",
                                      "modal:success:🚀 Oyun Başlatıldı",
                                      "status:✅ Oyun çalışıyor! Pencere bekleniyor...",
                                      "status:Oyun normal şekilde kapandı", "game-exited"}));
  // The page gets the pid of the very process that was started.
  EXPECT_EQ(f.sink.named("game-started")[0].payload, (base::Json{{"pid", pid}}));
  EXPECT_TRUE(f.sink.named("game-exited")[0].payload.is_null());
  EXPECT_EQ(f.launcher->GetGameState(), GameState::Exited);
  EXPECT_EQ(f.launcher->gameSession().currentProcess(), nullptr);
  EXPECT_NE(f.log().find("Game process verified alive"), std::string::npos);
  EXPECT_NE(f.log().find("Game exited normally after "), std::string::npos);
  // Exited is a resting state: the next launch is accepted.
  EXPECT_TRUE(f.launcher->gameSession().claimLaunch());
}

// The script outlives verification and then fails, so the start is announced first and the crash
// analysis has to come after it.
TEST(GameSession, ExitStatusOneIsACrashWithAnalysis) {
  SessionFixture f;
  f.launch(f.game("sleep 0.3\nexit 1\n"));
  ASSERT_TRUE(f.sink.waitFor("game-crashed", kLimit));
  ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
  // The modals of the successful start are in this list as well, which is why the last one is
  // examined.
  auto modals = f.sink.named("modal");
  ASSERT_FALSE(modals.empty());
  EXPECT_EQ(modals.back().payload["type"], "error");
  EXPECT_EQ(modals.back().payload["title"], "❌ Java hatası (Exit Code 1)");
  // A search with rfind from position 0 can only match at the start, so this checks the beginning
  // of the message and leaves the rest open.
  EXPECT_EQ(modals.back().payload["message"].get<std::string>().rfind(
                "Minecraft başlatılamadı (Exit Code 1)", 0),
            0u);
  EXPECT_EQ(f.launcher->GetGameState(), GameState::Crashed);
  EXPECT_NE(f.log().find("Game exited with error after "), std::string::npos);
  EXPECT_NE(f.log().find(": exit status 1"), std::string::npos);
  EXPECT_TRUE(f.launcher->gameSession().claimLaunch());
}

TEST(GameSession, CrashWithJavaReportSuggestsJava) {
  SessionFixture f;
  // The marker file checked at the end of the test belongs in this folder.
  fs::create_directories(f.parts->folders.java);
  // The script runs in the game folder, so its relative path puts the report where the analysis
  // looks for it. The doubled backslashes leave the line breaks for the shell's printf to make.
  auto cmd = f.game(
      "mkdir -p crash-reports\n"
      "printf 'Description: boom\\njava.lang.RuntimeException: x\\n' > crash-reports/crash-1.txt\n"
      "exit 1\n");
  f.launch(cmd);
  ASSERT_TRUE(f.sink.waitFor("game-crashed", kLimit));
  ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
  auto statuses = f.sink.named("status");
  ASSERT_FALSE(statuses.empty());
  // Both the report's text in the modal and this status must follow from the Java exception named
  // in the report.
  EXPECT_EQ(statuses.back().payload,
            (base::Json{{"message", "🔧 Java sorunu tespit edildi"}, {"type", "warning"}}));
  EXPECT_NE(f.sink.named("modal").back().payload["message"].get<std::string>().find(
                "📋 Crash Raporu:\nDescription: boom\njava.lang.RuntimeException: x"),
            std::string::npos);
  // The marker left on disk carries the finding beyond this session.
  EXPECT_TRUE(fs::exists(f.parts->folders.java / ".needs_redownload"));
}

TEST(GameSession, KilledBySignalAfterVerification) {
  SessionFixture f;
  // With exec the sleep takes the place of the shell under the same pid, so the signal hits the
  // game itself and no child is left behind.
  pid_t pid = f.launch(f.game("exec sleep 60\n"));
  ASSERT_TRUE(f.sink.waitFor("game-started", kLimit));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(f.sink.waitFor("game-crashed", kLimit));
  ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
  auto modal = f.sink.named("modal").back().payload;
  EXPECT_EQ(modal["title"], "❌ Oyun beklenmedik şekilde kapandı");
  // The text names the signal instead of an exit code, because a killed process has none.
  EXPECT_EQ(modal["message"].get<std::string>().rfind(
                "Minecraft başlatıldı ancak hemen kapandı:\nsignal: killed\n\n", 0),
            0u);
  EXPECT_EQ(f.launcher->GetGameState(), GameState::Crashed);
}

// A process that has ended but has not been waited for still has its pid, so a signal check finds
// it. The game is then treated as started and its exit status decides the outcome, here a normal
// exit.
TEST(GameSession, DeathWithinTheDelayStillPassesTheNullSignal) {
  SessionFixture f;
  // Ends at once; not reaped before the check, so the null signal still finds it.
  f.launch(f.game("exit 0\n"));
  ASSERT_TRUE(f.sink.waitFor("game-exited", kLimit));
  ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
  auto names = eventNames(f.sink);
  EXPECT_EQ(names.front(), "modal:success:✅ Oyun Başladı");
  EXPECT_EQ(std::count(names.begin(), names.end(), "game-crashed"), 0);
  EXPECT_EQ(f.launcher->GetGameState(), GameState::Exited);
}

TEST(GameSession, VerificationWithoutALiveProcessIsAFailedStart) {
  SessionFixture f;
  // Nothing recorded.
  ASSERT_TRUE(f.launcher->gameSession().claimLaunch());
  // The call only starts the check, so it succeeds even with no process. The failure shows later,
  // through the events.
  EXPECT_TRUE(f.launcher->startGameVerification().ok());
  ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
  EXPECT_EQ(eventNames(f.sink), (std::vector<std::string>{"game-crashed", "crash-suspects",
                                                          "modal:error:❌ Oyun Başlatılamadı"}));
  EXPECT_EQ(f.sink.named("modal")[0].payload["message"],
            "Minecraft başlatıldı ancak hemen kapandı.\n\nLütfen log dosyalarını kontrol edin "
            "veya Safe Mode ile deneyin.");
  EXPECT_EQ(f.launcher->GetGameState(), GameState::Crashed);

  // A recorded process that is already gone (reaped elsewhere).
  f.sink.clear();
  // A real process is run to its end and waited for here, which frees its pid. The check in the
  // session then finds nothing under it.
  base::ProcessSpec spec;
  spec.argv = {"true"};
  auto child = base::ChildProcess::start(spec);
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->wait().ok());
  auto process = std::make_shared<GameProcess>(std::move(*child));
  // Puts the finished process into the session directly, without passing through myRunner.
  f.launcher->gameSession().setCurrentProcess(process);
  EXPECT_TRUE(f.launcher->startGameVerification().ok());
  ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
  // The player sees the same events as with no process at all, and just the log tells the two
  // cases apart.
  EXPECT_EQ(eventNames(f.sink), (std::vector<std::string>{"game-crashed", "crash-suspects",
                                                          "modal:error:❌ Oyun Başlatılamadı"}));
  EXPECT_NE(f.log().find("Process verification failed: "), std::string::npos);
}

// The request to quit waits for a short delay and then depends on the state of the game: a running
// game lets the launcher close, while a crash keeps it open so that the player can read why.
TEST(GameSession, CloseOnStartQuitsOnlyForARunningGame) {
  {
    SessionFixture f;
    pid_t pid = f.launch(f.game("exec sleep 60\n"));
    ASSERT_TRUE(f.sink.waitFor("game-started", kLimit));
    f.launcher->startCloseOnStart();
    // The quit comes from a background task after the delay, so the count is polled.
    ASSERT_TRUE(eventually([&] { return f.shell.quitCount() == 1; }));
    // The launcher going away leaves the game running.
    EXPECT_TRUE(base::checkProcessAlive(pid).ok());
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(f.sink.waitFor("game-crashed", kLimit));
  }
  {
    SessionFixture f;
    f.launch(f.game("exit 1\n"));
    ASSERT_TRUE(f.sink.waitFor("game-crashed", kLimit));
    f.launcher->startCloseOnStart();
    // Once the session is idle the task has made its decision, so a count of zero is final and not
    // just early.
    ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
    EXPECT_EQ(f.shell.quitCount(), 0);
  }
}

TEST(GameSession, OutputGoesToTheLogLineByLine) {
  SessionFixture f;
  // Passed to the script as an argument, the way a real token stands on the game's command line.
  const std::string secret = "-Dvelmor.auth.token=s3cr3t-token-value";
  // The script does use its argument, but cut keeps only the five letters of "first", so the token
  // can reach the log only if the launcher writes it. The other lines cover a Windows line end,
  // standard error, a very long line and a last line without a line break.
  auto cmd = f.game(
      "echo \"first $1\" | cut -c1-5\n"
      "printf 'windows line\\r\\n'\n"
      "echo 'to stderr' >&2\n"
      "head -c 150000 /dev/zero | tr '\\0' 'a'\n"
      "echo\n"
      "printf 'no newline at end'\n",
      {secret});
  f.launch(cmd);
  ASSERT_TRUE(f.sink.waitFor("game-exited", kLimit));
  ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
  const std::string log = f.log();
  EXPECT_NE(log.find(": [GAME] first\n"), std::string::npos);
  EXPECT_NE(log.find(": [GAME] windows line\n"), std::string::npos);
  EXPECT_NE(log.find(": [GAME ERROR] to stderr\n"), std::string::npos);
  EXPECT_NE(log.find(": [GAME] no newline at end\n"), std::string::npos);
  // The 150,000-byte line arrives in pieces of at most 65,535 bytes.
  const std::string piece = ": [GAME] " + std::string(65535, 'a') + "\n";
  // Two full pieces hold 131,070 bytes, which leaves 18,930 of the 150,000 for the third.
  const std::string rest = ": [GAME] " + std::string(150000 - 2 * 65535, 'a') + "\n";
  size_t first = log.find(piece);
  ASSERT_NE(first, std::string::npos);
  // The search goes on behind the first match, so the same piece cannot be counted twice.
  EXPECT_NE(log.find(piece, first + piece.size()), std::string::npos);
  EXPECT_NE(log.find(rest), std::string::npos);
  // The command line is never logged.
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
}

// The program does not exist, so the error must come back from myRunner itself and no process may
// stay recorded in the session.
TEST(GameSession, StartFailureIsReturned) {
  SessionFixture f;
  launcher::ProcessCommand cmd;
  cmd.Path = (f.root / "missing-java").string();
  cmd.Args = {cmd.Path};
  cmd.Dir = f.gameDir().string();
  base::Status st = f.launcher->myRunner(cmd);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(f.launcher->gameSession().currentProcess(), nullptr);
}

TEST(GameSession, SetGameStateAnnouncements) {
  SessionFixture f;
  struct Case {
    GameState state;
    std::vector<std::string> events;
  };
  // Each state has its own announcements, and Idle has none. The full list is compared, so an
  // extra event would show.
  const Case cases[] = {
      {GameState::Idle, {}},
      {GameState::Launching, {"modal:loading:🚀 Oyun Başlatılıyor"}},
      {GameState::Running, {"modal:success:✅ Oyun Başladı", "game-started"}},
      {GameState::Exited, {"status:Oyun normal şekilde kapandı", "game-exited"}},
      {GameState::Crashed, {"game-crashed"}},
  };
  for (const auto& c : cases) {
    // Events of the previous row must go first, or they would count for this one.
    f.sink.clear();
    EXPECT_TRUE(f.launcher->SetGameState(c.state).ok());
    EXPECT_EQ(f.launcher->GetGameState(), c.state);
    EXPECT_EQ(eventNames(f.sink), c.events) << static_cast<int>(c.state);
  }
  f.sink.clear();
  EXPECT_TRUE(f.launcher->SetGameState(GameState::Launching).ok());
  auto modal = f.sink.named("modal")[0].payload;
  EXPECT_EQ(modal["message"], "Minecraft başlatılıyor, lütfen bekleyin...");
  // The loading window must stay open until a later event replaces it, so it may not close by
  // itself.
  EXPECT_EQ(modal["autoClose"], false);
}

TEST(GameSession, SetGameStateRefusesValuesThatAreNoState) {
  SessionFixture f;
  // Starts from a state other than Idle, so a refused value that reset the state would be noticed.
  ASSERT_TRUE(f.launcher->SetGameState(GameState::Exited).ok());
  for (int value : {-1, 5, 7, 1000}) {
    f.sink.clear();
    base::Status st = f.launcher->SetGameState(static_cast<GameState>(value));
    ASSERT_FALSE(st.ok()) << value;
    EXPECT_EQ(st.error().message(), "invalid game state: " + std::to_string(value));
    EXPECT_EQ(f.launcher->GetGameState(), GameState::Exited) << value;
    EXPECT_TRUE(f.sink.events().empty()) << value;
  }
  // The refused value never blocks or unblocks a launch.
  EXPECT_TRUE(f.launcher->gameSession().claimLaunch());
}

// The descriptor numbers in an "ls -l /proc/<pid>/fd" listing the game wrote to the log,
// with their targets.
std::map<int, std::string> listedDescriptors(const std::string& log) {
  std::map<int, std::string> out;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t game = line.find(": [GAME] ");
    const size_t arrow = line.find(" -> ");
    if (game == std::string::npos || arrow == std::string::npos) continue;
    // The arrow itself begins with a space, so the search backwards starts one character earlier
    // and finds the space in front of the number.
    const size_t numberStart = line.rfind(' ', arrow - 1) + 1;
    out[std::stoi(line.substr(numberStart, arrow - numberStart))] = line.substr(arrow + 4);
  }
  return out;
}

// A descriptor passed on by accident would let the game keep the launcher's sockets or log open
// long after the launcher has closed them.
TEST(GameSession, GameHoldsOnlyItsStandardStreams) {
  SessionFixture f;
  // The launcher holds app.log open, a listening socket and its connections (the dev
  // shell's kind) and a cached connection of the HTTP client.
  testing::HttpFixture server;
  // The server runs inside the test process, so both ends of the connection are descriptors the
  // game could inherit.
  server.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("pong", "text/plain");
  });
  const std::string base = server.start();
  auto reply = base::defaultHttpClient().get(base + "/ping");
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  ASSERT_EQ(reply->body, "pong");
  VLOG("the log is open");

  launcher::ProcessCommand cmd;
  cmd.Path = "/bin/sh";
  // The game lists its own descriptors; ":" keeps the shell from becoming ls.
  cmd.Args = {"/bin/sh", "-c", "ls -l /proc/$$/fd; :"};
  cmd.Dir = f.gameDir().string();
  f.launch(cmd);
  ASSERT_TRUE(f.sink.waitFor("game-exited", kLimit));
  ASSERT_TRUE(f.launcher->gameSession().waitIdle(kLimit));
  const auto held = listedDescriptors(f.log());
  // Just the numbers are compared first, because the targets of pipes differ from run to run.
  std::set<int> numbers;
  for (const auto& [fd, target] : held) numbers.insert(fd);
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2})) << f.log();
  for (const auto& [fd, target] : held) {
    EXPECT_EQ(target.find("app.log"), std::string::npos) << fd << " -> " << target;
    EXPECT_EQ(target.find("socket:"), std::string::npos) << fd << " -> " << target;
  }
  // Standard input is the null device, so a game that reads from it gets an end of file at once.
  EXPECT_EQ(held.count(0) ? held.at(0) : "", "/dev/null");
}

// Lowers the descriptor limit so that exactly `free` descriptor numbers stay unused.
void leaveFreeDescriptors(int free) {
  // New descriptors take the lowest free number, and the limit is one above the highest number
  // allowed. With 0 to 6 open and 3 wanted, the loop counts 7, 8 and 9 as free and sets the limit
  // to 10. Gaps between open numbers count as free too.
  int limit = 0;
  for (int fd = 0, seen = 0; seen < free; ++fd) {
    // This query fails for a number that is not open, which is how a free one is recognised.
    if (::fcntl(fd, F_GETFD) == -1) ++seen;
    limit = fd + 1;
  }
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  // Only the soft limit is lowered. An ordinary process may raise it again up to the hard limit,
  // which restoreDescriptorLimit relies on.
  rl.rlim_cur = static_cast<rlim_t>(limit);
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

void restoreDescriptorLimit() {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  // Goes up to the hard limit and not to the earlier soft one, which is enough for a child process
  // that is about to end.
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

// Runs in a child of the test process (its limits are lowered); reports through the exit
// code and a message on standard error.
[[noreturn]] void exitWith(bool ok, const std::string& why) {
  if (!ok) std::fprintf(stderr, "%s\n", why.c_str());
  std::fflush(stderr);
  // Ends the process without running destructors, so the fixture's wait for its tasks cannot delay
  // or change the result.
  std::_Exit(ok ? 0 : 1);
}

// Both output pipes fail for want of descriptors; the game starts all the same.
[[noreturn]] void startWithoutOutputPipes() {
  SessionFixture f;
  const fs::path marker = f.root / "game-ran";
  // The marker file shows that the script ran to its last command even though nothing of its
  // output can be seen.
  auto cmd = f.game("echo to-out\necho to-err >&2\ntouch '" + marker.string() + "'\n");
  if (!f.launcher->gameSession().claimLaunch()) exitWith(false, "claim refused");
  // Room for the start report only: both output pipes fail.
  leaveFreeDescriptors(3);
  base::Status st = f.launcher->myRunner(cmd);
  // Reading the log and checking the marker need descriptors again, so the limit is lifted before
  // anything else is done.
  restoreDescriptorLimit();
  if (!st) exitWith(false, "start failed: " + st.error().message());
  auto process = f.launcher->gameSession().currentProcess();
  if (!process) exitWith(false, "no process recorded");
  // Verification was never started, so this function has to wait for the game itself. A failed
  // write to a missing stream must not turn into a failed exit status.
  auto status = process->child.wait();
  if (!status || !status->success()) exitWith(false, "the game did not run to its end");
  const std::string log = f.log();
  const bool ok =
      log.find("Failed to create stdout pipe: pipe: Too many open files") != std::string::npos &&
      log.find("Failed to create stderr pipe: pipe: Too many open files") != std::string::npos &&
      fs::exists(marker) && log.find("[GAME] to-out") == std::string::npos &&
      log.find("[GAME ERROR] to-err") == std::string::npos;
  exitWith(ok, log);
}

TEST(GameSessionDeathTest, GameStartsWithoutTheOutputPipesItCannotGet) {
  // In this style the child runs the test program anew instead of continuing a copy of a process
  // that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The verdict is the exit code alone. The empty pattern accepts whatever was written to standard
  // error.
  EXPECT_EXIT(startWithoutOutputPipes(), ::testing::ExitedWithCode(0), "");
}

// The address space in use now, in bytes.
size_t addressSpaceInUse() {
  // The first number in this file is the total size of the process in pages, and it is the size
  // RLIMIT_AS is measured against.
  std::istringstream statm(readText("/proc/self/statm"));
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// No thread can be made for the verification of a started game.
[[noreturn]] void verifyWithoutAThread() {
  SessionFixture f;
  // Writes to both streams, so that each of the two output readers has a line to log before memory
  // gets tight.
  auto cmd = f.game("echo out\necho err >&2\nsleep 0.3\n");
  if (!f.launcher->gameSession().claimLaunch()) exitWith(false, "claim refused");
  if (base::Status st = f.launcher->myRunner(cmd); !st) exitWith(false, "start failed");
  // The output readers have their own memory once they have logged a line; a reader's first
  // allocation under the limit below would end the process instead.
  if (!eventually([&] {
        const std::string log = f.log();
        return log.find("[GAME] out") != std::string::npos &&
               log.find("[GAME ERROR] err") != std::string::npos;
      }))
    exitWith(false, "the game's output never reached the log");
  // Leaves only the events of the failed verification for the comparison below.
  f.sink.clear();
  // No room for another thread's stack.
  rlimit rl{};
  ::getrlimit(RLIMIT_AS, &rl);
  const rlimit saved = rl;
  // Allows 2 MiB more than is in use: room for small allocations, but not for a thread stack of
  // the usual 8 MiB. The measurement is taken directly before the limit is set, so later growth
  // does not eat up the margin.
  rl.rlim_cur = addressSpaceInUse() + (2u << 20);
  ::setrlimit(RLIMIT_AS, &rl);
  base::Status st = f.launcher->startGameVerification();
  ::setrlimit(RLIMIT_AS, &saved);
  f.launcher->gameSession().endLaunch(st.ok());  // as the pipeline gives its claim back
  const auto events = eventNames(f.sink);
  const std::vector<std::string> expected = {"status:Baslatilamadi", "modal:error:Başlatma Hatası"};
  // A failed verification must undo the launch completely: an error is returned, the state is
  // Idle, no process is recorded and a new claim succeeds. The claim comes last because it changes
  // the state that is checked first.
  const bool ok = !st.ok() && f.launcher->GetGameState() == GameState::Idle && events == expected &&
                  f.sink.named("modal")[0].payload["message"].get<std::string>().rfind(
                      "Oyun başlatılamadı:\n", 0) == 0 &&
                  f.log().find("error launching: ") != std::string::npos &&
                  f.launcher->gameSession().currentProcess() == nullptr &&
                  f.launcher->gameSession().claimLaunch();
  std::string why;
  // On failure the list of events goes to standard error, where the parent test can show it.
  for (const auto& e : events) why += e + "\n";
  exitWith(ok, why + (st.ok() ? "started" : st.error().message()));
}

TEST(GameSessionDeathTest, VerificationThatCannotStartEndsTheLaunch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own memory cannot live under the address-space limit this "
                  "test sets";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(verifyWithoutAThread(), ::testing::ExitedWithCode(0), "");
}

TEST(GameSession, OnlyOneOfConcurrentClaimsWins) {
  // A race shows only now and then, so the contest is repeated with a new session each time.
  for (int round = 0; round < 50; ++round) {
    GameSession session;
    std::atomic<int> wins{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      // The threads spin until all have been made, so that their claims fall as close together as
      // possible.
      threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        if (session.claimLaunch()) ++wins;
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(session.state(), GameState::Launching);
  }
  GameSession session;
  // The state is set directly here, with no claim held, so these refusals come from the state
  // alone.
  for (GameState refused : {GameState::Launching, GameState::Running}) {
    session.setState(refused);
    EXPECT_FALSE(session.claimLaunch());
  }
  // A launch may begin from any resting state, including the one after a crash.
  for (GameState accepted : {GameState::Idle, GameState::Exited, GameState::Crashed}) {
    session.setState(accepted);
    EXPECT_TRUE(session.claimLaunch());
    // A claim lasts until the launch gives it back, whatever the state says meanwhile.
    session.setState(accepted);
    EXPECT_FALSE(session.claimLaunch());
    session.endLaunch(false);
    // A launch given back as failed does not force a state of its own, so the one set before it
    // stays.
    EXPECT_EQ(session.state(), accepted);
  }
}

// A repair and a launch exclude each other; each refusal says which one holds the session,
// and a repair leaves the state alone.
TEST(GameSession, ARepairAndALaunchExcludeEachOther) {
  enum class Holder { kNone, kRepair, kLaunch };
  struct Case {
    GameState state;  // set after the holder's claim
    Holder holder;
    bool launchClaimed;
    bool repairClaimed;
    ClaimRefusal refusal;  // of the claims refused
  };
  const Case cases[] = {
      {GameState::Idle, Holder::kNone, true, true, {}},
      {GameState::Exited, Holder::kNone, true, true, {}},
      {GameState::Crashed, Holder::kNone, true, true, {}},
      {GameState::Launching, Holder::kNone, false, false, ClaimRefusal::kGame},
      {GameState::Running, Holder::kNone, false, false, ClaimRefusal::kGame},
      {GameState::Idle, Holder::kRepair, false, false, ClaimRefusal::kRepair},
      {GameState::Crashed, Holder::kRepair, false, false, ClaimRefusal::kRepair},
      // A launch that has not given its claim back holds the session even where the state
      // already says Idle (a launch that failed, its tasks still ending).
      {GameState::Idle, Holder::kLaunch, false, false, ClaimRefusal::kGame},
  };
  // No row expects it: a refusal that is never written shows.
  const auto unset = static_cast<ClaimRefusal>(-1);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.state) << " holder " << static_cast<int>(c.holder));
    // Each row runs once for a launch and once for a repair, each time on a new session, because a
    // granted claim would spoil the other check.
    for (bool launch : {true, false}) {
      GameSession session;
      if (c.holder == Holder::kRepair) {
        ASSERT_TRUE(session.claimRepair());
      } else if (c.holder == Holder::kLaunch) {
        ASSERT_TRUE(session.claimLaunch());
      }
      // Set after the holder's claim, since claimLaunch itself moves the state to Launching and
      // the row's state would be lost.
      session.setState(c.state);
      ClaimRefusal why = unset;
      const bool claimed = launch ? session.claimLaunch(&why) : session.claimRepair(&why);
      EXPECT_EQ(claimed, launch ? c.launchClaimed : c.repairClaimed) << launch;
      if (claimed) {
        // A granted claim must leave the refusal argument untouched, so the start value is still
        // there.
        EXPECT_EQ(why, unset) << launch;
      } else {
        EXPECT_EQ(why, c.refusal) << launch;
      }
      // Only a granted launch moves the state. From Exited, a launch gives Launching, while a
      // repair leaves Exited.
      const GameState expected = claimed && launch ? GameState::Launching : c.state;
      EXPECT_EQ(session.state(), expected) << launch;
    }
  }
  // The end of a repair frees the session for a launch.
  GameSession session;
  ASSERT_TRUE(session.claimRepair());
  EXPECT_TRUE(session.repairing());
  session.endRepair();
  EXPECT_FALSE(session.repairing());
  EXPECT_TRUE(session.claimLaunch());
}

// The page's SetGameState never frees the session under a launch or a repair: nothing is
// announced, the state stays, and no second claim gets in. Once the holder is done it works.
TEST(GameSession, SetGameStateLeavesAHeldSessionAlone) {
  // The two functions let one test body hold and release the session either way. The held state
  // differs, because a launch sets Launching and a repair keeps what was there.
  struct Case {
    const char* holder;
    std::function<bool(GameSession&)> claim;
    std::function<void(GameSession&)> end;
    GameState heldState;
    std::string refusal;
  };
  const Case cases[] = {
      {"launch", [](GameSession& s) { return s.claimLaunch(); },
       [](GameSession& s) { s.endLaunch(false); }, GameState::Launching,
       "the game session is held by a launch"},
      {"repair", [](GameSession& s) { return s.claimRepair(); },
       [](GameSession& s) { s.endRepair(); }, GameState::Exited,
       "the game session is held by a repair"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    SessionFixture f;
    GameSession& session = f.launcher->gameSession();
    // Exited is neither the first state tried nor the one a launch sets, so an unwanted change
    // stands out.
    session.setState(GameState::Exited);
    ASSERT_TRUE(c.claim(session));
    // The list also holds the state the session already has, which must be refused like the others
    // and not pass as a change without effect.
    for (GameState state : {GameState::Idle, GameState::Exited, GameState::Crashed,
                            GameState::Running, GameState::Launching}) {
      f.sink.clear();
      base::Status st = f.launcher->SetGameState(state);
      ASSERT_FALSE(st.ok()) << static_cast<int>(state);
      EXPECT_EQ(st.error().message(), c.refusal);
      EXPECT_EQ(f.launcher->GetGameState(), c.heldState);
      EXPECT_TRUE(f.sink.events().empty());
      EXPECT_FALSE(session.claimLaunch());
      EXPECT_FALSE(session.claimRepair());
    }
    c.end(session);
    // The same call that was refused above now succeeds, so the refusal ended with the claim.
    EXPECT_TRUE(f.launcher->SetGameState(GameState::Idle).ok());
    EXPECT_TRUE(session.claimLaunch());
    session.endLaunch(false);
  }
}

// A change a repair must not see half-done (a profile applied, the Java folder reset) is
// refused while a repair runs, and a repair that comes during one waits for its end.
TEST(GameSession, ChangesAndRepairsExcludeEachOther) {
  GameSession session;
  ASSERT_TRUE(session.claimRepair());
  // With a repair under way the change gets a null pointer at once and does not wait, unlike a
  // repair that meets a change.
  EXPECT_EQ(session.holdAgainstRepair(), nullptr);
  session.endRepair();

  // The hold lasts as long as the returned pointer. Resetting it gives the hold back, and there is
  // no separate call to end it.
  std::shared_ptr<void> hold = session.holdAgainstRepair();
  ASSERT_NE(hold, nullptr);
  std::shared_ptr<void> second = session.holdAgainstRepair();
  ASSERT_NE(second, nullptr) << "changes do not exclude each other";
  std::atomic<bool> claimed{false};
  // The claim blocks while a change is held, so it needs a thread of its own; on this one the
  // holds could never be released.
  std::thread repair([&] { claimed = session.claimRepair(); });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(claimed.load());
  // A repair that is still waiting must not be reported as running yet.
  EXPECT_FALSE(session.repairing());
  hold.reset();
  // Time for a claim wrongly let through after the first release to show itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(claimed.load()) << "one change is still under way";
  second.reset();
  // The join returns only once the claim has been granted, so the result can be read without
  // polling.
  repair.join();
  EXPECT_TRUE(claimed.load());
  EXPECT_TRUE(session.repairing());
}

// Safe mode claims the session before it switches the own mods off: refused, it leaves
// "mod_config.json" as it was, not even written again with the same content.
TEST(GameSession, SafeModeRefusedLeavesTheModConfigAlone) {
  struct Case {
    const char* holder;
    bool repair;
    std::string status;
  };
  const Case cases[] = {{"a launch", false, "⚠️ Oyun zaten çalışıyor"},
                        {"a repair", true, "⚠️ Onarım sürüyor, bitince tekrar deneyin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    SessionFixture f;
    // One entry is on and one is off, so switching every mod off would change the text of the
    // file.
    ASSERT_TRUE(f.parts->userMods.saveModConfig({{"a.jar", true, 1}, {"b.jar", false, 2}}).ok());
    const fs::path config = f.root / "mod_config.json";
    // The inode number tells a replaced file from an untouched one even when the content is the
    // same.
    struct stat before {};
    ASSERT_EQ(::stat(config.c_str(), &before), 0);
    const std::string text = readText(config);
    GameSession& session = f.launcher->gameSession();
    ASSERT_TRUE(c.repair ? session.claimRepair() : session.claimLaunch());
    // The refusal is handled within the call, so the file can be compared directly afterwards.
    f.launcher->LaunchMcSafeMode("demo", "", "");
    struct stat after {};
    ASSERT_EQ(::stat(config.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the mod config was written";
    EXPECT_EQ(readText(config), text);
    // The only event is the status that names the holder: no modal appears and no launch is
    // announced.
    EXPECT_EQ(eventNames(f.sink), (std::vector<std::string>{"status:" + c.status}));
    if (c.repair) {
      session.endRepair();
    } else {
      session.endLaunch(false);
    }
  }
}

TEST(GameSession, DestroyingTheLauncherLeavesTheGameRunning) {
  // Declared outside the block, because the fixture is gone by the time the process is checked.
  pid_t pid = -1;
  {
    SessionFixture f;
    pid = f.launch(f.game("exec sleep 60\n"));
    ASSERT_TRUE(f.sink.waitFor("game-started", kLimit));
    f.parts.reset();  // joins every task without waiting for the game
  }
  // The game is a child of the test process, so the test must kill it and wait for it to leave
  // nothing behind.
  EXPECT_TRUE(base::checkProcessAlive(pid).ok());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace velmor::backend
