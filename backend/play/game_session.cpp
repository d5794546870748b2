/*
 * One mutex guards the state, both claims, the count of short changes and the current process, so
 * a check and the write that depends on it share a single hold. A launch holds launchHeld_ from
 * claimLaunch to endLaunch, a repair holds repairing_ from claimRepair to endRepair, and each
 * claim refuses the other. After endLaunch(true) the state itself, while Launching or Running,
 * keeps refusing new claims. waitForExit polls the child without the mutex, so the record stays
 * readable while a game runs.
 */
#include "backend/play/game_session.h"

namespace velmor::backend {

// An integer cast from outside, such as 7, matches no case and ends at the final false.
bool isGameState(GameState state) {
  switch (state) {
    case GameState::Idle:
    case GameState::Launching:
    case GameState::Running:
    case GameState::Exited:
    case GameState::Crashed:
      return true;
  }
  return false;
}

// --- GameSession: the record

GameSession::GameSession() = default;

GameSession::~GameSession() {
  shutdown();
}

GameState GameSession::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void GameSession::setState(GameState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
}

namespace {

bool refuse(ClaimRefusal* refusal, ClaimRefusal why) {
  if (refusal != nullptr) *refusal = why;
  return false;
}

}  // namespace

bool GameSession::setStateUnlessHeld(GameState state, ClaimRefusal* refusal) {
  std::lock_guard lock(mutex_);
  if (launchHeld_) return refuse(refusal, ClaimRefusal::kGame);
  if (repairing_) return refuse(refusal, ClaimRefusal::kRepair);
  state_ = state;
  return true;
}

bool GameSession::claimLaunch(ClaimRefusal* refusal) {
  std::lock_guard lock(mutex_);
  if (launchHeld_ || state_ == GameState::Launching || state_ == GameState::Running) {
    return refuse(refusal, ClaimRefusal::kGame);
  }
  if (repairing_) return refuse(refusal, ClaimRefusal::kRepair);
  state_ = GameState::Launching;
  launchHeld_ = true;
  launchStart_ = std::chrono::steady_clock::now();
  return true;
}

void GameSession::endLaunch(bool started) {
  std::lock_guard lock(mutex_);
  launchHeld_ = false;
  // Only a leftover Launching goes back to Idle; a state set since the claim, such as Crashed, is
  // kept.
  if (!started && state_ == GameState::Launching) state_ = GameState::Idle;
}

bool GameSession::claimRepair(ClaimRefusal* refusal) {
  std::unique_lock lock(mutex_);
  // The wait lets go of the mutex, so a launch can be claimed meanwhile; the checks below must
  // therefore come after it.
  changesEnded_.wait(lock, [&] { return changes_ == 0; });
  if (launchHeld_ || state_ == GameState::Launching || state_ == GameState::Running) {
    return refuse(refusal, ClaimRefusal::kGame);
  }
  if (repairing_) return refuse(refusal, ClaimRefusal::kRepair);
  repairing_ = true;
  return true;
}

void GameSession::endRepair() {
  std::lock_guard lock(mutex_);
  repairing_ = false;
}

bool GameSession::repairing() const {
  std::lock_guard lock(mutex_);
  return repairing_;
}

std::shared_ptr<void> GameSession::holdAgainstRepair() {
  {
    std::lock_guard lock(mutex_);
    if (repairing_) return nullptr;
    ++changes_;
  }
  // The pointer owns nothing: its deleter only lowers the count when the last copy goes. With two
  // holds, the first release leaves 1 and wakes nobody, the second reaches 0 and lets a waiting
  // claimRepair go on.
  return std::shared_ptr<void>(this, [](GameSession* session) {
    std::lock_guard lock(session->mutex_);
    if (--session->changes_ == 0) session->changesEnded_.notify_all();
  });
}

std::shared_ptr<GameProcess> GameSession::currentProcess() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void GameSession::setCurrentProcess(std::shared_ptr<GameProcess> process) {
  std::lock_guard lock(mutex_);
  current_ = std::move(process);
}

void GameSession::clearCurrentProcess(const std::shared_ptr<GameProcess>& process) {
  std::lock_guard lock(mutex_);
  if (current_ == process) current_.reset();
}

std::chrono::steady_clock::duration GameSession::sinceLaunchStart() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::now() - launchStart_;
}

LivenessCheck GameSession::checkCurrentAlive() const {
  std::lock_guard lock(mutex_);
  LivenessCheck result;
  // Both fields stay empty here, which tells the caller that no process is recorded, not that a
  // check failed.
  if (!current_ || current_->pid() <= 0) return result;
  if (base::Status st = base::checkProcessAlive(current_->pid()); !st) {
    result.error = st.error();
  } else {
    result.process = current_;
  }
  return result;
}

// --- GameSession: tasks

void GameSession::setTiming(const GameSessionTiming& timing) {
  std::lock_guard lock(mutex_);
  timing_ = timing;
}

GameSessionTiming GameSession::timing() const {
  std::lock_guard lock(mutex_);
  return timing_;
}

std::optional<base::Result<base::ExitStatus>> GameSession::waitForExit(base::ChildProcess& child) {
  // Read once, so a later setTiming does not change a wait already under way.
  const auto interval = timing().exitPollInterval;
  for (;;) {
    base::Result<std::optional<base::ExitStatus>> ended = child.tryWait();
    if (!ended) return base::Result<base::ExitStatus>(ended.error());
    if (*ended) return base::Result<base::ExitStatus>(**ended);
    if (!sleepFor(interval)) return std::nullopt;
  }
}

}  // namespace velmor::backend
