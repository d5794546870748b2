#include "backend/play/game_session.h"

#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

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

bool GameSession::claimLaunch() {
  std::lock_guard lock(mutex_);
  if (state_ == GameState::Launching || state_ == GameState::Running) return false;
  state_ = GameState::Launching;
  launchStart_ = std::chrono::steady_clock::now();
  return true;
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
  std::lock_guard lock(tasksMutex_);
  timing_ = timing;
}

GameSessionTiming GameSession::timing() const {
  std::lock_guard lock(tasksMutex_);
  return timing_;
}

base::Status GameSession::spawn(std::function<void()> task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(tasksMutex_);
    if (stopping_) return base::Error("the launcher is shutting down");
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done) {
        finished.push_back(std::move(it->thread));
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
    Task& slot = tasks_.emplace_back();
    try {
      // The new thread marks its slot under tasksMutex_, which is held until the slot
      // owns it; a list keeps the slot's address stable.
      slot.thread = std::thread([this, &slot, task = std::move(task)] {
        task();
        std::lock_guard done(tasksMutex_);
        slot.done = true;
        --running_;
        tasksCv_.notify_all();
      });
      ++running_;
    } catch (const std::system_error& e) {
      tasks_.pop_back();
      VLOGF("Failed to start a game task: {}", e.what());
      return base::Error(std::string("start a game task: ") + e.what());
    }
  }
  for (auto& thread : finished) thread.join();
  return {};
}

bool GameSession::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock lock(tasksMutex_);
  return !stopCv_.wait_for(lock, duration, [this] { return stopping_; });
}

bool GameSession::stopping() const {
  std::lock_guard lock(tasksMutex_);
  return stopping_;
}

bool GameSession::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(tasksMutex_);
  return tasksCv_.wait_for(lock, limit, [this] { return running_ == 0; });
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

void GameSession::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(tasksMutex_);
    if (!stopping_) {
      stopping_ = true;
      stopSignal_.fire();
      stopCv_.notify_all();
    }
    for (auto& task : tasks_) threads.push_back(std::move(task.thread));
  }
  // The slots stay until every thread has marked its own as done.
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  std::lock_guard lock(tasksMutex_);
  tasks_.clear();
}

}  // namespace velmor::backend
