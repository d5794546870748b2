#include "backend/app.h"

#include <cstdlib>

#include "backend/play/game_session.h"
#include "backend/play/jvm_arg_file.h"
#include "base/log.h"
#include "base/os.h"
#include "internal/env/env.h"

namespace velmor::backend {

App::App(base::Deployment deployment, env::Folders folders)
    : deployment_(std::move(deployment)),
      folders_(std::move(folders)),
      keys_(folders_),
      accounts_(deployment_, folders_, relay_),
      java_(deployment_, folders_, relay_),
      settings_(folders_.root),
      userMods_(folders_, relay_),
      packs_(folders_,
             [this] {
               const GameState state = launcher_.gameSession().state();
               return state == GameState::Launching || state == GameState::Running;
             }),
      serverMods_(deployment_, relay_, userMods_),
      profiles_(folders_.root, settings_, userMods_),
      modeProfiles_(folders_.root),
      maintenance_(folders_, relay_, settings_, userMods_),
      connectionCheck_(deployment_, folders_),
      updater_(deployment_, folders_, relay_, relay_),
      launcher_(deployment_, folders_, relay_, relay_,
                {settings_, java_, serverMods_, userMods_, keys_}) {
  // A repair and a change of what it reads exclude each other.
  auto hold = [this] { return launcher_.gameSession().holdAgainstRepair(); };
  java_.holdAgainstRepairsWith(hold);
  profiles_.holdAgainstRepairsWith(hold);
  userMods_.setPacks(&packs_);
}

App::App(base::Deployment deployment, const std::filesystem::path& dataDir)
    : App(std::move(deployment), env::foldersUnder(dataDir)) {}

void App::startup(ShellContext context) {
  relay_.attach(context);
  // A launcher that ended inside a launch's verification window left the game's
  // credential behind in an argument file.
  if (int removed = removeLeftoverJvmArgFiles(folders_.root / kLaunchSecretsDirName); removed > 0) {
    VLOGF("Removed {} leftover JVM argument file(s)", removed);
  }
  if (updater_.startupTiming().runChores) updater_.startUpdateChores();
}

ShellContext App::context() const {
  return relay_.context();
}

std::string App::Greet(const std::string& name) {
  return fmt::format("Hello {}, It's show time!", name);
}

void App::CloseApp() {
  relay_.quit();
}

std::filesystem::path getAppDataDir(const std::string& name) {
  return base::appDataDir(name);
}

base::Result<std::unique_ptr<App>> NewApp(base::Deployment deployment) {
  auto dataDir = getAppDataDir(".velmorlauncher");
  if (dataDir.empty()) return base::Error("cannot determine app data directory");
  // The installer reads its own folders; the backend is handed the same ones as a value.
  (void)env::SetDirs(dataDir);  // a root that cannot be made fails later, where it is used
  base::initLogger(dataDir);
  auto app = std::make_unique<App>(std::move(deployment), env::foldersUnder(dataDir));
  app->keys().loadPersistedKeys();
  StartupTiming timing;
  timing.runChores = true;
  app->updater().setStartupTiming(timing);
  return app;
}

}  // namespace velmor::backend
