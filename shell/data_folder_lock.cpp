#include "shell/data_folder_lock.h"

#include <fmt/format.h>

#include "base/files.h"

namespace velmor::shell {

base::Result<base::SingleInstance> claimDataFolder(const std::filesystem::path& dataDir) {
  if (base::Status st = base::makeDirs(dataDir); !st) {
    return base::wrap("create the data folder", st.error());
  }
  return base::SingleInstance::claim(dataDir / kLockFileName);
}

std::string alreadyInUseText(const base::SingleInstance& claim,
                             const std::filesystem::path& dataDir) {
  const std::string who = claim.holder() > 0
                              ? fmt::format("another launcher (process {})", claim.holder())
                              : std::string("another launcher");
  return fmt::format("{} already uses the data folder {}", who, dataDir.string());
}

}  // namespace velmor::shell
