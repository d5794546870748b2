// The game session: the one process-wide record of the game state, the launch start time
// and the current game process, guarded by the game-session lock, plus the background
// tasks that watch a started game (output readers, start verification and supervision,
// close-on-start). The Launcher's side (SetGameState, GetGameState, myRunner, the tasks) is
// in game_watch.cpp.
//
// The session owns its tasks: shutdown() (also run by the destructor) wakes every task,
// lets it return without further announcements and joins it, so nothing outlives the
// Launcher.
// The game process itself is never stopped by the launcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/output_lines.h"
#include "base/process.h"
#include "base/task_group.h"

namespace velmor::backend {

enum class GameState : int {
  Idle = 0,
  Launching = 1,
  Running = 2,
  Exited = 3,
  Crashed = 4,
};

// Whether a value is one of the states above (the bridge hands over any integer).
bool isGameState(GameState state);

// Why the session could not be claimed.
enum class ClaimRefusal {
  kGame,    // a launch or a game runs
  kRepair,  // a repair of the installation runs
};

// The answer of whatever is refused while a repair runs (a press of play, a profile applied or
// saved, the Java folder reset); the page ends what it was waiting for.
inline constexpr const char* kRepairRunningStatus =
    "⚠️ Onarım sürüyor, bitince tekrar deneyin";

// A started game process. Only supervision reaps it.
struct GameProcess {
  explicit GameProcess(base::ChildProcess started) : child(std::move(started)) {}
  base::ProcessId pid() const { return child.pid(); }

  base::ChildProcess child;
};

// The delays of the game tasks; tests shorten them.
struct GameSessionTiming {
  std::chrono::milliseconds verificationDelay{3000};  // start → liveness check
  std::chrono::milliseconds closeOnStartDelay{4000};  // start → close decision
  std::chrono::milliseconds exitPollInterval{50};     // how often supervision looks for the end
};

// What the start verification found.
struct LivenessCheck {
  std::shared_ptr<GameProcess> process;  // set when the recorded process is alive
  std::optional<base::Error> error;      // set when a recorded process failed the check
};

class GameSession {
 public:
  GameSession();
  ~GameSession();
  GameSession(const GameSession&) = delete;
  GameSession& operator=(const GameSession&) = delete;

  // --- the record; every call is one short hold of the game-session lock
  GameState state() const;
  // Sets the state without announcing it (SetGameState announces).
  void setState(GameState state);
  // The page's SetGameState: refused (false, `refusal` says whose) while a launch's or a
  // repair's claim holds the session, so no state from outside frees it under them.
  bool setStateUnlessHeld(GameState state, ClaimRefusal* refusal = nullptr);
  // The launch's check-and-claim: false when a launch, a game or a repair is running
  // (`refusal`, when given, says which); otherwise the state becomes Launching and the launch
  // start time is taken, in the same hold. The claim lasts until endLaunch().
  bool claimLaunch(ClaimRefusal* refusal = nullptr);
  // The launch's every way out: a launch that did not hand a started game over to
  // supervision (`started` false) leaves the state Idle.
  void endLaunch(bool started);
  // The repair's: false when a launch, a game or another repair is running; otherwise the
  // session is the repair's until endRepair(). The state is left as it is: the page knows
  // no state for a repair. Waits for the changes under way (holdAgainstRepair) to end.
  bool claimRepair(ClaimRefusal* refusal = nullptr);
  void endRepair();
  bool repairing() const;
  // A short change of what a repair reads or writes (a profile applied or saved, the Java
  // folder reset): null while a repair runs; otherwise a hold that keeps a repair from
  // starting until it is let go (before the session goes).
  std::shared_ptr<void> holdAgainstRepair();
  std::shared_ptr<GameProcess> currentProcess() const;
  void setCurrentProcess(std::shared_ptr<GameProcess> process);
  // Clears the current process if it is still `process` (a later start keeps its own).
  void clearCurrentProcess(const std::shared_ptr<GameProcess>& process);
  std::chrono::steady_clock::duration sinceLaunchStart() const;
  // The verification's liveness check of the recorded process, under the lock.
  LivenessCheck checkCurrentAlive() const;

  // --- tasks
  void setTiming(const GameSessionTiming& timing);
  GameSessionTiming timing() const;
  // The session's own threads (see base::TaskGroup); the output readers wait on stopSignal.
  base::Status spawn(std::function<void()> task) { return tasks_.spawn(std::move(task)); }
  bool sleepFor(std::chrono::milliseconds duration) { return tasks_.sleepFor(duration); }
  bool stopping() const { return tasks_.stopping(); }
  const base::WakeSignal& stopSignal() const { return tasks_.stopSignal(); }
  bool waitIdle(std::chrono::milliseconds limit) { return tasks_.waitIdle(limit); }
  // Waits for the end of the process (reaping it) while watching for shutdown: the exit
  // status, a wait error, or nothing when shutdown interrupted the wait.
  std::optional<base::Result<base::ExitStatus>> waitForExit(base::ChildProcess& child);
  // Wakes every task, stops taking new ones and joins them all.
  void shutdown() { tasks_.shutdown(); }

 private:
  mutable std::mutex mutex_;  // the game-session lock
  std::condition_variable changesEnded_;
  GameState state_ = GameState::Idle;
  bool launchHeld_ = false;
  bool repairing_ = false;
  int changes_ = 0;  // holds against a repair
  std::chrono::steady_clock::time_point launchStart_{};
  std::shared_ptr<GameProcess> current_;
  GameSessionTiming timing_;

  base::TaskGroup tasks_{"game task"};
};

}  // namespace velmor::backend
