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

#include "backend/core/ports.h"
#include "backend/core/shell_relay.h"
#include "backend/play/game_session.h"
#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task_group.h"
#include "internal/env/env.h"
#include "pkg/launcher/process_command.h"

namespace velmor::backend {

// The records of the operations belong to the files of their subjects, which implement
// the operations on top of this header; naming them here keeps the arrows pointing down.
class Auth;
struct CrashAnalysis;
struct ExtendedSettings;
struct Settings;
struct StaffKeys;
struct UpdateManifest;
struct UserMod;

// The start-up chores. NewApp turns them on; an App made directly (as in tests) only
// keeps the context at start-up unless asked to run them. Tests shorten the delays.
struct StartupTiming {
  bool runChores = false;
  std::chrono::milliseconds updateCheckDelay{2000};    // start → background update check
  std::chrono::milliseconds oldExecutableRetry{1000};  // between removal attempts
};

class App {
 public:
  App(base::Deployment deployment, env::Folders folders);
  // The folders under the data directory `dataDir`.
  App(base::Deployment deployment, const std::filesystem::path& dataDir);

  // Shell start-up callback: keeps the context and starts the two start-up chores (the
  // removal of an earlier update's ".old" executable, and the update check after a delay).
  void startup(ShellContext ctx);
  void setStartupTiming(const StartupTiming& timing) { startupTiming_ = timing; }
  // The background tasks of start-up and of the update download.
  base::TaskGroup& updateTasks() { return updateTasks_; }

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
  Auth* auth() const { return a; }
  void setAuth(Auth* auth) { a = auth; }

  // --- launch pipeline (launch.cpp)
  // Bound. Claims the game session, prepares Java, mods, settings and the installer, and
  // starts the game; returns once it is started (verification and supervision go on) or
  // the launch has failed. Every step is shown through "status" and "modal" events.
  void LaunchMc(const std::string& playerName, const std::vector<std::string>& extraGameArgs,
                const std::string& authToken, const std::string& playId);
  // Bound. The same launch with every own mod switched off; the switches are restored after.
  void LaunchMcSafeMode(const std::string& playerName, const std::string& authToken,
                        const std::string& playId);

  // --- settings (settings.cpp)
  // Bound. The Get operations always answer a usable record: the stored one with MaxRam
  // derived from physical memory (RamAllocation capped to it), or the defaults together
  // with the error of reading or decoding. A missing file is the defaults, no error.
  base::WithError<Settings> GetSettings();
  base::Json SaveSettings(Settings settings);
  base::WithError<ExtendedSettings> GetExtendedSettings();
  base::Json SaveExtendedSettings(ExtendedSettings settings);
  // Internal: the probe of total physical memory in bytes (0 on failure); the system's by
  // default.
  void setMemoryProbe(std::function<uint64_t()> probe);
  // The RAM upper bound in GiB for this machine.
  int64_t maxRam() const;
  // setMinecraftOption(path, key, value) is a free function in settings.h.

  // --- user mods (user_mods.cpp)
  // Bound: result maps with "success" and "message" (see each operation's texts).
  base::Json GetUserMods();
  base::Json GetServerMods();
  base::Json ToggleUserMod(const std::string& fileName, bool enabled);
  base::Json RemoveUserMod(const std::string& fileName);
  base::Json OpenModFilePicker();
  base::Json InstallModFromPath(const std::string& path);
  // Internal: "user_mods" in the data directory, created if needed (a failure ignored).
  std::filesystem::path getUserModsDir();
  // "mod_config.json": the list, or the error of reading or decoding (callers treat an
  // error as an empty list, so every own mod counts as enabled).
  base::Result<std::vector<UserMod>> loadModConfig();
  base::Status saveModConfig(const std::vector<UserMod>& mods);
  // Launch step after checkModsManifest: copies each enabled own mod into
  // instanceModsDir() and deletes the copies of disabled ones. Files that cannot be
  // copied are skipped; the error is only for an unreadable user mods folder.
  base::Status syncUserMods();

  // --- server mods (server_mods.cpp)
  // Launch step: fetches the manifest at manifestUrl (ServerApiBaseUrl + "/mods.json")
  // and brings modsDir (instanceModsDir()) in line with it: every listed mod present with
  // its SHA-256 (up to three downloads each), every other ".jar" that is not an own mod
  // renamed to ".disabled", "server_mods.json" written. Reports progress through "modal"
  // and "status" events; returns the error that ended the check.
  base::Status checkModsManifest(const std::string& manifestUrl,
                                 const std::filesystem::path& modsDir);

  // --- profiles (profiles.cpp)
  // Bound: result maps.
  base::Json GetProfiles();
  base::Json SaveProfile(const std::string& name);
  base::Json LoadProfile(const std::string& name);
  base::Json DeleteProfile(const std::string& name);

  // --- Java runtime (java.cpp; the helpers that need no App are in java.h)
  // Bound: deletes the Java folder and makes it again, empty; result map.
  base::Json ResetJava();
  // Launch step: makes sure env::JavaDir holds a runtime that runs ("-version"),
  // discarding a marked or broken one and downloading, checking (SHA-256 from the
  // deployment) and unpacking the archive when needed. Returns the executable's path,
  // which the caller stores as the instance's Java path; the error's text is shown to
  // the player as it is. Sends its own "status" and "modal" events.
  base::Result<std::string> checkJava();
  // Writes ".needs_redownload" into the Java folder (a failure is ignored).
  void markJavaForRedownload();

  // --- staff keys (keys.cpp)
  // Bound: trims and stores the three keys (an empty one clears it) and writes
  // "auth_keys.json"; the keys stay in force for this run even when the write fails.
  base::Json SetKeys(const std::string& mod, const std::string& op, const std::string& rehber);
  // Bound: which keys are set; never the keys themselves.
  base::Json GetKeys();
  // "auth_keys.json": three empty keys when it is missing; a read or decoding error
  // otherwise. Error texts never hold the file's content.
  base::Result<StaffKeys> loadAuthConfig();
  base::Status saveAuthConfig(const StaffKeys& keys);
  // The keys in force, read together.
  StaffKeys staffKeys() const;
  // Start-up: loads the stored keys into the App and logs which ones are set.
  void loadPersistedKeys();

  // --- saved sign-in (remember_me.cpp). Bound: result maps.
  base::Json SaveRememberMeToken(const std::string& token, const std::string& username);
  base::Json LoadRememberMeToken();
  base::Json ClearRememberMeToken();
  // Signs in again with the saved token; a saved sign-in that does not check out is deleted.
  base::Json CheckRememberMeToken();

  // --- skin and cape upload (cosmetics.cpp). Bound: the service's reply object, or a
  // result map with "success" false.
  base::Json UploadSkin();
  base::Json UploadCape();
  base::Json GetCurrentSkin();

  // --- crash analysis (crash_analysis.cpp)
  // Explains an abnormal end: `waitError` is what waiting for the game reported ("exit
  // status 1", "signal: killed", ...), or nothing. Exit code 1 with a crash report that
  // mentions Java also marks the runtime for a fresh download.
  CrashAnalysis analyzeGameCrash(const std::optional<base::Error>& waitError);
  // The newest crash report of the game written in the last 30 seconds, or "".
  std::string readLatestCrashReport();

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

  // --- self-update (updater.cpp, update_install.cpp, update_probe.cpp)
  // Bound: the version constant.
  std::string GetCurrentVersion();
  // Bound: fetches the manifest; when it offers a newer version, starts autoUpdate in the
  // background and answers at once. One check at a time.
  base::Json CheckForUpdates();
  // Bound: installs the downloaded update and restarts, if one is ready.
  void ApplyReadyUpdate();
  // Bound: a diagnostic download of the update file; the report map.
  base::Json TestUpdateFile();
  // Downloads and checks the build the manifest names for this system, then marks it
  // ready; reports only through events. One download at a time.
  void autoUpdate(const UpdateManifest& manifest);
  // The ready update's path and version (both empty until a download finished).
  std::pair<std::string, std::string> readyUpdate() const;
  // The install steps answer true once the new build is on its way and the launcher quits;
  // false after a failure they reported.
  bool applyUpdateAndRestart(const std::string& updatePath, const std::string& version);
  // The swap of an ".app" bundle through a detached script.
  bool applyMacOSUpdate(const std::string& updatePath, const std::filesystem::path& executable);
  // The swap of a single executable: unpacked into the data directory, checked, put in
  // place by renames beside `executable` (the old one kept as "<name>.old"), started.
  bool applyLinuxUpdate(const std::string& updatePath, const std::filesystem::path& executable);
  // Where the installation finds the running executable; unset: the system's answer. Tests
  // point it at a copy.
  void setExecutableProbe(std::function<base::Result<std::filesystem::path>()> probe) {
    executableProbe_ = std::move(probe);
  }
  // The two start-up chores: removing an earlier update's ".old" executable, and the
  // update check after its delay.
  void startUpdateChores();

  // --- maintenance (maintenance.cpp)
  // Bound: the system's opener; result maps as described in maintenance.h.
  base::Status OpenURL(const std::string& address);
  base::Json OpenFolder(const std::string& path);
  base::Json OpenGameFolder();
  base::Json OpenModsFolder();
  base::Json OpenLogsFolder();
  base::Json OpenLauncherLogsFolder();
  base::Json ClearCache();
  base::Json ClearGameCache();
  base::Json GetDiagnosticReport();

 private:
  void emitUpdateProgress(const std::string& message, int percent, bool ready = false);
  void emitUpdateError(const std::string& title, const std::string& message);

  Auth* a = nullptr;
  std::string modKey;
  std::string opKey;
  std::string guideKey;
  mutable std::mutex keysMutex_;  // the launch reads the keys while SetKeys may replace them
  std::string readyUpdatePath;
  std::string readyUpdateVersion;

  base::Deployment deployment_;
  env::Folders folders_;
  ShellRelay relay_;
  std::function<uint64_t()> memoryProbe_;  // settings: null means the system's probe

  std::mutex updateCheckMutex_;  // one CheckForUpdates at a time (try-lock)
  std::atomic<bool> downloadInProgress_{false};
  mutable std::mutex readyUpdateMutex_;  // readyUpdatePath and readyUpdateVersion
  // Held while ApplyReadyUpdate runs and after it handed over; cleared after a failure.
  std::atomic<bool> applyingUpdate_{false};
  std::function<base::Result<std::filesystem::path>()> executableProbe_;
  StartupTiming startupTiming_;
  // Destroyed before the game session and after everything above that its tasks use.
  base::TaskGroup updateTasks_{"background task"};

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
