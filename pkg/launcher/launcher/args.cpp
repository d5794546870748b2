/*
 * Builds the two argument lists for a start from the launch options, the resolved version and the
 * game folder. Fixed arguments come first in each list and the version's own strings last; only
 * the JVM strings have placeholders filled in. Each option and its value are separate elements, so
 * a path with blanks needs no quoting here.
 */
#include "pkg/launcher/launcher/args.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/os.h"
#include "internal/env/env.h"

namespace velmor::launcher {
namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again: "a" to "aa" turns "a" into "aa" and stops. The pattern must not be empty, since
// that would match at every position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

bool isFullscreen(const std::string& gameDir) {
  base::Result<std::string> options =
      base::readFile(std::filesystem::path(gameDir) / "options.txt");
  // A missing or unreadable options.txt counts as not fullscreen, so the window size is then
  // passed.
  return options.ok() && options->find("fullscreen:true") != std::string::npos;
}

// Only the JVM of macOS knows this option; every other JVM refuses to start with it.
bool needsStartOnFirstThread() {
  return base::osName() == "darwin";
}

}  // namespace

LaunchArgs createArgs(const LaunchOptions& options, const meta::VersionMeta& version,
                      const std::string& gameDir) {
  const InstanceConfig& config = options.Config;
  LaunchArgs out;
  std::vector<std::string>& game = out.GameArgs;
  game = {"--username",    options.PlayerSession.Username,
          "--accessToken", options.PlayerSession.AccessToken,
          "--userType",    "msa",
          "--gameDir",     gameDir,
          "--assetsDir",   env::AssetsDir.string(),
          "--assetIndex",  version.AssetIndex.ID,
          "--version",     version.ID,
          "--versionType", version.Type};
  if (!isFullscreen(gameDir)) {
    game.insert(game.end(), {"--width", std::to_string(config.WindowResolution.Width), "--height",
                             std::to_string(config.WindowResolution.Height)});
  }
  // At most one quick play option is passed; a multiplayer target wins when both are set.
  if (!options.QuickPlayMultiplayer.empty()) {
    game.insert(game.end(), {"--quickPlayMultiplayer", options.QuickPlayMultiplayer});
  } else if (!options.QuickPlaySingleplayer.empty()) {
    game.insert(game.end(), {"--quickPlaySingleplayer", options.QuickPlaySingleplayer});
  }
  if (!options.PlayerSession.UUID.empty()) {
    game.insert(game.end(), {"--uuid", options.PlayerSession.UUID});
  }
  if (options.Demo) game.push_back("--demo");
  if (options.DisableChat) game.push_back("--disableChat");
  if (options.DisableMultiplayer) game.push_back("--disableMultiplayer");
  for (std::string& arg : meta::StringArguments(version.Arguments.Game)) {
    game.push_back(std::move(arg));
  }

  std::vector<std::string>& jvm = out.JavaArgs;
  if (needsStartOnFirstThread()) jvm.push_back("-XstartOnFirstThread");
  // Zero means not set and leaves the choice to the JVM; 512 gives "-Xms512m".
  if (config.MinMemory != 0) jvm.push_back(fmt::format("-Xms{}m", config.MinMemory));
  if (config.MaxMemory != 0) jvm.push_back(fmt::format("-Xmx{}m", config.MaxMemory));
  if (!config.JavaArgs.empty()) {
    std::string_view rest = config.JavaArgs;
    for (;;) {
      size_t blank = rest.find(' ');
      // For "-Da=1 -Db=2" the blank is at 5: "-Da=1" is added and six characters are dropped. The
      // next search finds no blank, so substr takes the whole rest and the loop ends.
      jvm.emplace_back(rest.substr(0, blank));
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
  }
  for (std::string& arg : meta::StringArguments(version.Arguments.Jvm)) {
    replaceAll(arg, "${version_name}", version.ID);
    replaceAll(arg, "${library_directory}", env::LibrariesDir.string());
    replaceAll(arg, "${classpath_separator}", ":");
    jvm.push_back(std::move(arg));
  }
  return out;
}

}  // namespace velmor::launcher
