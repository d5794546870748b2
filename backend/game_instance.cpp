/*
 * Derives the game's folders: the instance folder lies under env::InstancesDir, with mods and
 * crash-reports as direct children of an instance folder.
 */
#include "backend/game_instance.h"

#include "internal/env/env.h"

namespace velmor::backend {

std::filesystem::path gameInstanceDir() {
  return env::InstancesDir / kInstanceName;
}

std::filesystem::path modsDirOf(const std::filesystem::path& instanceDir) {
  return instanceDir / "mods";
}

std::filesystem::path crashReportsDirOf(const std::filesystem::path& instanceDir) {
  return instanceDir / "crash-reports";
}

}  // namespace velmor::backend
