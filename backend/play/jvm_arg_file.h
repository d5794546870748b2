// The JVM argument file: the launcher's system properties hold the player's credential
// and the staff keys, so they reach the JVM through an owner-only file ("@<path>" on the
// command line) that every local user cannot read the way they can read a command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmor::backend {

// The folder of the data directory that holds a launch's argument file while the JVM
// starts (owner-only).
inline constexpr std::string_view kLaunchSecretsDirName = "launch";

// One entry of a JVM argument file: quoted, with backslash, quote and line breaks escaped,
// so any value reads back as exactly one argument.
std::string argFileEntry(std::string_view argument);

// Writes the arguments into a new owner-only file inside `folder` (made 0700) and returns
// its path. The game's command line then carries only "@<path>".
base::Result<std::filesystem::path> writeJvmArgFile(const std::filesystem::path& folder,
                                                    const std::vector<std::string>& arguments);

// Removes the argument file once the JVM has read it (or the start failed); nothing
// without one.
void removeJvmArgFile(const std::optional<std::filesystem::path>& path);

// Start-up: removes the argument files that a launcher which ended inside a launch's
// verification window left behind in `folder`. Returns how many were removed.
int removeLeftoverJvmArgFiles(const std::filesystem::path& folder);

}  // namespace velmor::backend
