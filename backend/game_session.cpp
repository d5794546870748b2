/*
 * Starts the game process, follows it until it ends and announces the changes to the page.
 * GameSession holds the record (state, process, launch time) under mutex_ and its task threads
 * under tasksMutex_. myRunner starts the child and stores it; startGameVerification later checks
 * that it is alive and then monitors it on the same thread. Shutdown sets stopping_, which cuts
 * sleeps short and ends the wait for the game without stopping the game itself.
 */
#include "backend/game_session.h"

#include <system_error>
#include <vector>

#include "backend/app.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

namespace velmor::backend {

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

// Checks and sets the state under one lock, so of two simultaneous callers just one gets true. A
// launch is refused while the state is Launching or Running; after Exited or Crashed it may be
// claimed again.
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
  // Compares first: if a newer launch has stored its own process meanwhile, that one stays.
  if (current_ == process) current_.reset();
}

std::chrono::steady_clock::duration GameSession::sinceLaunchStart() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::now() - launchStart_;
}

// Three outcomes: no process recorded (or a pid of 0 or less) leaves both fields empty, a failed
// check fills error, a live process fills process.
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

bool GameSession::spawn(std::function<void()> task) {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(tasksMutex_);
    if (stopping_) return false;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->done) {
        // Finished threads are collected here and joined after the lock is released, so the wait
        // for them holds up no other user of tasksMutex_.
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
      // Counted only once the thread exists, so a failed start has no count to undo; the thread
      // cannot decrement first, since that needs the mutex held here.
      ++running_;
    } catch (const std::system_error& e) {
      tasks_.pop_back();
      VLOGF("Failed to start a game task: {}", e.what());
      return false;
    }
  }
  for (auto& thread : finished) thread.join();
  return true;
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

// Polls because the wait must also end on shutdown: nullopt means the launcher stops first, an
// error that the child could not be queried, a status that it ended. The query precedes the sleep,
// so a child that has already ended is reported at once.
std::optional<base::Result<base::ExitStatus>> GameSession::waitForExit(base::ChildProcess& child) {
  const auto interval = timing().exitPollInterval;
  for (;;) {
    base::Result<std::optional<base::ExitStatus>> ended = child.tryWait();
    if (!ended) return base::Result<base::ExitStatus>(ended.error());
    if (*ended) return base::Result<base::ExitStatus>(**ended);
    if (!sleepFor(interval)) return std::nullopt;
  }
}

// Joins with tasksMutex_ released, because a finishing task takes it. No task can be added once
// stopping_ is set, so the list is complete. Threads already moved out by an earlier call are not
// joinable and are skipped. Must not run on a task's own thread, which would then join itself.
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

// --- App: state and announcements

GameState App::GetGameState() {
  return gameSession_.state();
}

void App::SetGameState(GameState state) {
  // Stored before anything is announced, so a page that reacts by asking GetGameState gets the new
  // state.
  gameSession_.setState(state);
  switch (state) {
    case GameState::Launching:
      SendModal("loading", "🚀 Oyun Başlatılıyor", "Minecraft başlatılıyor, lütfen bekleyin...");
      break;
    case GameState::Running: {
      SendModal("success", "✅ Oyun Başladı", "Minecraft başarıyla başlatıldı!");
      auto process = gameSession_.currentProcess();
      emit("game-started", {{"pid", process ? process->pid() : 0}});
      break;
    }
    case GameState::Exited:
      SendStatus("Oyun normal şekilde kapandı", "info");
      emit("game-exited", nullptr);
      break;
    case GameState::Crashed:
      emit("game-crashed", nullptr);
      break;
    default:
      break;
  }
}

// --- App: starting and watching the game

base::Status App::myRunner(const launcher::ProcessCommand& command) {
  base::ProcessSpec spec;
  spec.argv.push_back(command.Path);
  // Args[0] is skipped because Path takes its place: Path P with Args {a, b, c} gives argv {P, b,
  // c}.
  for (size_t i = 1; i < command.Args.size(); ++i) spec.argv.push_back(command.Args[i]);
  spec.workDir = command.Dir;
  spec.pipeStdout = true;
  spec.pipeStderr = true;
  // The command line is never logged: it may carry what only the game should see.
  auto child = base::ChildProcess::start(spec);
  if (!child) {
    // Drops the process of an earlier launch, which the verification could otherwise take for this
    // one.
    gameSession_.setCurrentProcess(nullptr);
    return child.error();
  }
  // The readers take the pipes; the session keeps the process for supervision.
  std::vector<std::pair<base::UniqueFd, std::string_view>> outputs;
  outputs.emplace_back(std::move(child->stdoutPipe()), "[GAME] ");
  outputs.emplace_back(std::move(child->stderrPipe()), "[GAME ERROR] ");
  gameSession_.setCurrentProcess(std::make_shared<GameProcess>(std::move(*child)));

  const base::WakeSignal* stop = &gameSession_.stopSignal();
  for (auto& output : outputs) {
    if (!output.first) continue;
    // std::function needs a callable it can copy, so the descriptor travels in a shared_ptr and is
    // moved out when the task runs.
    auto fd = std::make_shared<base::UniqueFd>(std::move(output.first));
    std::string_view prefix = output.second;
    gameSession_.spawn([fd, prefix, stop] {
      std::vector<base::OutputStream> streams;
      streams.push_back(
          {std::move(*fd), [prefix](std::string_view line) { VLOGF("{}{}", prefix, line); }});
      base::readOutputLines(std::move(streams), stop);
    });
  }
  return {};
}

void App::startGameVerification(std::function<void()> afterCheck) {
  bool started = gameSession_.spawn([this, afterCheck] {
    bool waited = gameSession_.sleepFor(gameSession_.timing().verificationDelay);
    LivenessCheck check;
    if (waited) check = gameSession_.checkCurrentAlive();
    // afterCheck runs once on either path: here, even when the delay was cut short, or below when
    // no task could start.
    if (afterCheck) afterCheck();
    if (!waited) return;
    if (check.error) VLOGF("Process verification failed: {}", *check.error);
    if (!check.process) {
      SetGameState(GameState::Crashed);
      SendModal("error", "❌ Oyun Başlatılamadı",
                "Minecraft başlatıldı ancak hemen kapandı.\n\nLütfen log dosyalarını kontrol "
                "edin veya Safe Mode ile deneyin.");
      return;
    }
    SetGameState(GameState::Running);
    VLOG("Game process verified alive");
    SendModal("success", "🚀 Oyun Başlatıldı",
              "Minecraft başarıyla başlatıldı!\n\nPencerenin açılması sisteminize göre 1-2 "
              "dakika sürebilir.\n\nLütfen bekleyin, iyi oyunlar!");
    SendStatus("✅ Oyun çalışıyor! Pencere bekleniyor...", "success");
    monitorGameProcess(check.process);
  });
  if (!started && afterCheck) afterCheck();  // shutting down: clean up now
}

void App::monitorGameProcess(const std::shared_ptr<GameProcess>& process) {
  auto waited = gameSession_.waitForExit(process->child);
  if (!waited) return;  // the launcher is going away; the game keeps running
  const auto elapsed = base::formatDuration(gameSession_.sinceLaunchStart());
  // Both a failed wait and an unsuccessful exit status count as a crash; only a successful exit
  // leads to Exited.
  std::optional<base::Error> failure;
  if (!*waited) {
    failure = waited->error();
  } else if (!(*waited)->success()) {
    failure = base::Error((*waited)->text());
  }
  if (failure) {
    VLOGF("Game exited with error after {}: {}", elapsed, *failure);
    SetGameState(GameState::Crashed);
    CrashAnalysis analysis = analyzeGameCrash(failure);
    SendModal("error", "❌ " + analysis.title, analysis.message);
    if (!analysis.suggestion.empty()) SendStatus("🔧 " + analysis.suggestion, "warning");
  } else {
    VLOGF("Game exited normally after {}", elapsed);
    SetGameState(GameState::Exited);
  }
  gameSession_.clearCurrentProcess(process);
}

void App::startCloseOnStart() {
  gameSession_.spawn([this] {
    // The state is read after the delay, so a game that has crashed or is still Launching by then
    // leaves the launcher open.
    if (!gameSession_.sleepFor(gameSession_.timing().closeOnStartDelay)) return;
    // The game is not stopped; it keeps running after the launcher has gone.
    if (GetGameState() == GameState::Running) CloseApp();
  });
}

}  // namespace velmor::backend
