#include "backend/play/game_session.h"

namespace velmor::backend {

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

bool GameSession::claimLaunch(ClaimRefusal* refusal) {
  std::lock_guard lock(mutex_);
  if (state_ == GameState::Launching || state_ == GameState::Running) {
    return refuse(refusal, ClaimRefusal::kGame);
  }
  if (repairing_) return refuse(refusal, ClaimRefusal::kRepair);
  state_ = GameState::Launching;
  launchStart_ = std::chrono::steady_clock::now();
  return true;
}

bool GameSession::claimRepair(ClaimRefusal* refusal) {
  std::lock_guard lock(mutex_);
  if (state_ == GameState::Launching || state_ == GameState::Running) {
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
  const auto interval = timing().exitPollInterval;
  for (;;) {
    base::Result<std::optional<base::ExitStatus>> ended = child.tryWait();
    if (!ended) return base::Result<base::ExitStatus>(ended.error());
    if (*ended) return base::Result<base::ExitStatus>(**ended);
    if (!sleepFor(interval)) return std::nullopt;
  }
}

}  // namespace velmor::backend
