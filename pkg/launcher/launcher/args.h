// The game's and the JVM's arguments for one start.
#pragma once

#include <string>
#include <vector>

#include "internal/meta/minecraft/version.h"
#include "pkg/launcher/launcher/launcher.h"

namespace velmor::launcher {

struct LaunchArgs {
  std::vector<std::string> JavaArgs;
  std::vector<std::string> GameArgs;
};

// Game: identity, folders, version, window size (unless options.txt in gameDir has
// "fullscreen:true"), quick play, flags, then the loader's plain "game" strings.
// JVM: "-XstartOnFirstThread" on macOS, memory, the configured extra arguments, then the
// loader's plain "jvm" strings with ${version_name}, ${library_directory} and
// ${classpath_separator} filled in.
LaunchArgs createArgs(const LaunchOptions& options, const meta::VersionMeta& version,
                      const std::string& gameDir);

}  // namespace velmor::launcher
