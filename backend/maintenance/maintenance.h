// Folders, cache clearing and the diagnostic report. The App side (OpenFolder,
// ClearCache, GetDiagnosticReport, ...) is declared in app.h; the helpers are here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/json.h"

namespace velmor::backend {

// The web view's own data folder: "webview" in the data directory, beside "cache" and not
// inside it, so that clearing the cache never pulls data from under the open window. Data
// that earlier versions kept in "cache/webview" is moved here once, by a rename, before the
// window opens; where "webview" exists already it is kept and the old folder is left for
// cache clearing. Returns the folder (not created here).
std::filesystem::path prepareWebViewDataDir(const std::filesystem::path& dataDir);

// Adds the sizes of everything below `folder` that is not a folder; entries that cannot
// be read are skipped.
int64_t folderSize(const std::filesystem::path& folder);

// A JSON value in the log's map notation: objects as "map[key:value ...]" with keys in
// ascending order, arrays as "[a b]", strings bare, numbers and booleans as written.
std::string mapText(const base::Json& value);

}  // namespace velmor::backend
