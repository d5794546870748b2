// velmor-bench-window [--idle-soak SECONDS] LAUNCHER: starts the launcher on $DISPLAY (an
// Xvfb of the calling script, with HOME already pointing at a scratch folder) and measures
//   start_to_first_paint  process start → the window first shows more than a plain fill
//   backend_rss_idle      resident memory of the launcher process, 10 s after start, idle
//   total_rss_idle        the launcher plus every process it started (the web engine's)
//   total_pss_idle        the same as proportional set size (shared pages counted once)
//   idle_pss_growth_mb    with --idle-soak: total PSS after SECONDS more of idling minus
//                         total_pss_idle (the page's timers keep running meanwhile)
// then closes the window as its close button does. Prints "RESULT <name> <value> <unit>".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

Window findByTitle(Display* d, Window w, const char* title) {
  char* name = nullptr;
  XWindowAttributes attrs;
  if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable &&
      XFetchName(d, w, &name) && name != nullptr) {
    bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && found == 0; ++i) found = findByTitle(d, children[i], title);
    if (children != nullptr) XFree(children);
  }
  return found;
}

// True when the window shows more than one colour.
bool painted(Display* d, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return false;
  XImage* image = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  bool differs = false;
  if (image->bits_per_pixel == 32) {
    // Straight from the image's rows: a call per pixel would cost the machine more than the
    // start it measures.
    const auto* first = reinterpret_cast<const uint32_t*>(image->data);
    for (int y = 0; y < attrs.height && !differs; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(image->data + y * image->bytes_per_line);
      for (int x = 0; x < attrs.width; ++x) {
        if ((row[x] & 0xffffff) != (*first & 0xffffff)) {
          differs = true;
          break;
        }
      }
    }
  } else {
    const unsigned long first = XGetPixel(image, 0, 0);
    for (int y = 0; y < attrs.height && !differs; y += 2) {
      for (int x = 0; x < attrs.width; x += 2) {
        if (XGetPixel(image, x, y) != first) {
          differs = true;
          break;
        }
      }
    }
  }
  XDestroyImage(image);
  return differs;
}

// Waits up to `limit` for X events; true when one of them is a damage report.
bool damagedWithin(Display* d, int damageEvent, std::chrono::milliseconds limit) {
  if (XPending(d) == 0) {
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(limit.count()));
  }
  bool damaged = false;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == damageEvent + XDamageNotify) damaged = true;
  }
  return damaged;
}

// A field in kB of /proc/PID/<file> ("VmRSS:" of status, "Pss:" of smaps_rollup).
long procKb(pid_t pid, const char* file, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return 0;
}
long rssKb(pid_t pid) {
  return procKb(pid, "status", "VmRSS:");
}
// Proportional share: libraries mapped by several of the processes count once overall.
long pssKb(pid_t pid) {
  return procKb(pid, "smaps_rollup", "Pss:");
}

// The process and all its descendants.
std::set<pid_t> processTree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2) {
      children[ppid].push_back(std::stoi(name));
    }
  }
  std::set<pid_t> tree{root};
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      if (tree.insert(c).second) todo.push_back(c);
    }
  }
  return tree;
}

struct Memory {
  long backendRss = 0, backendPss = 0, totalRss = 0, totalPss = 0;
};

Memory measure(pid_t launcher) {
  Memory m;
  m.backendRss = rssKb(launcher);
  m.backendPss = pssKb(launcher);
  for (pid_t p : processTree(launcher)) {
    m.totalRss += rssKb(p);
    m.totalPss += pssKb(p);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  long soakSeconds = 0;
  if (argc == 4 && std::strcmp(argv[1], "--idle-soak") == 0) {
    soakSeconds = std::atol(argv[2]);
    argv += 2;
    argc -= 2;
  }
  if (argc != 2 || soakSeconds < 0) {
    std::fprintf(stderr, "usage: velmor-bench-window [--idle-soak SECONDS] LAUNCHER\n");
    return 2;
  }
  XSetErrorHandler(&ignoreErrors);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }

  const auto start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(argv[1], argv[1], static_cast<char*>(nullptr));
    ::_exit(127);
  }

  // The window is looked for every 5 ms; once it is there, its picture is read when the
  // server reports drawing in it (and every 50 ms besides). Reading the whole picture every
  // few milliseconds would take a core from the start being measured.
  int damageEvent = 0, damageError = 0;
  const bool damageReports = XDamageQueryExtension(d, &damageEvent, &damageError);
  Window window = 0;
  Damage damage = 0;
  double firstPaint = -1;
  auto lastLook = Clock::now();
  while (Clock::now() - start < 60s) {
    if (window == 0) {
      window = findByTitle(d, DefaultRootWindow(d), "velmorlauncher");
      if (window == 0) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (damageReports) damage = XDamageCreate(d, window, XDamageReportNonEmpty);
    } else {
      const bool damaged = damage != 0 && damagedWithin(d, damageEvent, 50ms);
      if (!damaged && Clock::now() - lastLook < 50ms) continue;
    }
    if (damage != 0) XDamageSubtract(d, damage, None, None);
    lastLook = Clock::now();
    if (painted(d, window)) {
      firstPaint = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
  }
  if (damage != 0) XDamageDestroy(d, damage);
  if (firstPaint < 0) {
    std::fprintf(stderr, "the window never painted\n");
    ::kill(pid, SIGKILL);
    return 1;
  }

  std::this_thread::sleep_until(start + 10s);
  const Memory idle = measure(pid);
  const long backend = idle.backendRss;
  const long total = idle.totalRss;
  Memory soaked = idle;
  const bool soaking = soakSeconds > 0;
  for (long minute = 1; soakSeconds > 0; ++minute) {
    const long step = std::min(soakSeconds, 60L);
    std::this_thread::sleep_for(std::chrono::seconds(step));
    soakSeconds -= step;
    soaked = measure(pid);
    // RSS beside PSS: other programs mapping the same libraries move the PSS, not the RSS.
    std::fprintf(stderr,
                 "window idle soak: minute %ld, total PSS %.1f MB, total RSS %.1f MB, launcher "
                 "RSS %.1f MB\n",
                 minute, soaked.totalPss / 1024.0, soaked.totalRss / 1024.0,
                 soaked.backendRss / 1024.0);
  }

  // Close as the window's close button does and expect a clean end.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
  int status = 0;
  ::waitpid(pid, &status, 0);

  std::printf("RESULT start_to_first_paint %.3f s\n", firstPaint);
  std::printf("RESULT backend_rss_idle %.1f MB\n", backend / 1024.0);
  std::printf("RESULT total_rss_idle %.1f MB\n", total / 1024.0);
  std::printf("RESULT total_pss_idle %.1f MB\n", idle.totalPss / 1024.0);
  if (soaking) {
    std::printf("RESULT idle_pss_growth_mb %.1f MB\n", (soaked.totalPss - idle.totalPss) / 1024.0);
  }
  std::fflush(stdout);
  std::fprintf(stderr,
               "window: first paint %.3f s (target 0.8 s, ratio %.2f), backend %.1f MB (target "
               "80, ratio %.2f), total %.1f MB (target 250, ratio %.2f); proportional set "
               "size: backend %.1f MB, total %.1f MB (target 170, ratio %.2f); exit %s\n",
               firstPaint, firstPaint / 0.8, backend / 1024.0, backend / 1024.0 / 80,
               total / 1024.0, total / 1024.0 / 250, idle.backendPss / 1024.0,
               idle.totalPss / 1024.0, idle.totalPss / 1024.0 / 170,
               WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "0" : "failed");
  XCloseDisplay(d);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
