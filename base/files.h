// Whole-file reads and writes and folder creation with the launcher's permissions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::base {

namespace fs = std::filesystem;

inline constexpr fs::perms kFileMode = static_cast<fs::perms>(0644);
inline constexpr fs::perms kPrivateFileMode = static_cast<fs::perms>(0600);
inline constexpr fs::perms kDirMode = static_cast<fs::perms>(0755);

// The whole file; a missing file is an error of kind kErrNotFound.
Result<std::string> readFile(const fs::path& path);

// Replaces the file's content with data and leaves it with exactly `mode`. The content
// goes to a temporary file beside it first, so a crash or a full disk never leaves a
// half-written file under the final name.
Status writeFile(const fs::path& path, std::string_view data, fs::perms mode = kFileMode);

// Where copyFile stopped.
enum class CopyStep { kDone, kSameFile, kOpenSource, kCreateDestination, kCopy };

struct CopyOutcome {
  CopyStep step = CopyStep::kDone;
  std::optional<Error> error;
};

// Copies source over destination (rw-rw-rw- before the umask on creation) through a
// temporary file beside it, so a copy that fails half-way leaves the destination as it was.
// A destination that already is the source (the same file, by any name) is left alone.
CopyOutcome copyFile(const fs::path& source, const fs::path& destination);

// Creates the folder and its missing parents with rwxr-xr-x.
Status makeDirs(const fs::path& path);

// Text of an errno value, the way the system words it.
std::string errnoText(int err);

// "<op> <path>: <reason>", the usual form of a failed file operation.
Error fileError(std::string_view op, const fs::path& path, int err);

// Whether `path` lies inside `folder` (both made absolute and normalised; no symlinks
// resolved). The folder itself is not inside itself.
bool isInside(const fs::path& folder, const fs::path& path);

// A name that is one plain path component: not empty, not "." or "..", no separator
// and no NUL.
bool isPlainFileName(std::string_view name);

}  // namespace velmor::base
