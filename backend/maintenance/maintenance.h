// Folders, cache clearing and the diagnostic report: Maintenance and its helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "backend/core/ports.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/env/env.h"

namespace velmor::backend {

class SettingsStore;
class UserMods;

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

class Maintenance {
 public:
  // The report reads the settings and the own mods' states; "status" events go to `events`.
  Maintenance(env::Folders folders, EventSink& events, SettingsStore& settings, UserMods& userMods);

  // Bound: the system's opener. OpenFolder answers {"success"} or {"success": false,
  // "message"}; the folder openers make their folder first.
  base::Status OpenURL(const std::string& address);
  base::Json OpenFolder(const std::string& path);
  base::Json OpenGameFolder();
  base::Json OpenModsFolder();
  base::Json OpenLogsFolder();
  base::Json OpenLauncherLogsFolder();
  // Bound: removes the data directory's "cache"; {"success", "message", "cleared" bytes}.
  base::Json ClearCache();
  // Bound: removes the game's ".fabric", "crash-reports" and "logs".
  base::Json ClearGameCache();
  // Bound: system, settings, Java, instance, mods and the latest crash, logged as well.
  base::Json GetDiagnosticReport();

 private:
  base::Json openMadeFolder(const std::filesystem::path& folder);

  env::Folders folders_;
  EventSink& events_;
  SettingsStore& settings_;
  UserMods& userMods_;
};

}  // namespace velmor::backend
