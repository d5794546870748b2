// Facts about the machine and the running program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace velmor::base {

// The user's home directory ($HOME); empty when unknown.
std::string homeDir();

// $TMPDIR when set and not empty, else "/tmp".
std::string tempDir();

// Absolute path of the running executable.
Result<std::filesystem::path> executablePath();

// The path with every symbolic link resolved.
Result<std::filesystem::path> resolveSymlinks(const std::filesystem::path& path);

// Separates the folders of a path list such as a Java classpath or PATH.
inline constexpr char kPathListSeparator = ':';

// The folder `name` inside the user's application-data folder: on macOS under
// "Library/Application Support" of the home directory, elsewhere under $XDG_DATA_HOME (an
// absolute value only) or ".local/share". Empty when the home directory is unknown.
std::filesystem::path appDataDir(const std::string& name);

// Total physical memory in bytes (0 when the system does not say).
uint64_t totalPhysicalMemory();

// Number of logical processors (at least 1).
int logicalProcessors();

// "darwin", "linux" or "windows": the running system's name.
std::string_view osName();
// "amd64", "arm64", "386", ...: the running processor architecture.
std::string_view archName();

// How a new build of the launcher replaces the running one on this system: on macOS the
// ".app" bundle around the executable is swapped once the launcher has quit; elsewhere the
// executable file itself is moved aside and replaced.
enum class SelfSwap { kAppBundle, kExecutable };
SelfSwap selfSwap();

// The kExecutable swap. `fresh` is a complete file in the executable's folder. The path
// never lacks a program, even for a moment: `old` first becomes a second name of the
// running build (whatever was there is removed; a filesystem without hard links gets a
// copy), then one rename puts `fresh` over the executable, and the folder is synced so
// that a power cut keeps one of the two states. After a failure the executable is as it
// was and `fresh` is left for the caller.
Status replaceExecutable(const std::filesystem::path& executable,
                         const std::filesystem::path& fresh, const std::filesystem::path& old);

// Makes the folder's own entries (names made, renamed or removed in it) reach the disk.
Status syncFolder(const std::filesystem::path& folder);

}  // namespace velmor::base
