#include "backend/app.h"

#include <cstdlib>

#include "base/log.h"
#include "base/os.h"
#include "internal/env/env.h"

namespace velmor::backend {

App::App(base::Deployment deployment, std::filesystem::path dataDir)
    : deployment_(std::move(deployment)), dataDir_(std::move(dataDir)) {}

void App::startup(ShellContext context) {
  {
    std::lock_guard lock(ctxMutex_);
    ctx = context;
  }
  if (startupTiming_.runChores) startUpdateChores();
}

ShellContext App::context() const {
  std::lock_guard lock(ctxMutex_);
  return ctx;
}

std::string App::Greet(const std::string& name) {
  return fmt::format("Hello {}, It's show time!", name);
}

void App::CloseApp() {
  if (ShellPort* shell = context().shell; shell != nullptr) shell->quit();
}

std::filesystem::path getAppDataDir(const std::string& name) {
  return base::appDataDir(name);
}

base::Result<std::unique_ptr<App>> NewApp(base::Deployment deployment) {
  auto dataDir = getAppDataDir(".velmorlauncher");
  if (dataDir.empty()) return base::Error("cannot determine app data directory");
  (void)env::SetDirs(dataDir);  // a root that cannot be made fails later, where it is used
  base::initLogger(dataDir);
  auto app = std::make_unique<App>(std::move(deployment), dataDir);
  app->loadPersistedKeys();
  StartupTiming timing;
  timing.runChores = true;
  app->setStartupTiming(timing);
  return app;
}

}  // namespace velmor::backend
