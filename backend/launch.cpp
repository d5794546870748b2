/*
 * Takes one start of the game from claiming the session to handing the running process over to
 * supervision. LaunchMc works on local copies of the settings and the instance, fills them in step
 * by step, and passes them through Prepare and then Launch; the free functions above it build the
 * pieces it needs. Steps that the game cannot start without end the launch with a modal and put
 * the state back to Idle, while mod problems are only reported. Safe mode wraps the same path with
 * the player's mods switched off.
 */
#include "backend/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "backend/app.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "pkg/env/env.h"
#include "pkg/launcher/instance/instance.h"

namespace velmor::backend {

// The id is a version 5 UUID, a hash of the trimmed name, so the same name gives the same id on
// each launch and on any machine. " Ali " and "Ali" are one player, but "ali" is another, because
// case is kept.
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

// Maps a preparation event to the modal shown for it; an event without a modal of its own gives an
// empty optional and leaves the screen as it is.
std::optional<ProgressModal> progressModal(const launcher::Event& event) {
  using namespace launcher;
  if (std::holds_alternative<MetadataResolvedEvent>(event)) {
    return ProgressModal{"Versiyon Kontrolü", "Versiyon bilgileri alındı."};
  }
  if (const auto* e = std::get_if<LibrariesResolvedEvent>(&event)) {
    return ProgressModal{"Kütüphaneler", fmt::format("{} kütüphane doğrulandı.", e->Total)};
  }
  if (const auto* e = std::get_if<AssetsResolvedEvent>(&event)) {
    return ProgressModal{"Varlıklar", fmt::format("{} varlık kontrol ediliyor...", e->Total)};
  }
  if (const auto* e = std::get_if<DownloadingEvent>(&event)) {
    int64_t percent = 0;
    // A total of zero keeps the percentage at 0 and avoids the division. Otherwise the fraction is
    // cut, not rounded: 2 of 3 files gives 66, and 100 appears only once Completed reaches Total.
    if (e->Total > 0) {
      percent = static_cast<int64_t>(std::trunc(static_cast<double>(e->Completed) /
                                                static_cast<double>(e->Total) * 100.0));
    }
    return ProgressModal{"Dosyalar İndiriliyor",
                         fmt::format("Gerekli dosyalar indiriliyor... % {} ({}/{})", percent,
                                     e->Completed, e->Total)};
  }
  if (std::holds_alternative<PostProcessingEvent>(event)) {
    return ProgressModal{"Son İşlemler", "Forge/NeoForge işlemleri yapılıyor..."};
  }
  return std::nullopt;
}

// Splits on runs of ASCII whitespace and knows no quoting: "-Xmx4G  -Da=1" gives two pieces, but
// an argument with a space inside quotes is also cut in two, with the quote characters left in.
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
    // After trailing whitespace start equals i at the end of the text, and this check keeps an
    // empty argument out of the list.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::vector<std::string> launcherProperties(const std::string& authToken,
                                            const std::string& modKey,
                                            const std::string& opKey,
                                            const std::string& guideKey,
                                            const std::string& playId) {
  // The table points at the caller's strings without copying them, and its order is the order of
  // the resulting arguments.
  const std::pair<const char*, const std::string*> table[] = {
      {"-Dvelmor.auth.token=", &authToken}, {"-Dvelmor.key.mod=", &modKey},
      {"-Dvelmor.key.op=", &opKey},         {"-Dvelmor.key.guide=", &guideKey},
      {"-Dvelmor.play=", &playId},
  };
  std::vector<std::string> out;
  for (const auto& [prefix, value] : table) {
    // An empty value drops its property altogether, so the game sees it as unset and not as an
    // empty string.
    if (!value->empty()) out.push_back(prefix + *value);
  }
  return out;
}

// Quotes one argument for a java argument file. Without quotes the java launcher would split it at
// spaces and take a # as the start of a comment; within them a backslash is an escape, so a"b\c is
// written as "a\"b\\c".
std::string argFileEntry(std::string_view argument) {
  std::string out = "\"";
  for (char c : argument) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

base::Result<std::filesystem::path> writeJvmArgFile(const std::filesystem::path& folder,
                                                    const std::vector<std::string>& arguments) {
  // A folder left from an earlier launch is fine, so EEXIST is not an error. Only the last level
  // is created, so the parent has to exist already.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return base::fileError("mkdir", folder, errno);
  }
  // Owner-only even if it existed with other rights.
  if (::chmod(folder.c_str(), 0700) != 0) return base::fileError("chmod", folder, errno);
  std::string text;
  // One quoted entry per line; line breaks inside a value were escaped above, so they cannot end
  // an entry early.
  for (const auto& arg : arguments) text += argFileEntry(arg) + "\n";
  auto path = folder / ("jvm-" + base::randomHex(8) + ".args");
  if (base::Status st = base::writeFile(path, text, base::kPrivateFileMode); !st) {
    return st.error();
  }
  return path;
}

namespace {

// Removes the argument file once the JVM has read it (or the start failed).
void removeArgFile(const std::optional<std::filesystem::path>& path) {
  if (!path) return;
  // Removal is best effort: a file that is already gone or cannot be deleted neither throws nor
  // reports anything.
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

}  // namespace

void App::LaunchMc(const std::string& playerName, const std::vector<std::string>& extraGameArgs,
                   const std::string& authToken, const std::string& playId) {
  // 1. Claim the session.
  if (!gameSession_.claimLaunch()) {
    // A refused claim belongs to a launch or game already under way, so the game state is left
    // untouched here, unlike in the later failures.
    SendStatus("⚠️ Oyun zaten çalışıyor", "warning");
    return;
  }
  SetGameState(GameState::Launching);
  VLOG("launching mc");

  // 3-4. Settings, with the fallback and the JVM string migration.
  auto loaded = GetExtendedSettings();
  // The result carries a value beside its error; on an error that value is replaced as a whole by
  // the fallback.
  ExtendedSettings settings = loaded.value;
  if (loaded.error) {
    VLOG("Failed to load settings, using defaults:", *loaded.error);
    settings = fallbackLaunchSettings();
  }
  // Only an exact match with the old default is swapped, so a string the player has edited stays
  // as it is. The change is made to this launch's copy of the settings.
  if (settings.JvmArgs == kOldDefaultJvmArgs) {
    VLOG("Updating old JVM args to new optimized defaults (removing AlwaysPreTouch)");
    settings.JvmArgs = std::string(kDefaultJvmArgs);
  }
  // RamAllocation is in gigabytes and the limits are in megabytes, with the minimum at half the
  // maximum: 4 gives 2048 and 4096.
  const int64_t minMemory = settings.RamAllocation * 512;
  const int64_t maxMemory = settings.RamAllocation * 1024;
  const launcher::WindowResolution window{settings.WindowWidth, settings.WindowHeight};

  // 5-6. The instance.
  const std::string name(kInstanceName);
  // An existing instance is loaded as it stands; the version, mod loader, memory and window given
  // here are used only when it is created for the first time.
  base::Result<launcher::Instance> fetched =
      launcher::DoesInstanceExist(name)
          ? launcher::FetchInstance(name)
          : launcher::CreateInstance(deployment_, name, std::string(kGameVersion),
                                     std::string(kModLoader), std::string(kModLoaderVersion),
                                     {.WindowResolution = window,
                                      .MinMemory = minMemory,
                                      .MaxMemory = maxMemory});
  if (!fetched) {
    VLOG("Failed to prepare instance:", fetched.error());
    SetGameState(GameState::Idle);
    SendStatus("Baslatilamadi", "error");
    SendModal("error", "❌ Kurulum Hatası",
              "Oyun kurulumu hazırlanamadı:\n" + fetched.error().message());
    return;
  }
  launcher::Instance instance = std::move(*fetched);

  // 7. This launch's memory and window (the file keeps its own values).
  instance.Config.MinMemory = minMemory;
  // Set for existing instances too, so a changed RAM or window setting takes effect on the next
  // start.
  instance.Config.MaxMemory = maxMemory;
  instance.Config.WindowResolution = window;

  // 8. Java.
  auto java = checkJava();
  if (!java) {
    VLOGF("Java setup failed: {}", java.error());
    SendStatus("Java ayarlanamadı: " + java.error().message(), "error");
    SendModal("error", "❌ Java Hatası",
              "Java kurulumu başarısız oldu:\n" + java.error().message() +
                  "\n\nLütfen tekrar deneyin veya Java klasörünü silin.");
    SetGameState(GameState::Idle);
    return;
  }
  // Has to be set before the launch options are built below, since they copy the instance and its
  // Config.
  instance.Config.Java = *java;

  // 9-10. Server mods, then the player's own.
  const auto gameDir = instance.Dir();
  SendStatus("📦 Modlar kontrol ediliyor...", "info");
  // A failed check of the server's mods is a warning, not the end of the launch: the game goes on
  // with what is in the mods folder.
  if (base::Status st = checkModsManifest(deployment_.ServerApiBaseUrl + "/mods.json",
                                          gameDir / "mods");
      !st) {
    SendStatus("⚠️ Mod kontrolü başarısız: " + st.error().message(), "warning");
    VLOG("Error checking mods:", st.error());
  } else {
    SendStatus("✅ Modlar güncel", "success");
  }
  SendStatus("🔧 Kullanıcı modları ayarlanıyor...", "info");
  if (base::Status st = syncUserMods(); !st) VLOGF("Failed to sync user mods: {}", st.error());

  // 11. Full screen must be in options.txt before the installer decides on the window size.
  if (settings.Fullscreen) setMinecraftOption(gameDir / "options.txt", "fullscreen", "true");

  // 12-13. Preparation.
  SendModal("loading", "Oyun Başlatılıyor", "Başlatma hazırlıkları yapılıyor...");
  // Copies the instance with this launch's memory, window and Java path in place; later changes to
  // the local instance would not reach Prepare.
  launcher::LaunchOptions options{.Instance = instance,
                                  .PlayerSession = makeOfflineSession(playerName),
                                  .Config = instance.Config};
  auto prepared = launcher::Prepare(
      deployment_,
      [this](const launcher::Event& event) {
        // Called for events during Prepare; those that progressModal does not map are dropped.
        if (auto modal = progressModal(event)) SendModal("loading", modal->title, modal->message);
      },
      options);
  if (!prepared) {
    SendStatus("Baslatilamadi", "error");
    VLOGF("error preparing: {}", prepared.error());
    SetGameState(GameState::Idle);
    SendModal("error", "Başlatma Hatası",
              "Hazırlık sırasında hata oluştu:\n" + prepared.error().message());
    return;
  }
  launcher::LaunchEnvironment environment = std::move(*prepared);

  // 14. The player's JVM arguments, the launcher's properties, the extra game arguments.
  if (!settings.JvmArgs.empty()) {
    auto pieces = splitJvmArgs(settings.JvmArgs);
    // The player's arguments go after the ones Prepare produced, in the order they were typed.
    environment.JavaArgs.insert(environment.JavaArgs.end(), pieces.begin(), pieces.end());
    VLOGF("Added custom JVM args: [{}]", fmt::join(pieces, " "));
  }
  // The properties hold the player's credential and the staff keys: they travel in an
  // owner-only argument file, never on the command line that every local user can read.
  std::optional<std::filesystem::path> argFile;
  const StaffKeys keys = staffKeys();
  auto properties = launcherProperties(authToken, keys.mod, keys.op, keys.guide, playId);
  // With no values to pass, no file is written, argFile stays empty and the later removal does
  // nothing.
  if (!properties.empty()) {
    auto written = writeJvmArgFile(dataDir_ / kLaunchSecretsDirName, properties);
    if (!written) {
      SendStatus("Baslatilamadi", "error");
      VLOGF("error launching: {}", written.error());
      SetGameState(GameState::Idle);
      SendModal("error", "Başlatma Hatası", "Oyun başlatılamadı:\n" + written.error().message());
      return;
    }
    argFile = *written;
    // The java launcher replaces "@path" with the file's contents, so the command line shows only
    // the path. It belongs among the JVM arguments, because after the main class it would be
    // handed to the game as plain text.
    environment.JavaArgs.push_back("@" + argFile->string());
  }
  environment.GameArgs.insert(environment.GameArgs.end(), extraGameArgs.begin(),
                              extraGameArgs.end());

  // 15-16. Start.
  SendModal("loading", "Oyun Başlatılıyor", "Java sanal makinesi başlatılıyor...");
  if (base::Status st = launcher::Launch(
          [this](const launcher::ProcessCommand& command) { return myRunner(command); },
          environment);
      !st) {
    // No supervision starts after a failed launch, so the file is removed here.
    removeArgFile(argFile);
    SendStatus("Baslatilamadi", "error");
    VLOGF("error launching: {}", st.error());
    SetGameState(GameState::Idle);
    SendModal("error", "Başlatma Hatası", "Oyun başlatılamadı:\n" + st.error().message());
    return;
  }

  // 17. Hand over to supervision.
  startGameVerification([argFile] { removeArgFile(argFile); });
  // Checked only after the hand-over, so a launch that failed earlier leaves the launcher open
  // with its error on screen.
  if (settings.CloseOnGameStart) {
    VLOG("Closing launcher as per settings...");
    startCloseOnStart();
  } else {
    VLOG("Keeping launcher open as per settings.");
  }
}

// Runs a normal launch without extra game arguments while the saved mod list has each mod
// disabled. The disabled list must be saved before LaunchMc, which syncs the user mods on its way,
// and the original is written back when LaunchMc returns, whether the game started or not.
void App::LaunchMcSafeMode(const std::string& playerName, const std::string& authToken,
                           const std::string& playId) {
  VLOG("Launching Minecraft in SAFE MODE");
  SendModal("warning", "🛡️ Güvenli Mod",
            "Minecraft kullanıcı modları devre dışı bırakılarak başlatılıyor...\n\nBu mod "
            "sadece sorun teşhisi için kullanılır.");
  auto loaded = loadModConfig();
  std::vector<UserMod> original = loaded ? *loaded : std::vector<UserMod>{};
  std::vector<UserMod> disabled = original;
  // Only the flag changes in this copy; the entries stay in the list, and original keeps each
  // mod's own setting for the write-back.
  for (auto& mod : disabled) mod.Enabled = false;
  if (base::Status st = saveModConfig(disabled); !st) VLOG("Failed to save mod config:", st.error());
  LaunchMc(playerName, {}, authToken, playId);
  if (base::Status st = saveModConfig(original); !st) VLOG("Failed to save mod config:", st.error());
}

}  // namespace velmor::backend
