// Folders, cache clearing and the diagnostic report. The App side (OpenFolder,
// ClearCache, GetDiagnosticReport, ...) is declared in app.h; the helpers are here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json.h"

namespace velmor::backend {

// Adds the sizes of everything below `folder` that is not a folder; entries that cannot
// be read are skipped.
int64_t folderSize(const std::filesystem::path& folder);

// A JSON value in the log's map notation: objects as "map[key:value ...]" with keys in
// ascending order, arrays as "[a b]", strings bare, numbers and booleans as written.
std::string mapText(const base::Json& value);

}  // namespace velmor::backend
