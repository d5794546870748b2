/*
 * The paths are only joined here: no folder is created or checked for existence, so a caller must
 * cope with one that is missing.
 */
#include "backend/play/game_instance.h"

#include "internal/env/env.h"

namespace velmor::backend {

std::filesystem::path gameInstanceDir(const env::Folders& folders) {
  return folders.instances / kInstanceName;
}

std::filesystem::path modsDirOf(const std::filesystem::path& instanceDir) {
  return instanceDir / "mods";
}

std::filesystem::path crashReportsDirOf(const std::filesystem::path& instanceDir) {
  return instanceDir / "crash-reports";
}

}  // namespace velmor::backend
