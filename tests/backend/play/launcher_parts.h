// A Launcher with the subjects it works with and nothing else of App: what the game-session,
// crash and launch tests build.
#pragma once

#include <filesystem>

#include "backend/accounts/keys.h"
#include "backend/core/ports.h"
#include "backend/java/java.h"
#include "backend/mods/server_mods.h"
#include "backend/mods/user_mods.h"
#include "backend/play/launcher.h"
#include "backend/settings/settings.h"
#include "internal/env/env.h"

namespace velmor::testing {

struct LauncherParts {
  LauncherParts(const base::Deployment& deployment, const std::filesystem::path& dataDir,
                backend::EventSink& sink, backend::ShellPort& shell,
                backend::JavaDiskNeeds javaNeeds = backend::kJavaDiskNeeds)
      : folders(env::foldersUnder(dataDir)),
        keys(folders),
        java(deployment, folders, sink, javaNeeds),
        settings(folders.root),
        userMods(folders, shell),
        serverMods(deployment, sink, userMods),
        launcher(deployment, folders, sink, shell, {settings, java, serverMods, userMods, keys}) {
    java.holdAgainstRepairsWith([this] { return launcher.gameSession().holdAgainstRepair(); });
  }

  env::Folders folders;
  backend::KeyStore keys;
  backend::JavaRuntime java;
  backend::SettingsStore settings;
  backend::UserMods userMods;
  backend::ServerMods serverMods;
  // Last: destroyed first, it joins the game tasks, which use everything above.
  backend::Launcher launcher;
};

}  // namespace velmor::testing
