#include "backend/play/launch.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <set>

#include "backend/accounts/keys.h"
#include "backend/core/notices.h"
#include "backend/java/java.h"
#include "backend/mods/mod_check.h"
#include "backend/mods/server_mods.h"
#include "backend/mods/user_mods.h"
#include "backend/play/crash_suspects.h"
#include "backend/play/jvm_arg_file.h"
#include "backend/play/launch_progress.h"
#include "backend/play/launch_times.h"
#include "backend/play/launcher.h"
#include "backend/settings/settings.h"
#include "base/digest.h"
#include "base/disk_space.h"
#include "base/files.h"
#include "base/log.h"
#include "base/task_group.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "pkg/launcher/instance/instance.h"

namespace velmor::backend {

launcher::PlayerSession makeOfflineSession(std::string_view playerName) {
  std::string name(base::trimSpace(playerName));
  return {base::uuidV5(base::kUuidNamespaceX500, name), name, "0"};
}

ExtendedSettings fallbackLaunchSettings() {
  ExtendedSettings s;
  s.RamAllocation = 4;
  s.MaxRam = 16;
  s.JvmArgs = std::string(kDefaultJvmArgs);
  return s;
}

std::optional<ProgressModal> progressModal(const launcher::Event& event) {
  using namespace launcher;
  // Shares of the preparation: the file checks are quick, the downloads are most of it.
  if (std::holds_alternative<MetadataResolvedEvent>(event)) {
    return ProgressModal{"Versiyon Kontrolü", "Versiyon bilgileri alındı.", 0.05};
  }
  if (const auto* e = std::get_if<LibrariesResolvedEvent>(&event)) {
    return ProgressModal{"Kütüphaneler", fmt::format("{} kütüphane doğrulandı.", e->Total), 0.1};
  }
  if (const auto* e = std::get_if<AssetsResolvedEvent>(&event)) {
    return ProgressModal{"Varlıklar", fmt::format("{} varlık kontrol ediliyor...", e->Total), 0.15};
  }
  if (const auto* e = std::get_if<DownloadingEvent>(&event)) {
    int64_t percent = 0;
    double share = 0;
    if (e->Total > 0) {
      share = static_cast<double>(e->Completed) / static_cast<double>(e->Total);
      percent = static_cast<int64_t>(std::trunc(share * 100.0));
    }
    return ProgressModal{"Dosyalar İndiriliyor",
                         fmt::format("Gerekli dosyalar indiriliyor... % {} ({}/{})", percent,
                                     e->Completed, e->Total),
                         0.15 + 0.8 * share};
  }
  if (std::holds_alternative<PostProcessingEvent>(event)) {
    return ProgressModal{"Son İşlemler", "Forge/NeoForge işlemleri yapılıyor...", 0.95};
  }
  return std::nullopt;
}

std::vector<std::string> splitJvmArgs(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> launcherProperties(const std::string& authToken, const std::string& modKey,
                                            const std::string& opKey, const std::string& guideKey,
                                            const std::string& playId) {
  const std::pair<const char*, const std::string*> table[] = {
      {"-Dvelmor.auth.token=", &authToken}, {"-Dvelmor.key.mod=", &modKey},
      {"-Dvelmor.key.op=", &opKey},         {"-Dvelmor.key.guide=", &guideKey},
      {"-Dvelmor.play=", &playId},
  };
  std::vector<std::string> out;
  for (const auto& [prefix, value] : table) {
    if (!value->empty()) out.push_back(prefix + *value);
  }
  return out;
}

namespace {

// Keys the launch hands to the game as system properties.
struct LaunchKeys {
  std::string mod;
  std::string op;
  std::string guide;
};

// Everything a launch reads or calls besides the game session.
struct LaunchParts {
  const base::Deployment& deployment;
  const env::Folders& folders;
  EventSink& events;
  LaunchCollaborators with;
};

// A repair's stop and counts; a launch has neither.
struct RepairControl {
  const std::atomic<bool>* stop = nullptr;
  network::FileTally* tally = nullptr;
};

// One press of the play button after the session was claimed, or one repair: a list of
// steps. A step of a launch that fails has told the player why and returned the game state
// to Idle; a repair's failure is its answer.
class LaunchRun {
 public:
  LaunchRun(Launcher& session, LaunchParts parts, LaunchKeys keys)
      : session_(session), parts_(parts), keys_(std::move(keys)), progress_(parts.events) {}
  LaunchRun(Launcher& session, LaunchParts parts, RepairControl repair)
      : session_(session), parts_(parts), repair_(repair), progress_(parts.events) {}

  void run(const std::string& playerName, const std::vector<std::string>& extraGameArgs,
           const std::string& authToken, const std::string& playId) {
    const ExtendedSettings settings = loadSettings();
    // What no download can change about the own mods is said before the first byte.
    if (!checkOwnModsAt(ModCheckStage::kBeforeDownloads)) return;
    std::optional<launcher::Instance> instance = fetchInstance(settings);
    if (!instance) return;
    applyFullscreen(settings, *instance);
    std::optional<launcher::LaunchEnvironment> environment = prepareGame(*instance, playerName);
    if (!environment) return;
    addPlayerJvmArgs(settings, *environment);
    if (!addLauncherProperties(authToken, playId, *environment)) return;
    environment->GameArgs.insert(environment->GameArgs.end(), extraGameArgs.begin(),
                                 extraGameArgs.end());
    tasks_.waitIdle();  // the game reads its mods folder as it starts
    if (modsNoRoom_ && failIfNoRoom(*modsNoRoom_)) return;
    // With the server's mods in place, the own mods are judged against all of them.
    if (!checkOwnModsAt(ModCheckStage::kComplete)) return;
    if (!start(*environment)) return;
    handOver(settings);
  }

  // The repair: the launch's steps up to the installer's check of every file, no game. Its
  // end is the answer and a last modal that closes the bar.
  base::Json repair() {
    progress_.track(LaunchProgress::Step::kPrepare)
        .report(kRepairTitle, "Kurulum denetleniyor...", 0);
    const ExtendedSettings settings = loadSettings();
    if (std::optional<launcher::Instance> instance = fetchInstance(settings)) {
      (void)prepareGame(*instance, "");
    }
    tasks_.waitIdle();
    network::FileTally& tally = *repair_.tally;
    const int64_t checked = tally.checked.load();
    const int64_t repaired = tally.repaired.load();
    const int64_t bytes = tally.bytes.load();
    bool success = false;
    std::string title, message;
    if (repair_.stop->load()) {
      title = "Onarım Durduruldu";
      message = "Onarım durduruldu";
    } else if (failure_ || modsFailure_) {
      title = "Onarım Başarısız";
      message = failure_ ? *failure_ : *modsFailure_;
    } else {
      success = true;
      title = "Onarım Tamamlandı";
      message = repaired == 0 ? fmt::format("{} dosya denetlendi, hepsi sağlam.", checked)
                              : fmt::format("{} dosya denetlendi, {} dosya onarıldı ({}).", checked,
                                            repaired, sizeText(bytes));
    }
    VLOGF("Repair ended: {} ({} checked, {} repaired, {} bytes)", message, checked, repaired,
          bytes);
    progress_.close();
    sendModal(parts_.events, success ? "success" : "error", title, message);
    return {{"success", success},
            {"message", message},
            {"checked", checked},
            {"repaired", repaired},
            {"bytes", bytes}};
  }

 private:
  static constexpr const char* kRepairTitle = "Kurulum Onarılıyor";

  bool repairing() const { return repair_.tally != nullptr; }

  // "12.3 MB", "640 KB": the downloaded amount as the player reads it.
  static std::string sizeText(int64_t bytes) {
    constexpr double kKiB = 1024.0, kMiB = kKiB * 1024.0;
    if (bytes >= 1024 * 1024) return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kMiB);
    return fmt::format("{} KB", (bytes + 1023) / 1024);
  }

  // What a start and a repair both run: the Java check, the server mods sync and the
  // installer's check of every file, fetching what is missing or wrong, all at once. The
  // files need no Java until the end, so a warm start costs the longest of these, not their
  // sum; so do the waits a silent service can cause (the version refresh, the mods manifest).
  std::optional<launcher::LaunchEnvironment> prepareGame(launcher::Instance& instance,
                                                         const std::string& playerName) {
    resolveVersionEarly(instance);
    if (base::Status st = tasks_.spawn([this, dir = instance.Dir()] { syncMods(dir); }); !st) {
      VLOGF("error launching: {}", st.error());
      fail(st.error(), "Baslatilamadi", "Başlatma Hatası",
           "Oyun başlatılamadı:\n" + st.error().message());
      return std::nullopt;
    }
    auto promise = std::make_shared<std::promise<base::Result<std::string>>>();
    std::shared_future<base::Result<std::string>> java = promise->get_future().share();
    if (!tasks_.spawn([this, promise] { promise->set_value(checkJava()); })) {
      // Without a thread for it, Java is checked first, as the files need it at their end.
      base::Result<std::string> checked = checkJava();
      if (!checked) {
        failJava(checked.error());
        return std::nullopt;
      }
      instance.Config.Java = *checked;
      java = {};
    }
    return prepare(instance, playerName, java);
  }

  // The ways a launch ends early share this ending. The mods are still being written until
  // their task ends, so the session is given back only after it. A repair keeps the cause
  // (its text as it is) for its answer.
  void fail(const base::Error& cause, const std::string& status, const std::string& title,
            const std::string& message) {
    tasks_.waitIdle();
    if (repairing()) {
      if (!failure_) failure_ = cause.message();
      return;
    }
    sendStatus(parts_.events, status, "error");
    session_.changeGameState(GameState::Idle);
    progress_.fail(title, message);
  }

  // A full disk is told in its own words whichever step met it, not as that step's failure.
  bool failIfNoRoom(const base::Error& error) {
    std::optional<base::Error> room = base::noRoomIn(error, parts_.folders.root);
    if (!room) return false;
    fail(*room, "Baslatilamadi", "Yetersiz Disk Alanı", room->message());
    return true;
  }

  // The own mods' problems at this stage: an error ends the launch with "mod-check" (the page
  // shows its own dialog, with the way out), warnings become status lines once everything is
  // known. A check that cannot run lets the game start: the loader will say what it finds.
  bool checkOwnModsAt(ModCheckStage stage) {
    LaunchTimes::Run timed = times_.run(LaunchTimes::Step::kOwnModCheck);
    // A missing or broken list reads as empty: every own mod is enabled and copied.
    auto config = parts_.with.userMods.loadModConfig();
    if (!config) VLOG("Own mods' list unreadable, all count as enabled:", config.error());
    // One index for both checks of the launch: the second reads the file no more.
    if (!modIndex_) modIndex_ = meta::ModFactsIndex::load(parts_.folders.root);
    const ModSet set =
        gatherModSet(parts_.folders, config ? *config : std::vector<UserMod>{}, *modIndex_);
    if (base::Status st = modIndex_->save(); !st) {
      VLOG("Failed to save the mod index:", st.error());
    }
    const std::vector<ModIssue> issues = checkOwnMods(set, stage);
    const bool blocked =
        std::any_of(issues.begin(), issues.end(), [](const ModIssue& i) { return i.error(); });
    if (blocked) {
      endWithModCheck(issues);
      return false;
    }
    if (stage == ModCheckStage::kComplete) {
      ownAtStart_.clear();
      for (const ModJar& jar : set.own) {
        ownAtStart_.emplace_back(jar.fileName,
                                 parts_.folders.root / kUserModsFolderName / jar.fileName);
      }
      for (const std::string& finding : serverModFindings(set)) {
        VLOG("Server mod check:", finding);
      }
      for (const ModIssue& issue : issues)
        sendStatus(parts_.events, "⚠️ " + issue.message, "warning");
    }
    return true;
  }

  // The launch ends as a failed one does, but the page learns why from the problems
  // themselves instead of an error modal.
  void endWithModCheck(const std::vector<ModIssue>& issues) {
    tasks_.waitIdle();
    base::Json problems = base::Json::array();
    for (const ModIssue& issue : issues) {
      VLOGF("Own mod {} ({}): {}", issue.fileName, issue.level, issue.message);
      problems.push_back({{"fileName", issue.fileName},
                          {"modId", issue.modId},
                          {"name", issue.name},
                          {"level", issue.level},
                          {"message", issue.message}});
    }
    session_.changeGameState(GameState::Idle);
    progress_.close();
    parts_.events.emit("mod-check", {{"problems", std::move(problems)}});
  }

  // Settings, with the fallback and the JVM string migration.
  ExtendedSettings loadSettings() {
    auto loaded = parts_.with.settings.GetExtendedSettings();
    ExtendedSettings settings = loaded.value;
    if (loaded.error) {
      VLOG("Failed to load settings, using defaults:", *loaded.error);
      settings = fallbackLaunchSettings();
    }
    if (settings.JvmArgs == kOldDefaultJvmArgs) {
      VLOG("Updating old JVM args to new optimized defaults (removing AlwaysPreTouch)");
      settings.JvmArgs = std::string(kDefaultJvmArgs);
    }
    return settings;
  }

  // The instance, created on the first launch, with this launch's memory and window (the
  // file keeps its own values).
  std::optional<launcher::Instance> fetchInstance(const ExtendedSettings& settings) {
    const int64_t minMemory = settings.RamAllocation * 512;
    const int64_t maxMemory = settings.RamAllocation * 1024;
    const launcher::WindowResolution window{settings.WindowWidth, settings.WindowHeight};
    const std::string name(kInstanceName);
    base::Result<launcher::Instance> fetched =
        launcher::DoesInstanceExist(name)
            ? launcher::FetchInstance(name)
            : launcher::CreateInstance(
                  parts_.deployment, name, std::string(kGameVersion), std::string(kModLoader),
                  std::string(kModLoaderVersion),
                  {.WindowResolution = window, .MinMemory = minMemory, .MaxMemory = maxMemory});
    if (!fetched) {
      VLOG("Failed to prepare instance:", fetched.error());
      fail(fetched.error(), "Baslatilamadi", "❌ Kurulum Hatası",
           "Oyun kurulumu hazırlanamadı:\n" + fetched.error().message());
      return std::nullopt;
    }
    launcher::Instance instance = std::move(*fetched);
    instance.Config.MinMemory = minMemory;
    instance.Config.MaxMemory = maxMemory;
    instance.Config.WindowResolution = window;
    return instance;
  }

  // Prepare's metadata step needs neither Java nor the mods: it starts now. Without a
  // thread for it, Prepare resolves the version itself.
  void resolveVersionEarly(const launcher::Instance& instance) {
    auto promise = std::make_shared<std::promise<base::Result<meta::VersionMeta>>>();
    std::future<base::Result<meta::VersionMeta>> result = promise->get_future();
    base::Status spawned =
        tasks_.spawn([promise, &deployment = parts_.deployment, instance, &times = times_] {
          LaunchTimes::Run timed = times.run(LaunchTimes::Step::kMetadata);
          base::Result<meta::VersionMeta> version = launcher::ResolveVersion(deployment, instance);
          timed.end();
          promise->set_value(std::move(version));
        });
    if (!spawned) {
      VLOGF("Resolving the version at the start failed, Prepare will: {}", spawned.error());
      return;
    }
    version_ = std::move(result);
  }

  // The path of a Java that runs, found or installed.
  base::Result<std::string> checkJava() {
    LaunchTimes::Run timed = times_.run(LaunchTimes::Step::kJava);
    auto java = parts_.with.java.checkJava(&progress_.track(LaunchProgress::Step::kJava),
                                           repair_.stop, repair_.tally);
    if (java) progress_.finish(LaunchProgress::Step::kJava);
    return java;
  }

  // Java's failure is told in its own words, whatever else failed meanwhile.
  void failJava(const base::Error& error) {
    VLOGF("Java setup failed: {}", error);
    if (failIfNoRoom(error)) return;
    fail(error, "Java ayarlanamadı: " + error.message(), "❌ Java Hatası",
         "Java kurulumu başarısız oldu:\n" + error.message() +
             "\n\nLütfen tekrar deneyin veya Java klasörünü silin.");
  }

  // Server mods, then the player's own; neither stops the launch.
  void syncMods(const std::filesystem::path& instanceDir) {
    LaunchTimes::Run timed = times_.run(LaunchTimes::Step::kModsSync);
    EventSink& events = parts_.events;
    sendStatus(events, "📦 Modlar kontrol ediliyor...", "info");
    if (base::Status st = parts_.with.serverMods.checkModsManifest(
            parts_.deployment.ServerApiBaseUrl + "/mods.json", modsDirOf(instanceDir),
            &progress_.track(LaunchProgress::Step::kMods), repair_.stop, repair_.tally);
        !st) {
      sendStatus(events, "⚠️ Mod kontrolü başarısız: " + st.error().message(), "warning");
      VLOG("Error checking mods:", st.error());
      modsFailure_ = st.error().message();  // a launch goes on without them, a repair fails
      if (st.error().is(base::kErrNoSpace)) {
        modsNoRoom_ = st.error();  // read after waitIdle
        if (auto room = base::noRoomIn(st.error(), parts_.folders.root)) {
          modsFailure_ = room->message();
        }
      }
    } else {
      sendStatus(events, "✅ Modlar güncel", "success");
    }
    sendStatus(events, "🔧 Kullanıcı modları ayarlanıyor...", "info");
    if (base::Status st = parts_.with.userMods.syncUserMods(); !st) {
      VLOGF("Failed to sync user mods: {}", st.error());
    }
    progress_.finish(LaunchProgress::Step::kMods);
  }

  // Full screen must be in options.txt before the installer decides on the window size.
  void applyFullscreen(const ExtendedSettings& settings, const launcher::Instance& instance) {
    if (settings.Fullscreen) {
      setMinecraftOption(instance.Dir() / "options.txt", "fullscreen", "true");
    }
  }

  // `java`, when valid, is the Java check running beside: Prepare asks for it only at its end.
  std::optional<launcher::LaunchEnvironment> prepare(
      const launcher::Instance& instance, const std::string& playerName,
      const std::shared_future<base::Result<std::string>>& java) {
    StepProgress& step = progress_.track(LaunchProgress::Step::kPrepare);
    if (repairing()) {
      step.report(kRepairTitle, "Dosyalar doğrulanıyor...", 0);
    } else {
      step.report("Oyun Başlatılıyor", "Başlatma hazırlıkları yapılıyor...", 0);
    }
    launcher::LaunchOptions options{.Instance = instance,
                                    .PlayerSession = makeOfflineSession(playerName),
                                    .Config = instance.Config,
                                    .Stop = repair_.stop,
                                    .Tally = repair_.tally};
    if (version_.valid()) options.Version = [this] { return version_.get(); };
    if (java.valid()) options.Java = [java] { return java.get(); };
    // The files are checked from the moment the version is known until the assets are.
    LaunchTimes::Clock::time_point checksBegin{};
    auto prepared = launcher::Prepare(
        parts_.deployment,
        [this, &step, &checksBegin](const launcher::Event& event) {
          if (std::holds_alternative<launcher::MetadataResolvedEvent>(event)) {
            checksBegin = LaunchTimes::Clock::now();
          } else if (std::holds_alternative<launcher::AssetsResolvedEvent>(event)) {
            times_.record(LaunchTimes::Step::kVerification, checksBegin, LaunchTimes::Clock::now());
          }
          if (const auto* retry = std::get_if<launcher::RetryingEvent>(&event)) {
            sendStatus(parts_.events,
                       fmt::format("⚠️ Tekrar deneniyor ({}/{}): {}", retry->Retry, retry->Of,
                                   retry->File),
                       "warning");
          } else if (auto modal = progressModal(event)) {
            step.report(modal->title, modal->message, modal->done);
          }
        },
        options);
    if (java.valid() && !java.get()) {
      failJava(java.get().error());
      return std::nullopt;
    }
    if (!prepared) {
      VLOGF("error preparing: {}", prepared.error());
      if (failIfNoRoom(prepared.error())) return std::nullopt;
      fail(prepared.error(), "Baslatilamadi", "Başlatma Hatası",
           "Hazırlık sırasında hata oluştu:\n" + prepared.error().message());
      return std::nullopt;
    }
    progress_.finish(LaunchProgress::Step::kPrepare);
    return std::move(*prepared);
  }

  void addPlayerJvmArgs(const ExtendedSettings& settings,
                        launcher::LaunchEnvironment& environment) {
    if (settings.JvmArgs.empty()) return;
    auto pieces = splitJvmArgs(settings.JvmArgs);
    environment.JavaArgs.insert(environment.JavaArgs.end(), pieces.begin(), pieces.end());
    VLOGF("Added custom JVM args: [{}]", fmt::join(pieces, " "));
  }

  // The properties hold the player's credential and the staff keys: they travel in an
  // owner-only argument file, never on the command line (no file without properties).
  bool addLauncherProperties(const std::string& authToken, const std::string& playId,
                             launcher::LaunchEnvironment& environment) {
    LaunchTimes::Run timed = times_.run(LaunchTimes::Step::kArgFile);
    auto properties = launcherProperties(authToken, keys_.mod, keys_.op, keys_.guide, playId);
    if (properties.empty()) return true;
    auto written = writeJvmArgFile(parts_.folders.root / kLaunchSecretsDirName, properties);
    if (!written) {
      VLOGF("error launching: {}", written.error());
      fail(written.error(), "Baslatilamadi", "Başlatma Hatası",
           "Oyun başlatılamadı:\n" + written.error().message());
      return false;
    }
    environment.JavaArgs.push_back("@" + written->string());
    argFile_ = *written;
    return true;
  }

  bool start(const launcher::LaunchEnvironment& environment) {
    progress_.track(LaunchProgress::Step::kStart)
        .report("Oyun Başlatılıyor", "Java sanal makinesi başlatılıyor...", 0);
    LaunchTimes::Run timed = times_.run(LaunchTimes::Step::kProcessStart);
    base::Status st = launcher::Launch(
        [this](const launcher::ProcessCommand& command) { return session_.myRunner(command); },
        environment);
    timed.end();
    if (!st) {
      removeJvmArgFile(argFile_);
      VLOGF("error launching: {}", st.error());
      fail(st.error(), "Baslatilamadi", "Başlatma Hatası",
           "Oyun başlatılamadı:\n" + st.error().message());
      return false;
    }
    progress_.started();
    for (const std::string& line : times_.report()) VLOG(line);
    // What a crash of this game is compared with.
    if (base::Status st = LaunchHistory(parts_.folders.root).recordStart(ownAtStart_); !st) {
      VLOG("Failed to record the launch:", st.error());
    }
    return true;
  }

  // Supervision takes over; the argument file goes once the game is checked.
  void handOver(const ExtendedSettings& settings) {
    if (!session_.startGameVerification([argFile = argFile_] { removeJvmArgFile(argFile); }))
      return;
    if (settings.CloseOnGameStart) {
      VLOG("Closing launcher as per settings...");
      session_.startCloseOnStart();
    } else {
      VLOG("Keeping launcher open as per settings.");
    }
  }

  Launcher& session_;
  LaunchParts parts_;
  LaunchKeys keys_;
  RepairControl repair_;
  LaunchProgress progress_;
  LaunchTimes times_;
  // What ended a repair early, and what the mods sync failed with (a launch goes on).
  std::optional<std::string> failure_;
  std::optional<std::string> modsFailure_;
  // The version metadata resolved beside the Java check; invalid when Prepare resolves it.
  std::future<base::Result<meta::VersionMeta>> version_;
  // The facts of the jars, loaded at the first check.
  std::optional<meta::ModFactsIndex> modIndex_;
  // The own mods the game starts with (file name, path), as the last check saw them.
  std::vector<std::pair<std::string, std::filesystem::path>> ownAtStart_;
  // Set by the mods task when the disk was full: the launch ends on it once the task is done.
  std::optional<base::Error> modsNoRoom_;
  // The argument file with the launcher's properties, once written.
  std::optional<std::filesystem::path> argFile_;
  // Declared last: destroyed first, so its tasks end before what they use.
  base::TaskGroup tasks_{"launch task"};
};

}  // namespace

Launcher::Launcher(base::Deployment deployment, env::Folders folders, EventSink& events,
                   ShellPort& shell, LaunchCollaborators collaborators)
    : deployment_(std::move(deployment)),
      folders_(std::move(folders)),
      events_(events),
      shell_(shell),
      with_(collaborators) {}

void Launcher::LaunchMc(const std::string& playerName,
                        const std::vector<std::string>& extraGameArgs, const std::string& authToken,
                        const std::string& playId) {
  ClaimRefusal refusal{};
  if (!gameSession_.claimLaunch(&refusal)) {
    sendStatus(
        events_,
        refusal == ClaimRefusal::kRepair ? kRepairRunningStatus : "⚠️ Oyun zaten çalışıyor",
        "warning");
    return;
  }
  changeGameState(GameState::Launching);
  VLOG("launching mc");
  const StaffKeys keys = with_.keys.staffKeys();
  LaunchRun(*this, {deployment_, folders_, events_, with_}, {keys.mod, keys.op, keys.guide})
      .run(playerName, extraGameArgs, authToken, playId);
}

void Launcher::LaunchMcSafeMode(const std::string& playerName, const std::string& authToken,
                                const std::string& playId) {
  // The mods' switches are not touched while a repair may be reading the mods folder.
  if (gameSession_.repairing()) {
    sendStatus(events_, kRepairRunningStatus, "warning");
    return;
  }
  VLOG("Launching Minecraft in SAFE MODE");
  sendModal(events_, "warning", "🛡️ Güvenli Mod",
            "Minecraft kullanıcı modları devre dışı bırakılarak başlatılıyor...\n\nBu mod "
            "sadece sorun teşhisi için kullanılır.");
  auto loaded = with_.userMods.loadModConfig();
  std::vector<UserMod> mods = loaded ? *loaded : std::vector<UserMod>{};
  // Only what this launch turns off is turned on again afterwards (of a name listed twice
  // only the first entry counts).
  std::set<std::string> switchedOff, listed;
  for (auto& mod : mods) {
    if (listed.insert(mod.FileName).second && mod.Enabled) switchedOff.insert(mod.FileName);
    mod.Enabled = false;
  }
  if (base::Status st = with_.userMods.saveModConfig(mods); !st)
    VLOG("Failed to save mod config:", st.error());
  LaunchMc(playerName, {}, authToken, playId);
  if (switchedOff.empty()) return;
  // The list as it is now: a mod toggled, added or removed meanwhile stays that way.
  auto current = with_.userMods.loadModConfig();
  if (!current) {
    VLOG("Failed to read mod config after safe mode, restoring the earlier list:", current.error());
    current = mods;  // switched back on below
  }
  std::set<std::string> seen;
  for (auto& mod : *current) {
    if (!seen.insert(mod.FileName).second) continue;
    if (switchedOff.count(mod.FileName) > 0 && !mod.Enabled) mod.Enabled = true;
  }
  if (base::Status st = with_.userMods.saveModConfig(*current); !st) {
    VLOG("Failed to save mod config:", st.error());
  }
}

base::Json Launcher::RepairInstallation() {
  ClaimRefusal refusal{};
  if (!gameSession_.claimRepair(&refusal)) {
    return {
        {"success", false},
        {"message", refusal == ClaimRefusal::kGame ? "⚠️ Oyun çalışırken onarım yapılamaz"
                                                   : kRepairRunningStatus}};
  }
  // A stop meant for an earlier repair does not end this one.
  repairStop_.store(false);
  struct Release {
    GameSession& session;
    ~Release() { session.endRepair(); }
  } release{gameSession_};
  VLOG("repairing the installation");
  network::FileTally tally;
  return LaunchRun(*this, {deployment_, folders_, events_, with_},
                   RepairControl{&repairStop_, &tally})
      .repair();
}

base::Json Launcher::StopRepair() {
  VLOG("Repair stop requested");
  repairStop_.store(true);
  return {{"success", true}};
}

}  // namespace velmor::backend
