// One launcher per data folder: the window program and the dev shell both claim the folder
// before they touch anything in it, so two of them never race each other's installs.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/single_instance.h"

namespace velmor::shell {

// The lock and the socket a later start asks through, both in the data folder.
inline constexpr const char* kLockFileName = "launcher.lock";
inline constexpr const char* kSocketFileName = "launcher.sock";

// Creates the data folder when missing and tries to lock it for this process.
base::Result<base::SingleInstance> claimDataFolder(const std::filesystem::path& dataDir);

// "another launcher (process N) already uses the data folder DIR", for a start that lost.
std::string alreadyInUseText(const base::SingleInstance& claim,
                             const std::filesystem::path& dataDir);

}  // namespace velmor::shell
