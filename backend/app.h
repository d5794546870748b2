// The backend object bound to the page. Each group of operations lives in its own file;
// this header only declares them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/accounts/accounts.h"
#include "backend/accounts/keys.h"
#include "backend/core/ports.h"
#include "backend/core/shell_relay.h"
#include "backend/java/java.h"
#include "backend/maintenance/maintenance.h"
#include "backend/mods/server_mods.h"
#include "backend/mods/user_mods.h"
#include "backend/play/game_session.h"
#include "backend/settings/profiles.h"
#include "backend/settings/settings.h"
#include "backend/update/updater.h"
#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/env/env.h"
#include "pkg/launcher/process_command.h"

namespace velmor::backend {

// The records of the operations belong to the files of their subjects, which implement
// the operations on top of this header; naming them here keeps the arrows pointing down.
struct CrashAnalysis;

class App {
 public:
  App(base::Deployment deployment, env::Folders folders);
  // The folders under the data directory `dataDir`.
  App(base::Deployment deployment, const std::filesystem::path& dataDir);

  // Shell start-up callback: keeps the context and, when the updater's timing says so,
  // starts its two start-up chores (the removal of an earlier update's ".old" executable,
  // and the update check after a delay).
  void startup(ShellContext ctx);

  // --- subjects
  Updater& updater() { return updater_; }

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
  void emit(const std::string& name, const base::Json& payload);
  const std::filesystem::path& dataDir() const { return folders_.root; }
  const env::Folders& folders() const { return folders_; }
  const base::Deployment& deployment() const { return deployment_; }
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
  ServerMods& serverMods() { return serverMods_; }
  Profiles& profiles() { return profiles_; }
  Maintenance& maintenance() { return maintenance_; }

  // --- launch pipeline (launch.cpp)
  // Bound. Claims the game session, prepares Java, mods, settings and the installer, and
  // starts the game; returns once it is started (verification and supervision go on) or
  // the launch has failed. Every step is shown through "status" and "modal" events.
  void LaunchMc(const std::string& playerName, const std::vector<std::string>& extraGameArgs,
                const std::string& authToken, const std::string& playId);
  // Bound. The same launch with every own mod switched off; the switches are restored after.
  void LaunchMcSafeMode(const std::string& playerName, const std::string& authToken,
                        const std::string& playId);

  // --- crash analysis (crash_analysis.cpp)
  // Explains an abnormal end: `waitError` is what waiting for the game reported ("exit
  // status 1", "signal: killed", ...), or nothing. Exit code 1 with a crash report that
  // mentions Java also marks the runtime for a fresh download.
  CrashAnalysis analyzeGameCrash(const std::optional<base::Error>& waitError);

  // --- game session (game_watch.cpp)
  // Bound: sets the state and announces it ("modal", "status", "game-started",
  // "game-exited", "game-crashed"); Idle announces nothing. A value that is not a
  // GameState is refused and changes nothing.
  base::Status SetGameState(GameState state);
  // SetGameState for the launcher's own, always valid, transitions.
  void changeGameState(GameState state);
  GameState GetGameState();
  // The ProcessStarter for the installer's Launch: starts the command with its output
  // read into the log ("[GAME] ", "[GAME ERROR] ") and records it as the current game.
  // Never logs the command line.
  base::Status myRunner(const launcher::ProcessCommand& command);
  // After a successful start: waits the verification delay, checks that the game is
  // alive and announces Running (then supervises it to its end) or Crashed. `afterCheck`
  // runs right after the liveness check (also when the launcher shuts down first). When
  // the task cannot start, the launch ends as a failed start (state Idle, error shown)
  // and the error is returned.
  base::Status startGameVerification(std::function<void()> afterCheck = {});
  // With close-on-start on: after its delay, quits the shell if the game is Running.
  void startCloseOnStart();
  // Waits for the process's end and announces Exited, or Crashed with the analysis.
  void monitorGameProcess(const std::shared_ptr<GameProcess>& process);
  // The record, its lock and the game tasks (tests shorten the timing and wait for the
  // tasks through it).
  GameSession& gameSession() { return gameSession_; }

 private:
  base::Deployment deployment_;
  env::Folders folders_;
  ShellRelay relay_;
  KeyStore keys_;
  Accounts accounts_;
  JavaRuntime java_;
  SettingsStore settings_;
  UserMods userMods_;
  ServerMods serverMods_;
  Profiles profiles_;
  Maintenance maintenance_;

  // Destroyed before the game session; its tasks use the relay above.
  Updater updater_;

  // Keep last: destroyed first, it joins the game tasks, which use the members above.
  GameSession gameSession_;
};

// The data directory for `name`: on macOS "~/Library/Application Support/<name>", on
// Linux the XDG data folder ($XDG_DATA_HOME or "~/.local/share") joined with <name>.
// Empty when the home directory is unknown.
std::filesystem::path getAppDataDir(const std::string& name);

// Computes the data directory, points the installer at it, opens the log and creates App.
// Fails only when the data directory cannot be determined.
base::Result<std::unique_ptr<App>> NewApp(base::Deployment deployment);

}  // namespace velmor::backend
