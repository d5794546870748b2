// The play button and the game it starts: the launch pipeline, the one game session, the
// tasks that watch a started game and the explanation of a crash.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/core/ports.h"
#include "backend/play/crash_analysis.h"
#include "backend/play/game_session.h"
#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/env/env.h"
#include "pkg/launcher/process_command.h"

namespace velmor::backend {

class JavaRuntime;
class KeyStore;
class ServerMods;
class SettingsStore;
class UserMods;

// What a launch works with besides the game session.
struct LaunchCollaborators {
  SettingsStore& settings;
  JavaRuntime& java;
  ServerMods& serverMods;
  UserMods& userMods;
  KeyStore& keys;
};

class Launcher {
 public:
  Launcher(base::Deployment deployment, env::Folders folders, EventSink& events, ShellPort& shell,
           LaunchCollaborators collaborators);

  // Bound. Claims the game session, prepares Java, mods, settings and the installer, and
  // starts the game; returns once it is started (verification and supervision go on) or
  // the launch has failed. Every step is shown through "status" and "modal" events.
  void LaunchMc(const std::string& playerName, const std::vector<std::string>& extraGameArgs,
                const std::string& authToken, const std::string& playId);
  // Bound. The same launch with every own mod switched off; the switches are restored after.
  void LaunchMcSafeMode(const std::string& playerName, const std::string& authToken,
                        const std::string& playId);

  // Bound. Runs what a launch runs before the game starts (the Java check, the server mods
  // sync, the installer's check of every file), fetching what is missing or wrong, and no
  // game. Shown as a launch is ("loading" modals with "percent"), ended by a "success" or
  // "error" modal. Answers {"success", "message", "checked", "repaired", "bytes"}; refused
  // ({"success": false, "message"}) while a launch, a game or another repair runs.
  base::Json RepairInstallation();
  // Bound. Ends the running repair, its downloads under way included: {"success": true,
  // "running"}, "running" true when a repair was running or its call had arrived. A stop that
  // finds no repair is kept for the repair call that arrives within two seconds (the page sends
  // the stop before the call of its repair may have arrived).
  base::Json StopRepair();

  // Bound: sets the state and announces it ("modal", "status", "game-started",
  // "game-exited", "game-crashed"); Idle announces nothing. A value that is not a
  // GameState is refused and changes nothing, and so is any value while a launch or a repair
  // holds the session.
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
  // Explains an abnormal end: `waitError` is what waiting for the game reported ("exit
  // status 1", "signal: killed", ...), or nothing. Exit code 1 with a crash report that
  // mentions Java also marks the runtime for a fresh download.
  CrashAnalysis analyzeGameCrash(const std::optional<base::Error>& waitError);
  // "crash-suspects": the mods the crash's evidence points at (sent after "game-crashed",
  // before the crash's "error" modal), an empty list when nothing points anywhere.
  // `crashReport`: the recent crash report's text, when the caller has read it already.
  void sendCrashSuspects(const std::optional<std::string>& crashReport = std::nullopt);

  // The record, its lock and the game tasks (tests shorten the timing and wait for the
  // tasks through it).
  GameSession& gameSession() { return gameSession_; }

 private:
  base::Deployment deployment_;
  env::Folders folders_;
  EventSink& events_;
  ShellPort& shell_;
  LaunchCollaborators with_;
  // A launch's steps once the session is claimed: true when the game was handed over.
  bool launchSteps(const std::string& playerName, const std::vector<std::string>& extraGameArgs,
                   const std::string& authToken, const std::string& playId);
  // Runs `launch` under a claim already taken, and gives the claim back on every way out; an
  // exception ends it as a failed start.
  void runClaimed(const std::function<bool()>& launch);
  void refuseLaunch(ClaimRefusal refusal);

  // The repair under way (its stop) and the calls of repairs that have arrived, for StopRepair;
  // a stop that found no repair.
  std::mutex repairMutex_;
  std::function<void()> stopRepair_;
  int repairsStarting_ = 0;
  std::optional<std::chrono::steady_clock::time_point> earlyStop_;
  // Keep last: destroyed first, it joins the game tasks, which use the members above.
  GameSession gameSession_;
};

}  // namespace velmor::backend
