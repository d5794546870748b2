#include "backend/play/launch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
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

// A repair's counts; a launch has none.
struct RepairControl {
  network::FileTally* tally = nullptr;
};

// One press of the play button after the session was claimed, or one repair: a list of
// steps, some of them side by side. The first step of a launch that fails tells the player
// why and stops the rest (downloads under way included); the claim is given back by the
// caller once the run, its tasks with it, has ended. A repair's failure is its answer.
class LaunchRun {
 public:
  LaunchRun(Launcher& session, LaunchParts parts, LaunchKeys keys)
      : session_(session), parts_(parts), keys_(std::move(keys)), progress_(parts.events) {}
  LaunchRun(Launcher& session, LaunchParts parts, RepairControl repair)
      : session_(session), parts_(parts), repair_(repair), progress_(parts.events) {}
  // A run left by an exception still has its tasks: they are stopped before they are joined,
  // and nothing they meet on the way out is told.
  ~LaunchRun() {
    {
      std::lock_guard lock(failMutex_);
      failed_ = true;
    }
    stop_.store(true);
  }
  LaunchRun(const LaunchRun&) = delete;
  LaunchRun& operator=(const LaunchRun&) = delete;

  // True when the game started and supervision took it over.
  bool run(const std::string& playerName, const std::vector<std::string>& extraGameArgs,
           const std::string& authToken, const std::string& playId) {
    const ExtendedSettings settings = loadSettings();
    // What no download can change about the own mods is said before the first byte.
    if (!checkOwnModsAt(ModCheckStage::kBeforeDownloads)) return false;
    std::optional<launcher::Instance> instance = fetchInstance(settings);
    if (!instance) return false;
    applyFullscreen(settings, *instance);
    std::optional<launcher::LaunchEnvironment> environment = prepareGame(*instance, playerName);
    if (!environment) return false;
    addPlayerJvmArgs(settings, *environment);
    if (!addLauncherProperties(authToken, playId, *environment)) return false;
    environment->GameArgs.insert(environment->GameArgs.end(), extraGameArgs.begin(),
                                 extraGameArgs.end());
    tasks_.waitIdle();  // the game reads its mods folder as it starts
    if (modsNoRoom_ && failIfNoRoom(*modsNoRoom_)) return false;
    // With the server's mods in place, the own mods are judged against all of them.
    if (!checkOwnModsAt(ModCheckStage::kComplete)) return false;
    if (!start(*environment)) return false;
    return handOver(settings);
  }

  // The player's stop of a repair: every step ends, downloads under way included.
  void stopByPlayer() {
    stoppedByPlayer_.store(true);
    stop_.store(true);
  }

  // The repair: the launch's steps up to the installer's check of every file, no game. Its
  // end is the answer and a last modal that closes the bar.
  base::Json repair() {
    progress_.track(LaunchProgress::Step::kPrepare)
        .report(kRepairTitle, "Kurulum denetleniyor...", 0);
    // A stop that came before the repair had begun ends it before its first step.
    if (!stop_.load()) {
      const ExtendedSettings settings = loadSettings();
      if (std::optional<launcher::Instance> instance = fetchInstance(settings)) {
        (void)prepareGame(*instance, "");
      }
    }
    tasks_.waitIdle();
    network::FileTally& tally = *repair_.tally;
    const int64_t checked = tally.checked.load();
    const int64_t repaired = tally.repaired.load();
    const int64_t bytes = tally.bytes.load();
    std::optional<std::string> failure;
    {
      std::lock_guard lock(failMutex_);
      failure = failure_;
    }
    bool success = false;
    std::string title, message;
    if (stoppedByPlayer_.load()) {
      title = "Onarım Durduruldu";
      message = "Onarım durduruldu";
    } else if (failure || modsFailure_) {
      title = "Onarım Başarısız";
      message = failure ? *failure : *modsFailure_;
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
    base::Status spawned = tasks_.spawn([this, dir = instance.Dir()] {
      base::Status synced = base::catchingErrors("sync mods", [&] {
        syncMods(dir);
        return base::Status();
      });
      if (!synced) {
        VLOG("Error checking mods:", synced.error());
        modsFailure_ = synced.error().message();  // read after waitIdle
      }
    });
    if (!spawned) {
      VLOGF("error launching: {}", spawned.error());
      fail(spawned.error(), "Baslatilamadi", "Başlatma Hatası",
           "Oyun başlatılamadı:\n" + spawned.error().message());
      return std::nullopt;
    }
    auto promise = std::make_shared<std::promise<base::Result<std::string>>>();
    std::shared_future<base::Result<std::string>> java = promise->get_future().share();
    const bool checking = tasks_
                              .spawn([this, promise] {
                                base::Result<std::string> checked = base::catchingErrors(
                                    "check Java", [this] { return checkJava(); });
                                // Told at once; the files' downloads stop with it.
                                if (!checked) failJava(checked.error());
                                promise->set_value(std::move(checked));
                              })
                              .ok();
    if (!checking) {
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

  // The ways a launch ends early share this ending: the first failure is told and every other
  // step of the run stops, downloads under way included (a step that fails because of that
  // stop has nothing more to tell). A repair keeps the first failure's text as it is for its
  // answer and mends what else it can.
  void fail(const base::Error& cause, const std::string& status, const std::string& title,
            const std::string& message) {
    {
      std::lock_guard lock(failMutex_);
      if (failed_) return;
      failed_ = true;
      if (repairing()) {
        failure_ = cause.message();
        return;
      }
      sendStatus(parts_.events, status, "error");
      progress_.fail(title, message);
    }
    stop_.store(true);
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
          base::Result<meta::VersionMeta> version = base::catchingErrors(
              "retrieve metadata", [&] { return launcher::ResolveVersion(deployment, instance); });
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
    auto java = parts_.with.java.checkJava(&progress_.track(LaunchProgress::Step::kJava), &stop_,
                                           repair_.tally);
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
            &progress_.track(LaunchProgress::Step::kMods), &stop_, repair_.tally);
        !st) {
      // A run that is ending (it failed elsewhere, or the repair was stopped) says no more.
      if (!stop_.load()) {
        sendStatus(events, "⚠️ Mod kontrolü başarısız: " + st.error().message(), "warning");
      }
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
                                    .Stop = &stop_,
                                    .Tally = repair_.tally};
    if (version_.valid()) options.Version = [this] { return version_.get(); };
    if (java.valid()) {
      // The runtime this launch checks, never a path the instance's file still names.
      options.Config.Java.clear();
      options.Java = [java] { return java.get(); };
    }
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
    // A Java check that failed has told why; one still running is stopped by the failure
    // below, not waited for.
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
  bool handOver(const ExtendedSettings& settings) {
    if (!session_.startGameVerification([argFile = argFile_] { removeJvmArgFile(argFile); }))
      return false;
    if (settings.CloseOnGameStart) {
      VLOG("Closing launcher as per settings...");
      session_.startCloseOnStart();
    } else {
      VLOG("Keeping launcher open as per settings.");
    }
    return true;
  }

  Launcher& session_;
  LaunchParts parts_;
  LaunchKeys keys_;
  RepairControl repair_;
  LaunchProgress progress_;
  LaunchTimes times_;
  // Set by the first failure and by a player's stop of a repair: every step of the run ends.
  std::atomic<bool> stop_{false};
  std::atomic<bool> stoppedByPlayer_{false};
  // Whether a failure was told, and what ended a repair early (its first failure's text).
  std::mutex failMutex_;
  bool failed_ = false;
  std::optional<std::string> failure_;
  // What the mods sync failed with (a launch goes on).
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

namespace {

std::string exceptionText(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// How long a stop that found no repair waits for the repair call it was sent after.
constexpr auto kEarlyStopWindow = std::chrono::seconds(2);

}  // namespace

void Launcher::refuseLaunch(ClaimRefusal refusal) {
  sendStatus(
      events_,
      refusal == ClaimRefusal::kRepair ? kRepairRunningStatus : "⚠️ Oyun zaten çalışıyor",
      "warning");
}

void Launcher::runClaimed(const std::function<bool()>& launch) {
  // Every way out gives the claim back; a launch that handed no game over ends Idle.
  bool started = false;
  struct Release {
    GameSession& session;
    const bool& started;
    ~Release() { session.endLaunch(started); }
  } release{gameSession_, started};
  std::exception_ptr thrown;
  try {
    started = launch();
  } catch (...) {
    thrown = std::current_exception();
  }
  if (!thrown) return;
  const std::string text = exceptionText(thrown);
  VLOGF("error launching: {}", text);
  sendStatus(events_, "Baslatilamadi", "error");
  sendModal(events_, "error", "Başlatma Hatası", "Oyun başlatılamadı:\n" + text);
}

bool Launcher::launchSteps(const std::string& playerName,
                           const std::vector<std::string>& extraGameArgs,
                           const std::string& authToken, const std::string& playId) {
  changeGameState(GameState::Launching);
  VLOG("launching mc");
  const StaffKeys keys = with_.keys.staffKeys();
  return LaunchRun(*this, {deployment_, folders_, events_, with_}, {keys.mod, keys.op, keys.guide})
      .run(playerName, extraGameArgs, authToken, playId);
}

void Launcher::LaunchMc(const std::string& playerName,
                        const std::vector<std::string>& extraGameArgs, const std::string& authToken,
                        const std::string& playId) {
  ClaimRefusal refusal{};
  if (!gameSession_.claimLaunch(&refusal)) return refuseLaunch(refusal);
  runClaimed([&] { return launchSteps(playerName, extraGameArgs, authToken, playId); });
}

void Launcher::LaunchMcSafeMode(const std::string& playerName, const std::string& authToken,
                                const std::string& playId) {
  // Claimed first: the mods' switches are not touched while a repair or another launch may be
  // reading the mods folder.
  ClaimRefusal refusal{};
  if (!gameSession_.claimLaunch(&refusal)) return refuseLaunch(refusal);
  runClaimed([&] {
    VLOG("Launching Minecraft in SAFE MODE");
    sendModal(events_, "warning", "🛡️ Güvenli Mod",
              "Minecraft kullanıcı modları devre dışı bırakılarak başlatılıyor...\n\nBu mod "
              "sadece sorun teşhisi için kullanılır.");
    // Only what this launch turns off is turned on again afterwards (of a name listed twice
    // only the first entry counts).
    std::set<std::string> switchedOff;
    std::vector<UserMod> allOff;
    base::Status off = with_.userMods.changeModConfig(
        [&](base::Result<std::vector<UserMod>> loaded) -> std::optional<std::vector<UserMod>> {
          std::vector<UserMod> mods = loaded ? std::move(*loaded) : std::vector<UserMod>{};
          std::set<std::string> listed;
          for (auto& mod : mods) {
            if (listed.insert(mod.FileName).second && mod.Enabled) switchedOff.insert(mod.FileName);
            mod.Enabled = false;
          }
          allOff = mods;
          return mods;
        });
    if (!off) VLOG("Failed to save mod config:", off.error());
    // Switched on again on every way out, still under the claim.
    struct Restore {
      UserMods& userMods;
      const std::set<std::string>& switchedOff;
      const std::vector<UserMod>& allOff;
      ~Restore() {
        if (switchedOff.empty()) return;
        base::Status st = userMods.changeModConfig(
            [this](
                base::Result<std::vector<UserMod>> current) -> std::optional<std::vector<UserMod>> {
              // The list as it is now: a mod toggled, added or removed meanwhile stays that way.
              std::vector<UserMod> mods;
              if (current) {
                mods = std::move(*current);
              } else {
                VLOG("Failed to read mod config after safe mode, restoring the earlier list:",
                     current.error());
                mods = allOff;  // switched back on below
              }
              std::set<std::string> seen;
              for (auto& mod : mods) {
                if (!seen.insert(mod.FileName).second) continue;
                if (switchedOff.count(mod.FileName) > 0 && !mod.Enabled) mod.Enabled = true;
              }
              return mods;
            });
        if (!st) VLOG("Failed to save mod config:", st.error());
      }
    } restore{with_.userMods, switchedOff, allOff};
    return launchSteps(playerName, {}, authToken, playId);
  });
}

base::Json Launcher::RepairInstallation() {
  {
    std::lock_guard lock(repairMutex_);
    ++repairsStarting_;
  }
  ClaimRefusal refusal{};
  if (!gameSession_.claimRepair(&refusal)) {
    {
      std::lock_guard lock(repairMutex_);
      --repairsStarting_;
      earlyStop_.reset();  // it was meant for this call, which does nothing
    }
    return {
        {"success", false},
        {"message", refusal == ClaimRefusal::kGame ? "⚠️ Oyun çalışırken onarım yapılamaz"
                                                   : kRepairRunningStatus}};
  }
  struct Release {
    GameSession& session;
    ~Release() { session.endRepair(); }
  } release{gameSession_};
  VLOG("repairing the installation");
  network::FileTally tally;
  LaunchRun run(*this, {deployment_, folders_, events_, with_}, RepairControl{&tally});
  {
    std::lock_guard lock(repairMutex_);
    --repairsStarting_;
    // A stop that came while this call was on its way is this repair's; an older one, or one
    // meant for an earlier repair, is not.
    if (earlyStop_ && std::chrono::steady_clock::now() - *earlyStop_ < kEarlyStopWindow) {
      VLOG("Repair stopped before it began");
      run.stopByPlayer();
    }
    earlyStop_.reset();
    stopRepair_ = [&run] { run.stopByPlayer(); };
  }
  struct Unregister {
    Launcher& launcher;
    ~Unregister() {
      std::lock_guard lock(launcher.repairMutex_);
      launcher.stopRepair_ = nullptr;
    }
  } unregister{*this};
  try {
    return run.repair();
  } catch (...) {
    const std::string text = exceptionText(std::current_exception());
    VLOGF("Repair failed: {}", text);
    sendModal(events_, "error", "Onarım Başarısız", text);
    return {{"success", false}, {"message", text}};
  }
}

base::Json Launcher::StopRepair() {
  VLOG("Repair stop requested");
  std::lock_guard lock(repairMutex_);
  if (stopRepair_) {
    stopRepair_();
    return {{"success", true}, {"running", true}};
  }
  // The page shows its stop before the repair's call is sent: that call may arrive after this.
  earlyStop_ = std::chrono::steady_clock::now();
  return {{"success", true}, {"running", repairsStarting_ > 0}};
}

}  // namespace velmor::backend
