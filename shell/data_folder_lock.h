// One launcher per data folder: the window program and the dev shell both claim the folder
// before they touch anything in it, so two of them never race each other's installs.
#pragma once

#include <chrono>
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

// How long a later start keeps asking the running launcher to show its window.
inline constexpr std::chrono::seconds kAskToShowBudget{10};

// A later start: claims the data folder and, while another launcher holds it, asks that one
// to show its window. One that is just starting, or on its way out (a restart after an
// update), does not answer yet or any more, so asking goes on until the lock is free, the
// holder answers or `budget` is spent: a stopped or frozen holder costs no more than that.
// A socket path that can never work ends it at once. The claim is held() when this process
// got the folder; otherwise the holder showed its window.
base::Result<base::SingleInstance> claimOrAskToShow(
    const std::filesystem::path& dataDir, std::chrono::milliseconds budget = kAskToShowBudget);

// "another launcher (process N) already uses the data folder DIR", for a start that lost.
std::string alreadyInUseText(const base::SingleInstance& claim,
                             const std::filesystem::path& dataDir);

}  // namespace velmor::shell
