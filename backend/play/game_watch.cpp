// The launcher's side of the game: the state and its announcements, the starter handed to
// the installer, and the tasks that watch a started game (output readers, start
// verification and supervision, close-on-start), run by the game session.
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

#include "backend/core/notices.h"
#include "backend/mods/mod_check.h"
#include "backend/mods/user_mods.h"
#include "backend/play/crash_analysis.h"
#include "backend/play/crash_suspects.h"
#include "backend/play/game_instance.h"
#include "backend/play/game_session.h"
#include "backend/play/launcher.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

namespace velmor::backend {

// --- state and announcements

GameState Launcher::GetGameState() {
  return gameSession_.state();
}

base::Status Launcher::SetGameState(GameState state) {
  if (!isGameState(state)) {
    return base::Error(fmt::format("invalid game state: {}", static_cast<int>(state)));
  }
  // A state from outside never frees the session under a launch or a repair holding it.
  ClaimRefusal holder{};
  if (!gameSession_.setStateUnlessHeld(state, &holder)) {
    return base::Error(holder == ClaimRefusal::kRepair ? "the game session is held by a repair"
                                                       : "the game session is held by a launch");
  }
  changeGameState(state);
  return {};
}

void Launcher::changeGameState(GameState state) {
  gameSession_.setState(state);
  switch (state) {
    case GameState::Launching:
      // The first step of a launch's one bar.
      sendModal(events_, "loading", "🚀 Oyun Başlatılıyor",
                "Minecraft başlatılıyor, lütfen bekleyin...", 0);
      break;
    case GameState::Running: {
      sendModal(events_, "success", "✅ Oyun Başladı", "Minecraft başarıyla başlatıldı!");
      auto process = gameSession_.currentProcess();
      events_.emit("game-started", {{"pid", process ? process->pid() : 0}});
      break;
    }
    case GameState::Exited:
      sendStatus(events_, "Oyun normal şekilde kapandı", "info");
      events_.emit("game-exited", nullptr);
      break;
    case GameState::Crashed:
      events_.emit("game-crashed", nullptr);
      break;
    default:
      break;
  }
}

// --- starting and watching the game

base::Status Launcher::myRunner(const launcher::ProcessCommand& command) {
  base::ProcessSpec spec;
  spec.argv.push_back(command.Path);
  for (size_t i = 1; i < command.Args.size(); ++i) spec.argv.push_back(command.Args[i]);
  spec.workDir = command.Dir;
  spec.pipeStdout = true;
  spec.pipeStderr = true;
  // A pipe that cannot be made costs only that stream's lines, not the game.
  spec.startWithoutFailedPipes = true;
  // The command line is never logged: it may carry what only the game should see.
  auto child = base::ChildProcess::start(spec);
  if (!child) {
    gameSession_.setCurrentProcess(nullptr);
    return child.error();
  }
  if (const auto& err = child->stdoutPipeError()) VLOGF("Failed to create stdout pipe: {}", *err);
  if (const auto& err = child->stderrPipeError()) VLOGF("Failed to create stderr pipe: {}", *err);
  // The readers take the pipes; the session keeps the process for supervision.
  std::vector<std::pair<base::UniqueFd, std::string_view>> outputs;
  outputs.emplace_back(std::move(child->stdoutPipe()), "[GAME] ");
  outputs.emplace_back(std::move(child->stderrPipe()), "[GAME ERROR] ");
  gameSession_.setCurrentProcess(std::make_shared<GameProcess>(std::move(*child)));

  const base::WakeSignal* stop = &gameSession_.stopSignal();
  for (auto& output : outputs) {
    if (!output.first) continue;
    auto fd = std::make_shared<base::UniqueFd>(std::move(output.first));
    std::string_view prefix = output.second;
    // Without a reader the pipe closes here and the game's writes to it fail instead of
    // blocking on a full pipe.
    (void)gameSession_.spawn([fd, prefix, stop] {
      std::vector<base::OutputStream> streams;
      streams.push_back(
          {std::move(*fd), [prefix](std::string_view line) { VLOGF("{}{}", prefix, line); }});
      base::readOutputLines(std::move(streams), stop);
    });
  }
  return {};
}

base::Status Launcher::startGameVerification(std::function<void()> afterCheck) {
  base::Status started = gameSession_.spawn([this, afterCheck] {
    bool waited = gameSession_.sleepFor(gameSession_.timing().verificationDelay);
    LivenessCheck check;
    if (waited) check = gameSession_.checkCurrentAlive();
    if (afterCheck) afterCheck();
    if (!waited) return;
    if (check.error) VLOGF("Process verification failed: {}", *check.error);
    if (!check.process) {
      changeGameState(GameState::Crashed);
      sendCrashSuspects();
      sendModal(events_, "error", "❌ Oyun Başlatılamadı",
                "Minecraft başlatıldı ancak hemen kapandı.\n\nLütfen log dosyalarını kontrol "
                "edin veya Safe Mode ile deneyin.");
      return;
    }
    changeGameState(GameState::Running);
    VLOG("Game process verified alive");
    sendModal(events_, "success", "🚀 Oyun Başlatıldı",
              "Minecraft başarıyla başlatıldı!\n\nPencerenin açılması sisteminize göre 1-2 "
              "dakika sürebilir.\n\nLütfen bekleyin, iyi oyunlar!");
    sendStatus(events_, "✅ Oyun çalışıyor! Pencere bekleniyor...", "success");
    monitorGameProcess(check.process);
  });
  if (started) return {};
  // Nobody would ever move the state on from Launching: the launch ends as a failed
  // start. The game itself is left running, as every game is.
  if (afterCheck) afterCheck();
  gameSession_.clearCurrentProcess(gameSession_.currentProcess());
  VLOGF("error launching: {}", started.error());
  sendStatus(events_, "Baslatilamadi", "error");
  changeGameState(GameState::Idle);
  sendModal(events_, "error", "Başlatma Hatası",
            "Oyun başlatılamadı:\n" + started.error().message());
  return started;
}

void Launcher::monitorGameProcess(const std::shared_ptr<GameProcess>& process) {
  auto waited = gameSession_.waitForExit(process->child);
  if (!waited) return;  // the launcher is going away; the game keeps running
  const auto elapsed = base::formatDuration(gameSession_.sinceLaunchStart());
  std::optional<base::Error> failure;
  if (!*waited) {
    failure = waited->error();
  } else if (!(*waited)->success()) {
    failure = base::Error((*waited)->text());
  }
  if (failure) {
    VLOGF("Game exited with error after {}: {}", elapsed, *failure);
    changeGameState(GameState::Crashed);
    CrashAnalysis analysis = analyzeGameCrash(failure);
    sendCrashSuspects(analysis.crashReport);
    sendModal(events_, "error", "❌ " + analysis.title, analysis.message);
    if (!analysis.suggestion.empty()) sendStatus(events_, "🔧 " + analysis.suggestion, "warning");
  } else {
    VLOGF("Game exited normally after {}", elapsed);
    // The mods of this start are the ones a later crash is compared with.
    if (base::Status st = LaunchHistory(folders_.root).recordCleanExit(); !st) {
      VLOG("Failed to record the clean exit:", st.error());
    }
    changeGameState(GameState::Exited);
  }
  gameSession_.clearCurrentProcess(process);
}

void Launcher::sendCrashSuspects(const std::optional<std::string>& crashReport) {
  const std::filesystem::path instance = gameInstanceDir(folders_);
  // The launch began before the game did: a log older than that is an earlier game's.
  const auto launchStart = std::filesystem::file_time_type::clock::now() -
                           std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                               gameSession_.sinceLaunchStart());
  const std::string log = readGameLogTail(instance / "logs" / "latest.log", launchStart);
  const std::vector<CrashClue> clues =
      findCrashClues(log, crashReport ? *crashReport : readLatestCrashReport(instance));
  auto config = with_.userMods.loadModConfig();
  meta::ModFactsIndex index = meta::ModFactsIndex::load(folders_.root);
  const ModSet set = gatherModSet(folders_, config ? *config : std::vector<UserMod>{}, index);
  (void)index.save();
  const auto suspects =
      crashSuspects(clues, LaunchHistory(folders_.root).changedSinceLastGood(), set);
  for (const CrashSuspect& s : suspects) {
    VLOGF("Crash suspect {} ({}): {}", s.fileName, s.modId, s.reason);
  }
  events_.emit("crash-suspects", crashSuspectsJson(suspects));
}

void Launcher::startCloseOnStart() {
  (void)gameSession_.spawn([this] {
    if (!gameSession_.sleepFor(gameSession_.timing().closeOnStartDelay)) return;
    // The game is not stopped; it keeps running after the launcher has gone.
    if (GetGameState() == GameState::Running) shell_.quit();
  });
}

}  // namespace velmor::backend
