// velmorlauncher: the launcher in its desktop window.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backend/accounts/auth.h"
#include "backend/app.h"
#include "backend/maintenance/maintenance.h"
#include "base/deployment.h"
#include "base/log.h"
#include "base/single_instance.h"
#include "bridge/bindings.h"
#include "internal/env/env.h"
#include "shell/data_folder_lock.h"
#include "shell/window/window_shell.h"

// The order of the locals matters: the claim on the data folder comes first and the window last,
// so on a normal return the window is destroyed before the app, auth and registry it works with,
// and the claim goes at the very end.
int main() {
  using namespace velmor;
  env::initDefaultDirs();
  const base::Deployment deployment = base::Deployment::fromBuild();

  // Before anything else touches the data folder: a second launcher on it only asks the
  // running one to show itself.
  const std::filesystem::path dataDir = backend::getAppDataDir(".velmorlauncher");
  if (dataDir.empty()) {
    std::fprintf(stderr, "cannot determine app data directory\n");
    return 1;
  }
  auto claim = shell::claimOrAskToShow(dataDir);
  if (!claim) {
    std::fprintf(stderr, "Error: %s\n", claim.error().message().c_str());
    return 1;
  }
  // Another launcher holds the folder. This counts as success, with exit code 0, because the user
  // still ends up with a window.
  if (!claim->held()) {
    std::printf("%s; its window was brought to the front\n",
                shell::alreadyInUseText(*claim, dataDir).c_str());
    return 0;
  }
  // Only a reference: claim stays the owner and keeps the folder held until main returns.
  base::SingleInstance& instance = *claim;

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
  // An unset and an empty variable are treated alike, and both leave the option at its default.
  if (const char* dir = std::getenv("VELMOR_TEST_PAGE_DIR"); dir != nullptr && *dir != '\0') {
    options.pageDirOverride = dir;
  }
  if (const char* url = std::getenv("VELMOR_TEST_START_URL"); url != nullptr && *url != '\0') {
    options.startUrlOverride = url;
  }
#endif

  auto window = shell::createWindowShell(std::move(options));
  shell::WindowShell* windowRef = window.get();
  // Captures a plain pointer, so it may only be called while window exists; stopListening() below
  // ends that period before main destroys the window.
  auto onAsked = [windowRef] {
    if (!windowRef->bringToFront()) {
      VLOG(
          "Another start on this data folder asked for the window while it closes; it starts "
          "once this launcher has ended");
      return false;
    }
    VLOG("Another start on this data folder asked for the window; bringing it to the front");
    return true;
  };
  // A failure here is logged and not fatal, since the claim already keeps other launchers off the
  // folder.
  if (base::Status st = instance.listen(dataDir / shell::kSocketFileName, onAsked); !st) {
    VLOG(
        "Later starts cannot ask this launcher to show its window; the lock alone keeps them "
        "out:",
        st.error().message());
  }
  backend::App& appRef = **app;
  if (base::Status st =
          window->run(registry, [&appRef](backend::ShellContext ctx) { appRef.startup(ctx); });
      !st) {
    std::fprintf(stderr, "Error: %s\n", st.error().message().c_str());
  }
  instance.stopListening();  // the window goes away with main
  // Calls still running sit on detached threads that use registry, and through it the app and
  // auth, all locals of main. Returning would destroy them under those threads.
  if (int running = window->callsInFlight(); running > 0) {
    // A call may block for minutes (a launch); the window is gone and nothing is saved at
    // shutdown, so the process ends without waiting for it.
    VLOG("Quitting with", running, "call(s) still running");
    // _Exit runs no destructors and need not flush the C streams, so buffered output has to be
    // written out first.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
