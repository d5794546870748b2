// The real velmorlauncher in a private X server: it opens its window, the page's calls
// reach the backend and come back, events reach the page, links and foreign pages are
// kept out, and closing the window ends the process with status 0.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/process.h"
#include "tests/support/http_fixture.h"
#include "tests/support/programs.h"
#include "tests/support/temp_dir.h"
#include "tests/window/x_display.h"

// The environment of the test process itself, a null-terminated array of NAME=value strings. The
// launchers under test get a filtered copy of it.
extern char** environ;

namespace velmor::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Compared for equality with a window's whole title when waiting for the launcher to appear.
constexpr const char* kTitle = "velmorlauncher";

// What the test pages send back to the fixture server.
class Reports {
 public:
  // Runs on a thread of the web server while the test thread may be blocked in waitFor, so the
  // list is changed under the mutex and waiters are woken to look again.
  void add(const base::Json& report) {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    changed_.notify_all();
  }
  // The first report of this kind, once it arrives.
  std::optional<base::Json> waitFor(const std::string& kind, std::chrono::milliseconds limit) {
    // The list is searched before the first sleep as well, so a report that came in before the
    // call is found at once. Reports are never removed: a second wait for the same kind returns
    // the same first report again.
    std::unique_lock lock(mutex_);
    std::optional<base::Json> found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& r : reports_) {
        if (r.value("kind", "") == kind) {
          // A report without data yields a JSON null inside a filled optional, so the caller can
          // still tell it from a timeout, which leaves the optional empty.
          found = r.value("data", base::Json());
          return true;
        }
      }
      return false;
    });
    return found;
  }
  size_t count(const std::string& kind) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // The comparison is evaluated first and adds 1 for a match and 0 otherwise.
    for (const auto& r : reports_) n += r.value("kind", "") == kind;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<base::Json> reports_;
};

// The test's own web server: collects reports and counts requests for other paths.
class ReportServer {
 public:
  // The handlers are registered before the server starts and capture this, so the object has to
  // stay where it was built. They read foreignPage at the time of the request, so a test can set
  // it any time before it opens the launcher.
  ReportServer() {
    fixture_.server().Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
      // A body that does not parse is dropped without a trace; the test then sees a timeout in
      // waitFor and no parse error.
      if (auto body = base::parseJson(req.body)) reports.add(*body);
      res.set_header("Access-Control-Allow-Origin", "*");
      res.set_content("ok", "text/plain");
    });
    fixture_.server().Get("/foreign.html", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(foreignPage, "text/html");
    });
    // The pattern covers every path that begins with /target, so a hit here means that something
    // fetched the link.
    fixture_.server().Get(R"(/target.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++targetHits;
      res.set_content("<p>target</p>", "text/html");
    });
    base = fixture_.start();
  }

  Reports reports;
  std::string base;
  std::string foreignPage;
  std::atomic<int> targetHits{0};

 private:
  // Declared last, so it is destroyed first, while the members its handlers use still exist.
  HttpFixture fixture_;
};

// bridge.js of the source tree: the page's side of the transport under test.
fs::path bridgeScript() {
  // The first folder that holds the script wins. An empty path means that neither does, which
  // SetUp turns into a failure before any page is written.
  for (const char* rel : {"frontend/src/bridge.js", "frontend/static/src/bridge.js"}) {
    fs::path p = fs::path(VELMOR_SOURCE_DIR) / rel;
    if (fs::exists(p)) return p;
  }
  return {};
}

// GTK and the web engine keep caches alive until exit on purpose; a leak report of
// theirs at exit would turn a clean end into a failure under the address sanitizer.
std::string sanitizerOptions() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") +
         (options != nullptr && *options != '\0' ? ":" : "") + "detect_leaks=0";
}

// A probe page served through the app's own scheme, talking through the real bridge.js.
void writeProbePage(const fs::path& dir, const std::string& reportBase, const std::string& body) {
  // The body is spliced into a module script, so it may use await at top level along with the
  // imported names and the helpers. settle turns a rejected call into {ok: false, error}, so a
  // failing call still gets reported. painted waits for two animation frames, because the first
  // callback runs before its own frame is drawn. A string body sent with no-cors needs no
  // preflight, so the fixture's POST handler is enough.
  const std::string page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<style>html, body { margin: 0; height: 100%; background: transparent; }</style></head>
<body><script type="module">
import { App, Auth, on, onFileDrop } from './bridge.js';
const report = (kind, data) => fetch(')" +
                           reportBase + R"(/report', {
  method: 'POST', mode: 'no-cors', body: JSON.stringify({ kind, data }) });
const settle = async (promise) => {
  try { return { ok: true, value: await promise }; }
  catch (e) { return { ok: false, error: String(e.message) }; }
};
const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
)" + body + R"(
</script></body></html>)";
  writeText(dir / "index.html", page);
  // The page imports './bridge.js' relative to itself, so the script has to lie beside index.html.
  fs::copy_file(bridgeScript(), dir / "bridge.js", fs::copy_options::overwrite_existing);
}

// velmorlauncher as a child with its own HOME, working folder, PATH head and display.
class Launcher {
 public:
  // Starts the process at once, so pages and planted files must be on disk before this runs. Two
  // launchers built on the same TempDir share HOME and with it the data folder, which the
  // second-launcher test relies on.
  Launcher(const XDisplay& display, const TempDir& tmp, std::vector<std::string> extraEnv = {}) {
    fs::create_directories(tmp / "home");
    fs::create_directories(tmp / "work");
    fs::create_directories(tmp / "bin");
    // Stands in for the system's opener: records its arguments, one per line.
    writeText(tmp / "bin" / "xdg-open",
              "#!/bin/sh\n{ echo \"argc=$#\"; for a in \"$@\"; do echo \"arg=$a\"; done; "
              "echo \"gl=${GDK_GL-unset} egl=${__EGL_VENDOR_LIBRARY_FILENAMES-unset} "
              "jit=${JSC_useJIT-unset}\"; } >> \"" +
                  (tmp / "opened.txt").string() + "\"\n");
    // The script needs its execute bit, or the PATH search would pass over it and reach the
    // system's real opener.
    fs::permissions(tmp / "bin" / "xdg-open", fs::perms::owner_all);

    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // Entries are matched as prefixes. Those ending in '=' drop exactly one variable, while
      // VELMOR_TEST_ drops every variable that begins so. Settings of the developer's own session
      // thus cannot leak into a run, and the switches the opener prints can only come from the
      // launcher.
      static const char* drop[] = {
          "HOME=",         "XDG_DATA_HOME=",   "DISPLAY=",
          "PATH=",         "WAYLAND_DISPLAY=", "VELMOR_TEST_",
          "ASAN_OPTIONS=", "GDK_GL=",          "__EGL_VENDOR_LIBRARY_FILENAMES=",
          "JSC_useJIT="};
      bool keep = true;
      for (const char* d : drop) keep = keep && std::strncmp(*e, d, std::strlen(d)) != 0;
      if (keep) env.emplace_back(*e);
    }
    const char* path = std::getenv("PATH");
    // The folder with the recording xdg-open comes first, so it is found ahead of an installed
    // one; the rest of PATH stays usable for other programs.
    env.push_back("PATH=" + (tmp / "bin").string() + ":" +
                  (path != nullptr ? path : "/usr/bin:/bin"));
    env.push_back("HOME=" + (tmp / "home").string());
    env.push_back("DISPLAY=" + display.name());
    env.push_back("GDK_BACKEND=x11");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back(sanitizerOptions());
    // Added after the filtering, so a test's own VELMOR_TEST_ variables survive it.
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    base::ProcessSpec spec;
    spec.argv = {testing::program("velmorlauncher").string()};
    spec.env = env;
    spec.workDir = tmp / "work";
    spec.pipeStdout = true;
    // Both streams share one pipe, so output() holds log lines and error messages together.
    spec.stderrToStdout = true;
    auto started = base::ChildProcess::start(spec);
    if (!started) throw std::runtime_error(started.error().message());
    child_.emplace(std::move(*started));
    int fd = child_->stdoutPipe().get();
    // The pipe has to be read all the time: once its buffer is full, a launcher that goes on
    // printing would block and never end. The thread stops when read returns 0 at end of file, or
    // on an error.
    drain_ = std::thread([this, fd] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<size_t>(n));
      }
    });
  }

  ~Launcher() {
    // Once waitExit has collected the process its pid may belong to another one, so no signal is
    // sent then. Otherwise the launcher is killed, so that a failed test leaves no process behind.
    if (!ended_) {
      ::kill(child_->pid(), SIGKILL);
      (void)child_->wait();
    }
    // Comes after the process is gone, since its end of the pipe keeps the reader waiting until
    // then. Destroying a thread that is still joinable would end the test program.
    if (drain_.joinable()) drain_.join();
  }

  // After waitExit has returned a status this is false without asking the system about the pid.
  bool alive() const { return !ended_ && base::processAlive(child_->pid()); }
  pid_t pid() const { return child_->pid(); }

  // The exit status once the process has ended, or nothing after `limit`.
  std::optional<base::ExitStatus> waitExit(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls with WNOHANG, since a plain waitpid has no time limit. A return of 0 means still
    // running and leads to another round after 20 ms. On success the process is reaped, which
    // ended_ records for the destructor and alive().
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(child_->pid(), &status, WNOHANG);
      if (r == child_->pid()) {
        ended_ = true;
        return base::exitStatusFromWait(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  std::optional<base::ChildProcess> child_;
  bool ended_ = false;
  std::thread drain_;
  mutable std::mutex mutex_;
  std::string output_;
};

// Screenshots go to the build folder and not to the test's TempDir, under fixed names, so each run
// overwrites the last.
fs::path artifactDir() {
  return fs::path(VELMOR_BUILD_DIR) / "test-artifacts";
}

// Members are destroyed in reverse order: the launcher goes first, while its display, the web
// server and its folders still exist, and the TempDir goes last. A test writes its page, calls
// open(), waits for reports or looks at the window, and closes it at the end.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here keeps the test body from running, so the tests can rely on the
    // program, the bridge script and the display being there.
    ASSERT_TRUE(fs::exists(testing::program("velmorlauncher")));
    ASSERT_FALSE(bridgeScript().empty());
    display_.emplace();
  }

  // Starts the launcher and waits for its window.
  unsigned long open(std::vector<std::string> env = {}) {
    launcher_.emplace(*display_, tmp_, std::move(env));
    auto window = display_->waitForWindow(kTitle, 30s);
    // A function that returns a value cannot use ASSERT, so the failure is recorded and 0
    // returned. No window has the id 0, and the callers stop on it.
    if (!window) ADD_FAILURE() << "no window; output:\n" << launcher_->output();
    return window.value_or(0);
  }

  std::vector<std::string> probeEnv() {
    // Names the folder that writeProbePage fills, so the page must be written before open() is
    // called with this.
    return {"VELMOR_TEST_PAGE_DIR=" + (tmp_ / "page").string()};
  }

  // Closes the window as its close button does and expects a clean end.
  void closeAndExpectSuccess(unsigned long window) {
    display_->requestClose(window);
    auto status = launcher_->waitExit(20s);
    // ASSERT leaves only this helper, not the calling test. It does keep the line below from
    // reading an empty status.
    ASSERT_TRUE(status.has_value()) << "still running after the close request:\n"
                                    << launcher_->output();
    EXPECT_TRUE(status->success()) << status->text() << "\n" << launcher_->output();
  }

  // The window once its centre shows `colour`, or as it is after 10 s: a frame the page
  // has painted reaches the X server a moment later, longer under load.
  Snapshot waitForCentre(unsigned long window, Pixel colour) {
    Snapshot shot;
    for (int i = 0; i < 100; ++i) {
      shot = display_->snapshot(window);
      // The size is checked first because a failed snapshot has no pixels to look up. The result
      // may still be empty after the last round, so callers must check it before using at().
      if (shot.width > 0 && shot.at(shot.width / 2, shot.height / 2) == colour) break;
      std::this_thread::sleep_for(100ms);
    }
    return shot;
  }

  TempDir tmp_;
  std::optional<XDisplay> display_;
  ReportServer server_;
  std::optional<Launcher> launcher_;
};

TEST_F(WindowTest, ShowsTheInterfaceAndEndsWithStatusZeroWhenClosed) {
  // Web data an earlier version kept inside the cache folder.
  const fs::path data = tmp_ / "home/.local/share/.velmorlauncher";
  // Planted before the start, so the launcher finds it when it comes up; the checks at the end
  // look for it in its new place.
  writeText(data / "cache/webview/earlier.txt", "kept");
  unsigned long window = open();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(display_->windowSize(window), std::make_pair(1024, 768));

  // The interface has painted once the window holds more than its background colour.
  Snapshot shot;
  // At most 150 rounds of 100 ms, so about 15 s plus the time for the snapshots. The count stops
  // at 8 colours, which keeps each round short.
  for (int i = 0; i < 150; ++i) {
    std::this_thread::sleep_for(100ms);
    shot = display_->snapshot(window);
    if (shot.distinctColours(8) >= 8) break;
  }
  // The background paints first; the sign-in card follows once the page's start-up calls
  // (saved sign-in check, settings) have answered. Give them and late images a moment.
  std::this_thread::sleep_for(5s);
  shot = display_->snapshot(window);
  ASSERT_TRUE(writePng(shot, artifactDir() / "window.png"));
  EXPECT_GE(shot.distinctColours(8), 8u) << "the page never painted";

  // The page is drawn in the web process; the launcher itself never loads a GL driver (with
  // Mesa that alone is some 50 MB of resident memory).
  const std::string maps = readText(fs::path("/proc") / std::to_string(launcher_->pid()) / "maps");
  ASSERT_FALSE(maps.empty());
  // The maps file names every file mapped into the process, so a loaded driver shows up as part of
  // a path.
  for (const char* library : {"/dri/", "libGLX_mesa", "libEGL_mesa", "libLLVM"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is loaded";
  }

  // The page's process runs its scripts without the engine's compilers.
  size_t pageProcesses = 0;
  // Looks through all processes for children of the launcher. Entries that are not processes have
  // no usable stat text and are skipped.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = readText(entry.path() / "stat");
    // The line reads like "1234 (WebKitWebProces) S 1200 ...". The name may itself hold spaces and
    // brackets, so the last ')' is the mark to count from: a space, the state letter and another
    // space follow, and the parent's pid begins 4 characters on. The kernel cuts names to 15
    // characters, hence the missing final 's'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos ||
        std::atoi(stat.c_str() + close + 4) != launcher_->pid()) {
      continue;
    }
    ++pageProcesses;
    std::string environ = readText(entry.path() / "environ");
    // Entries are separated by NUL bytes. With newlines in their place and one put in front, the
    // search matches a whole entry, even the first, and not the tail of a longer name.
    std::replace(environ.begin(), environ.end(), '\0', '\n');
    EXPECT_NE(("\n" + environ).find("\nJSC_useJIT=false\n"), std::string::npos) << environ;
  }
  // Guards the loop above: with no process found, its check would never have run.
  EXPECT_EQ(pageProcesses, 1u);

  closeAndExpectSuccess(window);
  const std::string out = launcher_->output();
  EXPECT_NE(out.find("==== Launcher started ===="), std::string::npos) << out;
  // The web view keeps its data in the data directory, outside the cache that cache clearing
  // removes, and never in the working folder; what it kept in the cache was moved along.
  EXPECT_TRUE(fs::is_directory(data / "webview"));
  EXPECT_EQ(readText(data / "webview/earlier.txt"), "kept");
  EXPECT_FALSE(fs::exists(data / "cache/webview"));
  EXPECT_FALSE(fs::exists(tmp_ / "work/cache"));
}

TEST_F(WindowTest, PageCallsReachTheBackendAndEventsReachThePage) {
  // The status handler is registered before SendStatus is called, or the event could pass unheard.
  // The text holds "<\/script>" because a plain closing tag would end the script element; in
  // JavaScript the two are the same string. The page sends the text back as expectedText, so the
  // test needs no second copy of the escapes.
  writeProbePage(tmp_ / "page", server_.base, R"(
const out = {};
out.greet = await settle(App.Greet('Ada'));
out.unknown = await settle(App.NoSuchOperation());
out.badArgs = await settle(App.Greet(42));
out.settings = await settle(App.GetSettings());
const event = new Promise((resolve) => on('status', resolve));
const text = 'Oyun başlatıldı ğüşİÖÇ \u2028 <\/script> "quoted" \\ end';
out.sendStatus = await settle(App.SendStatus(text, 'success'));
out.event = await event;
out.expectedText = text;
// Calls run side by side: a slow one does not hold the next.
const both = await Promise.all([App.Greet('a'), App.Greet('b')]);
out.parallel = both;
document.body.style.background = 'rgb(0, 200, 100)';
await painted();
report('probe', out);
)");
  unsigned long window = open(probeEnv());
  ASSERT_NE(window, 0u);
  auto probe = server_.reports.waitFor("probe", 30s);
  ASSERT_TRUE(probe.has_value()) << launcher_->output();
  const base::Json& out = *probe;

  // The inner pairs build a JSON object. The extra parentheses keep the commas within the braces
  // from splitting the macro's arguments.
  EXPECT_EQ(out["greet"], (base::Json{{"ok", true}, {"value", "Hello Ada, It's show time!"}}));
  EXPECT_FALSE(out["unknown"]["ok"].get<bool>());
  EXPECT_EQ(out["unknown"]["error"], "unknown operation App.NoSuchOperation");
  // 42 is a valid JSON value but not a string, so the call reaches the argument check and is
  // rejected there with the position of the argument.
  EXPECT_FALSE(out["badArgs"]["ok"].get<bool>());
  EXPECT_NE(out["badArgs"]["error"].get<std::string>().find("argument 1 must be a string"),
            std::string::npos);
  EXPECT_TRUE(out["settings"]["ok"].get<bool>()) << out["settings"].dump();
  EXPECT_TRUE(out["settings"]["value"].is_object());
  EXPECT_TRUE(out["sendStatus"]["ok"].get<bool>());
  // The payload arrives byte for byte, whatever characters it holds.
  EXPECT_EQ(out["event"], (base::Json{{"message", out["expectedText"]}, {"type", "success"}}));
  // Promise.all keeps the order of the calls, so the array is the same whichever answer comes
  // first.
  EXPECT_EQ(out["parallel"], (base::Json{"Hello a, It's show time!", "Hello b, It's show time!"}));

  const Pixel green{0, 200, 100};
  // The page sets this colour before it reports, so by now only the way to the X server is left to
  // wait for.
  Snapshot shot = waitForCentre(window, green);
  ASSERT_TRUE(writePng(shot, artifactDir() / "window-probe.png"));
  EXPECT_EQ(shot.at(shot.width / 2, shot.height / 2), green);

  closeAndExpectSuccess(window);
}

TEST_F(WindowTest, CloseAppFromThePageEndsTheProcessWithStatusZero) {
  // The 'ready' report shows that the bridge worked before CloseApp was called, so an early crash
  // cannot pass for a requested end. CloseApp is not awaited, since its answer may never come.
  writeProbePage(tmp_ / "page", server_.base, R"(
report('ready', await settle(App.Greet('x')));
App.CloseApp();
)");
  unsigned long window = open(probeEnv());
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(server_.reports.waitFor("ready", 30s).has_value()) << launcher_->output();
  auto status = launcher_->waitExit(20s);
  ASSERT_TRUE(status.has_value()) << launcher_->output();
  EXPECT_TRUE(status->success()) << status->text();
}

TEST_F(WindowTest, ASecondLauncherOnTheSameDataFolderShowsTheFirstAndEndsWithStatusZero) {
  unsigned long window = open();
  ASSERT_NE(window, 0u);
  const fs::path data = tmp_ / "home/.local/share/.velmorlauncher";

  // Built on the same TempDir, so it has the same HOME and finds the first launcher's data folder
  // in use.
  Launcher second(*display_, tmp_);
  auto status = second.waitExit(30s);
  ASSERT_TRUE(status.has_value()) << "the second launcher kept running:\n" << second.output();
  EXPECT_TRUE(status->success()) << status->text() << "\n" << second.output();
  EXPECT_NE(second.output().find("already uses the data folder " + data.string() +
                                 "; its window was brought to the front"),
            std::string::npos)
      << second.output();

  // The first wrote the request to its log before it answered.
  const std::string log = readText(data / "app.log");
  EXPECT_NE(log.find("Another start on this data folder asked for the window; bringing it to "
                     "the front"),
            std::string::npos)
      << log;
  // The first and the last match are at the same place only if the line does not occur twice.
  EXPECT_EQ(log.find("==== Launcher started ===="), log.rfind("==== Launcher started ===="))
      << "the second launcher must not start a backend of its own:\n"
      << log;
  EXPECT_TRUE(launcher_->alive());
  EXPECT_TRUE(display_->windowExists(window));
  closeAndExpectSuccess(window);
}

TEST_F(WindowTest, WebLinksOpenInTheSystemBrowserAndTheViewStaysOnThePage) {
  const std::string target = server_.base + "/target?a=1&b=two words";
  // Three ways to a web address (a plain link, a _blank link and window.open) should reach the
  // opener; the file: address and the data: frame should reach nothing. The page then waits 1.5 s,
  // so a navigation that was let through would have replaced it before it could report.
  writeProbePage(tmp_ / "page", server_.base, R"(
const a = document.createElement('a');
a.href = ')" + target + R"(';
document.body.append(a);
a.click();
const blank = document.createElement('a');
blank.href = 'https://example.invalid/blank';
blank.target = '_blank';
document.body.append(blank);
blank.click();
window.open('https://example.invalid/news/1', '_blank');
location.href = 'file:///etc/hostname';
const frame = document.createElement('iframe');
frame.src = 'data:text/html,<p>x</p>';
document.body.append(frame);
await new Promise((r) => setTimeout(r, 1500));
report('still-here', { href: location.href, greet: await settle(App.Greet('x')) });
)");
  unsigned long window = open(probeEnv());
  ASSERT_NE(window, 0u);
  auto still = server_.reports.waitFor("still-here", 30s);
  ASSERT_TRUE(still.has_value()) << launcher_->output();
  EXPECT_EQ((*still)["href"], "velmor://app/index.html");
  EXPECT_TRUE((*still)["greet"]["ok"].get<bool>());
  EXPECT_EQ(server_.targetHits.load(), 0) << "the view loaded the link itself";

  // The opener runs detached; give it a moment to write.
  std::string opened;
  // Waits up to 5 s for two of the addresses to show up. The openers are separate processes, so
  // the order of their entries is not fixed and the checks below do not depend on it.
  for (int i = 0; i < 50 && (opened.find("news/1") == std::string::npos ||
                             opened.find("blank") == std::string::npos);
       ++i) {
    std::this_thread::sleep_for(100ms);
    opened = readText(tmp_ / "opened.txt");
  }
  // The page's link has a plain space in its query, which URL parsing turns into %20: "two words"
  // arrives as "two%20words".
  const std::string link = server_.base + "/target?a=1&b=two%20words";
  // Each address exactly once, as one argument.
  auto times = [&opened](const std::string& line) {
    size_t n = 0;
    // Moves on by one character after each match, so no occurrence is missed.
    for (size_t at = opened.find(line); at != std::string::npos; at = opened.find(line, at + 1)) {
      ++n;
    }
    return n;
  };
  // Matching argc together with the argument shows that '&' and the space did not split the
  // address, and the closing newline that nothing follows it.
  EXPECT_EQ(times("argc=1\narg=" + link + "\n"), 1u) << opened;
  EXPECT_EQ(times("argc=1\narg=https://example.invalid/blank\n"), 1u) << opened;
  EXPECT_EQ(times("argc=1\narg=https://example.invalid/news/1\n"), 1u) << opened;
  // Three starts in all, so nothing beyond the addresses above was opened.
  EXPECT_EQ(times("argc="), 3u) << opened;
  // The switches that keep GL out of the launcher and the compilers out of the page's
  // process never reach the programs it starts.
  EXPECT_EQ(times("gl=unset egl=unset jit=unset\n"), 3u) << opened;
  EXPECT_EQ(opened.find("file:"), std::string::npos) << opened;
  EXPECT_EQ(opened.find("data:"), std::string::npos) << opened;

  closeAndExpectSuccess(window);
}

TEST_F(WindowTest, APageFromAnotherOriginCannotCallTheBridge) {
  // The page defines the reply function itself, so any answer to its calls would come back as a
  // 'reply' report. It asks for a greeting, which would be answered, and for CloseApp, which would
  // end the process. After 2 s it reports whether it had a handler to post to.
  server_.foreignPage = R"(<!doctype html><html><body><script>
const report = (kind, data) => fetch('/report', { method: 'POST', body: JSON.stringify({ kind, data }) });
window.__velmorReply = (id, ok, value) => report('reply', { id, ok, value });
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmor;
if (handler) {
  handler.postMessage({ id: 1, name: 'App.Greet', args: ['x'] });
  handler.postMessage({ id: 2, name: 'App.CloseApp', args: [] });
}
setTimeout(() => report('foreign-done', { posted: !!handler }), 2000);
</script></body></html>)";
  unsigned long window = open({"VELMOR_TEST_START_URL=" + server_.base + "/foreign.html"});
  ASSERT_NE(window, 0u);
  auto done = server_.reports.waitFor("foreign-done", 30s);
  ASSERT_TRUE(done.has_value()) << launcher_->output();
  // Without this the checks below would also pass for a page that had no message handler and sent
  // nothing.
  EXPECT_TRUE((*done)["posted"].get<bool>()) << "the foreign page never tried";
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(server_.reports.count("reply"), 0u) << "a foreign page got an answer";
  EXPECT_TRUE(launcher_->alive()) << "a foreign page's CloseApp reached the backend";
  EXPECT_NE(launcher_->output().find("Refused a bridge call from a page outside the app"),
            std::string::npos);
  closeAndExpectSuccess(window);
}

}  // namespace
}  // namespace velmor::testing

namespace velmor::testing {
namespace {

TEST_F(WindowTest, DroppedFilesReachThePageAsFullPaths) {
  // The names cover a space, letters outside ASCII and an extension in capitals, each of which has
  // to survive the URI encoding and the way back to a path.
  const fs::path a = tmp_ / "drop" / "first mod.jar";
  const fs::path b = tmp_ / "drop" / "ğüş" / "second.JAR";
  writeText(a, "a");
  writeText(b, "b");
  // Cancelling dragover marks the page as a place to drop on, and cancelling drop keeps the engine
  // from opening the file itself. 'ready' is sent after the handlers are set, and the test does
  // not drop before it has come.
  writeProbePage(tmp_ / "page", server_.base, R"(
document.addEventListener('dragover', (e) => e.preventDefault());
document.addEventListener('drop', (e) => e.preventDefault());
const stop = onFileDrop((x, y, paths) => report('drop', { x, y, paths }));
report('ready', {});
)");
  unsigned long window = open(probeEnv());
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(server_.reports.waitFor("ready", 30s).has_value()) << launcher_->output();
  // The page is transparent: what shows is the window's own background colour.
  Snapshot shot = waitForCentre(window, Pixel{27, 38, 54});
  ASSERT_GT(shot.width, 0);
  EXPECT_EQ(shot.at(shot.width / 2, shot.height / 2), (Pixel{27, 38, 54}));

  // Works on the bytes of the path: a space becomes %20, and "ğ", two bytes in UTF-8, becomes
  // %C4%9F. The slash stays as it is. The bytes are taken as unsigned, because isalnum is
  // undefined for negative values.
  auto uri = [](const fs::path& p) {
    std::string out = "file://";
    for (unsigned char c : p.string()) {
      if (std::isalnum(c) || std::strchr("/-_.~", c) != nullptr) {
        out += static_cast<char>(c);
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  };
  std::string trace;
  EXPECT_TRUE(display_->dropUris(window, 300, 200, {uri(a), uri(b)}, &trace)) << trace;
  auto drop = server_.reports.waitFor("drop", 15s);
  ASSERT_TRUE(drop.has_value()) << trace << launcher_->output();
  EXPECT_EQ((*drop)["paths"], (base::Json{a.string(), b.string()}));
  // dropUris starts at 300, 200 and moves one pixel right and down with each try, so the exact
  // point is not known here.
  EXPECT_GE((*drop)["x"].get<int>(), 290);
  EXPECT_GE((*drop)["y"].get<int>(), 190);
  closeAndExpectSuccess(window);
}

TEST_F(WindowTest, TheOpenFileDialogShowsItsTitleAndCancelAnswersEmpty) {
  writeProbePage(tmp_ / "page", server_.base, R"(
report('picked', await settle(App.OpenModFilePicker()));
)");
  unsigned long window = open(probeEnv());
  ASSERT_NE(window, 0u);
  // The page's call stays pending while the dialog is open, so the dialog must be closed before
  // the 'picked' report can arrive.
  auto dialog = display_->waitForWindow("Mod Seç", 30s);
  ASSERT_TRUE(dialog.has_value()) << launcher_->output();
  display_->requestClose(*dialog);
  auto picked = server_.reports.waitFor("picked", 15s);
  ASSERT_TRUE(picked.has_value()) << launcher_->output();
  // A cancelled dialog is an ordinary answer with success false, not a rejected call, so it is
  // found under value.
  EXPECT_EQ((*picked)["value"]["success"], false);
  EXPECT_EQ((*picked)["value"]["message"], "No file selected");
  closeAndExpectSuccess(window);
}

}  // namespace
}  // namespace velmor::testing

namespace velmor::testing {
namespace {

// Uses plain TEST, since the fixture would start an X server, which this case must do without.
TEST(WindowWithoutDisplay, ReportsTheFailedRunAndEndsWithStatusZero) {
  TempDir tmp;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // Each length covers the name and its '=', so DISPLAY= does not match WAYLAND_DISPLAY=; both
    // must go, or a desktop session could lend the launcher a display.
    if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0 &&
        std::strncmp(*e, "HOME=", 5) != 0 && std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 &&
        std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) {
      env.emplace_back(*e);
    }
  }
  env.push_back(sanitizerOptions());
  env.push_back("HOME=" + tmp.path().string());
  env.push_back("GDK_BACKEND=x11");
  auto run = base::runWithTimeout({.argv = {testing::program("velmorlauncher").string()},
                                   .workDir = tmp.path(),
                                   .env = env,
                                   .stderrToStdout = true},
                                  60s);
  // ok() covers the run itself; how the program ended is checked separately through its status.
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_TRUE(run->status.success()) << run->status.text();
  // The leading newline ties the message to the start of a line.
  EXPECT_NE(run->output.find("\nError: "), std::string::npos) << run->output;
  EXPECT_NE(run->output.find("==== Launcher started ===="), std::string::npos) << run->output;
}

}  // namespace
}  // namespace velmor::testing

namespace velmor::testing {
namespace {

TEST_F(WindowTest, TheOpenFileDialogAnswersTheChosenFile) {
  const fs::path mod = tmp_ / "mods" / "picked-mod.jar";
  writeText(mod, "jar bytes");
  writeProbePage(tmp_ / "page", server_.base, R"(
report('picked', await settle(App.OpenModFilePicker()));
)");
  unsigned long window = open(probeEnv());
  ASSERT_NE(window, 0u);
  auto dialog = display_->waitForWindow("Mod Seç", 30s);
  ASSERT_TRUE(dialog.has_value()) << launcher_->output();
  // typeInto enters the full path and presses Return. The path must consist of printable ASCII,
  // and its leading slash is the key that opens the dialog's location entry.
  ASSERT_TRUE(display_->typeInto(*dialog, mod.string()));
  auto picked = server_.reports.waitFor("picked", 15s);
  ASSERT_TRUE(picked.has_value()) << launcher_->output();
  EXPECT_EQ((*picked)["value"]["success"], true) << picked->dump();
  EXPECT_EQ((*picked)["value"]["fileName"], "picked-mod.jar");
  // Compares the content and not just the name, so an empty or partial copy would be noticed.
  EXPECT_EQ(readText(tmp_ / "home/.local/share/.velmorlauncher/user_mods/picked-mod.jar"),
            "jar bytes");
  closeAndExpectSuccess(window);
}

}  // namespace
}  // namespace velmor::testing
