// The one game instance the launcher manages, and the folders the launcher uses inside it.
#pragma once

#include <filesystem>
#include <string_view>

#include "internal/env/env.h"

namespace velmor::backend {

inline constexpr std::string_view kInstanceName = "Velmor";

// The instance folder: the installer's instances folder / "Velmor".
std::filesystem::path gameInstanceDir(const env::Folders& folders);

// The "mods" folder of an instance folder: the server's mods and the copies of the enabled
// own mods.
std::filesystem::path modsDirOf(const std::filesystem::path& instanceDir);
// The "crash-reports" folder the game writes into.
std::filesystem::path crashReportsDirOf(const std::filesystem::path& instanceDir);

}  // namespace velmor::backend
