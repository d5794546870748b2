// The play button's pipeline: from a claimed game session to a started, watched game. The
// bound operations (LaunchMc, LaunchMcSafeMode) are App methods in launch.cpp; the pieces
// below need no App.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/game.h"
#include "backend/play/game_instance.h"
#include "backend/settings/settings.h"
#include "base/error.h"
#include "pkg/launcher/launcher/launcher.h"

namespace velmor::backend {

// The JVM string of earlier versions (213 characters); a launch uses the current default
// instead when the stored text is exactly this.
inline constexpr std::string_view kOldDefaultJvmArgs =
    "-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 "
    "-XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M "
    "-XX:+DisableExplicitGC -XX:+AlwaysPreTouch -XX:+ParallelRefProcEnabled";

// Offline identity: the trimmed name, its version-5 UUID in the X.500 name space, token "0".
launcher::PlayerSession makeOfflineSession(std::string_view playerName);

// The settings of a launch whose settings file cannot be read: RamAllocation 4, MaxRam 16,
// the default JVM string, everything else zero, false or empty.
ExtendedSettings fallbackLaunchSettings();

// The loading modal for one installer event; nothing for an event that shows nothing.
struct ProgressModal {
  std::string title;
  std::string message;
  double done = -1;  // the share of the preparation it marks (0..1)
};
std::optional<ProgressModal> progressModal(const launcher::Event& event);

// Pieces of a JVM argument string split at runs of white space, empty pieces dropped.
std::vector<std::string> splitJvmArgs(std::string_view text);

// The launcher's system properties, each only when its value is set, in this order:
// auth token, mod key, op key, guide key, play id.
std::vector<std::string> launcherProperties(const std::string& authToken, const std::string& modKey,
                                            const std::string& opKey, const std::string& guideKey,
                                            const std::string& playId);

}  // namespace velmor::backend
