// velmor-devshell: the launcher's backend behind the loopback HTTP bridge.
//   velmor-devshell [--port N] [--deployment FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "backend/accounts/auth.h"
#include "backend/app.h"
#include "base/deployment.h"
#include "base/log.h"
#include "bridge/bindings.h"
#include "internal/env/env.h"
#include "shell/data_folder_lock.h"
#include "shell/http/http_shell.h"

namespace {

// Returns the exit code so callers can return it directly: 2 for a bad command line, while startup
// failures in main give 1.
int usage(const char* message) {
  std::fprintf(stderr, "%s\nusage: velmor-devshell [--port N] [--deployment FILE]\n", message);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmor;
  env::initDefaultDirs();

  // With 0, bind() takes any free port, and pageUrl() reports the one chosen.
  int port = 0;
  base::Deployment deployment = base::Deployment::fromBuild();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Must come before the branches, which read argv[++i] unchecked: for a lone --port, i is 1 and
    // argc 2, so 1 + 1 >= 2 stops here.
    if ((arg == "--port" || arg == "--deployment") && i + 1 >= argc) {
      return usage(("missing value after " + arg).c_str());
    }
    if (arg == "--port") {
      char* end = nullptr;
      long value = std::strtol(argv[++i], &end, 10);
      // The whole text must be a number: "80x" leaves end at the x. The range is tested on the
      // long, before the narrowing cast.
      if (end == nullptr || *end != '\0' || value < 0 || value > 65535) {
        return usage("--port needs a number from 0 to 65535");
      }
      port = static_cast<int>(value);
    } else if (arg == "--deployment") {
      auto loaded = base::loadDeploymentFile(argv[++i]);
      if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().message().c_str());
        return 1;
      }
      deployment = std::move(*loaded);
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }

  // The dev shell has no window to show: a second one on the same data folder just ends.
  const std::filesystem::path dataDir = backend::getAppDataDir(".velmorlauncher");
  if (dataDir.empty()) {
    std::fprintf(stderr, "cannot determine app data directory\n");
    return 1;
  }
  auto claim = shell::claimDataFolder(dataDir);
  if (!claim) {
    std::fprintf(stderr, "Error: %s\n", claim.error().message().c_str());
    return 1;
  }
  // A claim without an error may still not be held, when the folder is already in use.
  if (!claim->held()) {
    std::fprintf(stderr, "Error: %s; quit it first\n",
                 shell::alreadyInUseText(*claim, dataDir).c_str());
    return 1;
  }

  // Binding comes before the backend is created, so a taken port ends the process early.
  // Connections arriving before run() wait in the listen backlog.
  shell::HttpShell shell;
  if (base::Status st = shell.bind(port); !st) {
    std::fprintf(stderr, "Error: %s\n", st.error().message().c_str());
    return 1;
  }
  std::printf("velmor-devshell listening on %s\n", shell.pageUrl().c_str());
  // run() blocks and piped stdout is buffered, so without the flush a reading process would not
  // see the address.
  std::fflush(stdout);

  auto app = backend::NewApp(deployment);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message().c_str());
    return 1;
  }
  backend::Auth auth(deployment);
  (*app)->setAuth(&auth);

  bridge::Registry registry;
  // Bound before run(), whose connection threads call into this registry by reference.
  bridge::bindAll(registry, **app, auth);
  (*app)->startup(shell.context());

  // Blocks until the server stops; a stop through quit() counts as success.
  if (base::Status st = shell.run(registry); !st) {
    std::fprintf(stderr, "Error: %s\n", st.error().message().c_str());
  }
  return 0;
}
