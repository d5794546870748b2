// velmor-sandbox: the launcher's outside world on one loopback port.
//   velmor-sandbox [--port N] [--latency-ms N] [--deployment-out FILE]
//                  [--offer-update VERSION] [--game-seconds N] [--game-exit CODE]
//                  [--publisher-fixture DIR]
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "tools/sandbox/server.h"

namespace {

constexpr const char* kUsage =
    "usage: velmor-sandbox [--port N] [--latency-ms N] [--deployment-out FILE]\n"
    "                      [--offer-update VERSION] [--game-seconds N] [--game-exit CODE]\n"
    "                      [--publisher-fixture DIR]\n"
    "  --port N                port on 127.0.0.1 (default 9425, 0: any free port)\n"
    "  --latency-ms N          delay added to every reply (default 0)\n"
    "  --deployment-out FILE   write the deployment JSON for velmor-devshell --deployment\n"
    "  --offer-update VERSION  version offered by /site/cdn/version.json (default 1.1.96)\n"
    "  --game-seconds N        how long the stand-in game runs (default 10)\n"
    "  --game-exit CODE        the stand-in game's exit code, 0-255 (default 0)\n"
    "  --publisher-fixture DIR also serve a benchmark fixture's assets and libraries\n";

int usage(const std::string& message) {
  std::fprintf(stderr, "%s\n%s", message.c_str(), kUsage);
  // Bad arguments exit with 2, failures to start or serve with 1.
  return 2;
}

// Writes out only on success. strtol leaves end at text when there are no digits and short of the
// terminator for input like 80x; overflow shows only in errno, which strtol never clears itself,
// hence the reset before the call.
bool parseNumber(const char* text, long low, long high, int& out) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

// Versions become file names and JSON text: digits, letters, dots and dashes only.
bool plainVersion(const std::string& v) {
  // Refusing a leading dot rules out names such as .. and hidden files; a leading dash could be
  // taken for an option.
  if (v.empty() || v.size() > 32 || v.front() == '.' || v.front() == '-') return false;
  for (char c : v) {
    // isalnum is undefined for negative values, which a plain char may hold.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmor;
  sandbox::ServerOptions options;
  std::string deploymentOut;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Tested before the value check because help is the one option that takes no value.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // From here on each option consumes the next argument, whatever it looks like, so an unknown
    // option in last place is reported as missing its value.
    if (i + 1 >= argc) return usage("missing value after " + arg);
    const char* value = argv[++i];
    if (arg == "--port") {
      if (!parseNumber(value, 0, 65535, options.port)) return usage("--port needs 0 to 65535");
    } else if (arg == "--latency-ms") {
      if (!parseNumber(value, 0, 600000, options.latencyMs)) {
        return usage("--latency-ms needs 0 to 600000");
      }
    } else if (arg == "--deployment-out") {
      deploymentOut = value;
    } else if (arg == "--offer-update") {
      options.content.offerVersion = value;
      if (!plainVersion(options.content.offerVersion)) {
        return usage("--offer-update needs a version such as 1.2.0");
      }
    } else if (arg == "--game-seconds") {
      if (!parseNumber(value, 0, 86400, options.content.gameSeconds)) {
        return usage("--game-seconds needs 0 to 86400");
      }
    } else if (arg == "--game-exit") {
      if (!parseNumber(value, 0, 255, options.content.gameExit)) {
        return usage("--game-exit needs 0 to 255");
      }
    } else if (arg == "--publisher-fixture") {
      options.content.publisherFixture = value;
    } else {
      return usage("unknown option " + arg);
    }
  }

  // Termination signals are taken by one waiting thread, which stops the server; the
  // serving threads inherit the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Must come before any thread is started: a thread without this mask could receive the signal
  // and the default action would end the process without a clean stop.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that hangs up in mid-reply then causes a failed write instead of killing the process.
  signal(SIGPIPE, SIG_IGN);

  auto server = sandbox::SandboxServer::create(options);
  if (!server) {
    std::fprintf(stderr, "Error: %s\n", server.error().message().c_str());
    return 1;
  }
  // Done before the listening line is printed, so a script that waits for that line finds the file
  // complete.
  if (!deploymentOut.empty()) {
    base::Json deployment = (*server)->content().deployment().toJson();
    if (base::Status st = base::writeFile(deploymentOut, base::toJsonText(deployment, 2) + "\n");
        !st) {
      std::fprintf(stderr, "Error: %s\n", st.error().message().c_str());
      return 1;
    }
  }
  std::printf("velmor-sandbox listening on %s\n", (*server)->baseUrl().c_str());
  // Output to a pipe is buffered in full, so without the flush a waiting parent would not see the
  // line while the server runs.
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::thread stopper([&] {
    int received = 0;
    // Blocked signals stay pending, so one sent before this thread got here is still taken.
    sigwait(&signals, &received);
    // A signal that arrives before serving starts must still end it.
    while (!done.load()) {
      (*server)->stop();
      // A single stop could come before run has begun listening and be lost, so it is repeated
      // every 50 ms until run has returned.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  bool served = (*server)->run();
  // Set before the signal below, so a stopper woken only by that signal skips its loop.
  done = true;
  // If run returned by itself, the stopper is still in sigwait and the join would hang; this wakes
  // it. If a real signal came first, the extra one just stays pending, as SIGTERM is blocked.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  if (!served) {
    std::fprintf(stderr, "Error: serving on %s failed\n", (*server)->baseUrl().c_str());
    return 1;
  }
  return 0;
}
