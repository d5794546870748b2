// The backend bound to the page: one object per subject, each in its own folder, owned
// here and built in the order they depend on each other. App itself keeps only start-up and
// the few operations that belong to no subject.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "backend/accounts/accounts.h"
#include "backend/accounts/keys.h"
#include "backend/core/ports.h"
#include "backend/core/shell_relay.h"
#include "backend/java/java.h"
#include "backend/maintenance/connection_check.h"
#include "backend/maintenance/maintenance.h"
#include "backend/mods/packs.h"
#include "backend/mods/server_mods.h"
#include "backend/mods/user_mods.h"
#include "backend/play/launcher.h"
#include "backend/settings/mode_profiles.h"
#include "backend/settings/profiles.h"
#include "backend/settings/settings.h"
#include "backend/update/updater.h"
#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/env/env.h"

namespace velmor::backend {

class App {
 public:
  App(base::Deployment deployment, env::Folders folders);
  // The folders under the data directory `dataDir`.
  App(base::Deployment deployment, const std::filesystem::path& dataDir);

  // Shell start-up callback: keeps the context and, when the updater's timing says so,
  // starts its two start-up chores (the removal of an earlier update's ".old" executable,
  // and the update check after a delay).
  void startup(ShellContext ctx);

  // --- bound: start-up (app.cpp)
  std::string Greet(const std::string& name);
  void CloseApp();

  // --- bound: events (events.cpp)
  void SendStatus(const std::string& message, const std::string& type);
  void SendToast(const std::string& message, const std::string& type);
  void SendModal(const std::string& type, const std::string& title, const std::string& message);

  // --- bound: the community addresses the page links to (page_addresses.cpp)
  base::Json GetPageAddresses();

  // --- internal
  const std::filesystem::path& dataDir() const { return folders_.root; }
  ShellContext context() const;
  // The account object created beside App (see Accounts).
  Auth* auth() const { return accounts_.auth(); }
  void setAuth(Auth* auth) { accounts_.setAuth(auth); }

  // --- the subjects
  KeyStore& keys() { return keys_; }
  Accounts& accounts() { return accounts_; }
  JavaRuntime& java() { return java_; }
  SettingsStore& settings() { return settings_; }
  UserMods& userMods() { return userMods_; }
  Packs& packs() { return packs_; }
  ServerMods& serverMods() { return serverMods_; }
  Profiles& profiles() { return profiles_; }
  ModeProfiles& modeProfiles() { return modeProfiles_; }
  Maintenance& maintenance() { return maintenance_; }
  ConnectionCheck& connectionCheck() { return connectionCheck_; }
  Updater& updater() { return updater_; }
  Launcher& launcher() { return launcher_; }

 private:
  base::Deployment deployment_;
  env::Folders folders_;
  ShellRelay relay_;
  KeyStore keys_;
  Accounts accounts_;
  JavaRuntime java_;
  SettingsStore settings_;
  UserMods userMods_;
  // Asks the launcher's game session, which is built later, only when a pack changes.
  Packs packs_;
  ServerMods serverMods_;
  Profiles profiles_;
  ModeProfiles modeProfiles_;
  Maintenance maintenance_;
  ConnectionCheck connectionCheck_;

  // Destroyed before the game session; its tasks use the relay above.
  Updater updater_;
  // Keep last: destroyed first, it joins the game tasks, which use the members above.
  Launcher launcher_;
};

// The data directory for `name`: on macOS "~/Library/Application Support/<name>", on
// Linux the XDG data folder ($XDG_DATA_HOME or "~/.local/share") joined with <name>.
// Empty when the home directory is unknown.
std::filesystem::path getAppDataDir(const std::string& name);

// Computes the data directory, points the installer at it, opens the log and creates App.
// Fails only when the data directory cannot be determined.
base::Result<std::unique_ptr<App>> NewApp(base::Deployment deployment);

}  // namespace velmor::backend
