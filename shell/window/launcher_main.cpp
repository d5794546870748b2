// velmorlauncher: the launcher in its desktop window.
#include <cstdio>
#include <cstdlib>

#include "backend/accounts/auth.h"
#include "backend/app.h"
#include "backend/maintenance/maintenance.h"
#include "base/deployment.h"
#include "base/log.h"
#include "bridge/bindings.h"
#include "internal/env/env.h"
#include "shell/window/window_shell.h"

int main() {
  using namespace velmor;
  env::initDefaultDirs();
  const base::Deployment deployment = base::Deployment::fromBuild();

  auto app = backend::NewApp(deployment);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message().c_str());
    return 1;
  }
  backend::Auth auth(deployment);
  (*app)->setAuth(&auth);

  bridge::Registry registry;
  bridge::bindAll(registry, **app, auth);

  shell::WindowOptions options;
  options.webViewDataDir = backend::prepareWebViewDataDir((*app)->dataDir());
  options.zoomFile = (*app)->dataDir() / "window_zoom.json";
#if VELMOR_WINDOW_DEVTOOLS
  options.developerTools = true;
#endif
#if VELMOR_WINDOW_TEST_HOOKS
  if (const char* dir = std::getenv("VELMOR_TEST_PAGE_DIR"); dir != nullptr && *dir != '\0') {
    options.pageDirOverride = dir;
  }
  if (const char* url = std::getenv("VELMOR_TEST_START_URL"); url != nullptr && *url != '\0') {
    options.startUrlOverride = url;
  }
#endif

  auto window = shell::createWindowShell(std::move(options));
  backend::App& appRef = **app;
  if (base::Status st =
          window->run(registry, [&appRef](backend::ShellContext ctx) { appRef.startup(ctx); });
      !st) {
    std::fprintf(stderr, "Error: %s\n", st.error().message().c_str());
  }
  if (int running = window->callsInFlight(); running > 0) {
    // A call may block for minutes (a launch); the window is gone and nothing is saved at
    // shutdown, so the process ends without waiting for it.
    VLOG("Quitting with", running, "call(s) still running");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
