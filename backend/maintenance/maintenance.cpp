/*
 * Opens folders with the system, empties the launcher's and the game's caches, and gathers the
 * diagnostic report. The openers for known folders go through openMadeFolder to OpenFolder, which
 * turns a status into the JSON answer. Both cache clearers look at a path without following links
 * before they remove it, and ClearCache measures it with folderSize first. The report collects
 * facts from the settings, Java, instance, mod and crash helpers, and mapText writes it to the
 * log.
 */
#include "backend/maintenance/maintenance.h"

#include "backend/core/notices.h"
#include "backend/java/java.h"
#include "backend/mods/user_mods.h"
#include "backend/play/crash_analysis.h"
#include "backend/play/game_instance.h"
#include "backend/settings/settings.h"
#include "base/desktop.h"
#include "base/files.h"
#include "base/log.h"
#include "base/os.h"
#include "internal/env/env.h"
#include "pkg/launcher/instance/instance.h"

namespace velmor::backend {

namespace fs = std::filesystem;

// symlink_status answers "not found" for a missing path, so both tests below work without looking
// at `ec`. Anything already at the new place, even a dangling link, rules the move out.
fs::path prepareWebViewDataDir(const fs::path& dataDir) {
  const fs::path folder = dataDir / "webview";
  const fs::path earlier = dataDir / "cache" / "webview";
  std::error_code ec;
  // A link in the old place is not followed: it goes with the cache.
  if (fs::exists(fs::symlink_status(folder, ec)) ||
      !fs::is_directory(fs::symlink_status(earlier, ec))) {
    return folder;
  }
  // A failed rename is only logged. The new path is returned either way, and the data then stays
  // in the old place.
  if (base::Status st = base::renamePath(earlier, folder); !st) {
    VLOG("Cannot move the web view's data:", st.error());
  } else {
    VLOGF("Moved the web view's data to {}", folder.string());
  }
  return folder;
}

int64_t folderSize(const fs::path& folder) {
  int64_t total = 0;
  std::error_code ec;
  // A folder that is missing or cannot be opened sets `ec`, and the result is 0.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Each entry has its own error code, so a bad entry is skipped, while an error of the iterator
    // itself ends the walk with the sum so far.
    std::error_code entryError;
    auto status = it->symlink_status(entryError);
    if (entryError || fs::is_directory(status)) continue;
    if (fs::is_regular_file(status)) {
      auto size = it->file_size(entryError);
      if (!entryError) total += static_cast<int64_t>(size);
    } else if (fs::is_symlink(status)) {
      // A link adds its own size, not that of its target.
      if (auto link = base::linkFacts(it->path()); link) total += link->size;
    }
  }
  return total;
}

// Recurses through objects and arrays: {"a": "x", "b": [1, 2]} becomes map[a:x b:[1 2]]. Nothing
// is sorted here; the key order is the one the JSON type iterates in. Strings are not escaped, so
// the text is for reading and cannot be parsed back.
std::string mapText(const base::Json& value) {
  switch (value.type()) {
    case base::Json::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ' ';
        first = false;
        out += key + ":" + mapText(item);
      }
      return out + "]";
    }
    case base::Json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ' ';
        out += mapText(value[i]);
      }
      return out + "]";
    }
    case base::Json::value_t::string:
      return value.get<std::string>();
    case base::Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case base::Json::value_t::number_float:
      return fmt::format("{}", value.get<double>());
    case base::Json::value_t::null:
      return "<nil>";
    // Integers end up here, and dump writes their digits.
    default:
      return value.dump();
  }
}

// The events, settings and mods are held by reference and must outlive this object.
Maintenance::Maintenance(env::Folders folders, EventSink& events, SettingsStore& settings,
                         UserMods& userMods)
    : folders_(std::move(folders)), events_(events), settings_(settings), userMods_(userMods) {}

base::Status Maintenance::OpenURL(const std::string& address) {
  return base::openWithSystem(address);
}

base::Json Maintenance::OpenFolder(const std::string& path) {
  if (base::Status st = base::openWithSystem(path); !st) {
    return {{"success", false}, {"message", st.error().message()}};
  }
  return {{"success", true}};
}

// The result of making the folder is dropped; the answer comes from OpenFolder alone.
base::Json Maintenance::openMadeFolder(const fs::path& folder) {
  (void)base::makeDirs(folder);
  return OpenFolder(folder.string());
}

base::Json Maintenance::OpenGameFolder() {
  return openMadeFolder(gameInstanceDir(folders_));
}
base::Json Maintenance::OpenModsFolder() {
  return openMadeFolder(gameInstanceDir(folders_) / "mods");
}
base::Json Maintenance::OpenLogsFolder() {
  return openMadeFolder(gameInstanceDir(folders_) / "logs");
}
base::Json Maintenance::OpenLauncherLogsFolder() {
  return openMadeFolder(folders_.root / "logs");
}

base::Json Maintenance::ClearCache() {
  int64_t total = 0;
  // Only the data directory's own "cache": the web view keeps its data in "webview" beside
  // it, and a "cache" in the working directory belongs to whoever made it.
  const fs::path cache = folders_.root / "cache";
  std::error_code ec;
  // A link in the place of "cache" is no directory by this test. It is left alone, and the answer
  // is a success with 0 bytes.
  if (fs::is_directory(fs::symlink_status(cache, ec))) {
    // Measured before the removal, since afterwards nothing is left to measure. A tree of 1572864
    // bytes is reported as "1.50 MB".
    const int64_t size = folderSize(cache);
    if (base::Status st = base::removeTree(cache); !st) {
      return {{"success", false}, {"message", "Cache: " + st.error().message()}, {"cleared", 0}};
    }
    total = size;
  }
  return {{"success", true},
          {"message", fmt::format("{:.2f} MB temizlendi", static_cast<double>(total) / 1048576.0)},
          {"cleared", total}};
}

// Counts folders, not bytes as ClearCache does. A folder that cannot be removed does not stop the
// others, and the failure answer still carries the number that went.
base::Json Maintenance::ClearGameCache() {
  int cleared = 0;
  std::vector<std::string> errors;
  for (const char* name : {".fabric", "crash-reports", "logs"}) {
    const fs::path path = gameInstanceDir(folders_) / name;
    std::error_code ec;
    // A missing folder is neither an error nor counted. A dangling link does count as present and
    // is removed.
    if (!fs::exists(fs::symlink_status(path, ec))) continue;
    // The game's folders may hold links; they go as links, what they point at stays.
    if (base::Status st = base::removeTree(path); !st) {
      errors.push_back(path.string() + ": " + st.error().message());
      continue;
    }
    VLOGF("Cleared cache directory: {}", path.string());
    ++cleared;
  }
  if (!errors.empty()) {
    return {{"success", false},
            {"message", "Bazı önbellekler temizlenemedi"},
            {"errors", errors},
            {"cleared", cleared}};
  }
  sendStatus(events_, "✅ Oyun önbelleği temizlendi", "success");
  return {{"success", true},
          {"message", fmt::format("{} klasör temizlendi", cleared)},
          {"cleared", cleared}};
}

// A part that cannot be read does not fail the report: the settings keys are left out, and the
// counts stay 0.
base::Json Maintenance::GetDiagnosticReport() {
  base::Json report = base::Json::object();
  report["os"] = std::string(base::osName());
  report["arch"] = std::string(base::archName());
  report["numCPU"] = base::logicalProcessors();
  report["totalRAM_GB"] =
      static_cast<double>(base::totalPhysicalMemory()) / (1024.0 * 1024.0 * 1024.0);
  if (auto settings = settings_.GetExtendedSettings(); !settings.error) {
    report["ramAllocation"] = settings.value.RamAllocation;
    report["garbageCollector"] = settings.value.GarbageCollector;
    report["jvmArgs"] = settings.value.JvmArgs;
  }
  auto java = findJavaExecutable(folders_.java, JavaSearch::kAnyLenient);
  // Two layers: the search itself may fail, or it may succeed and find nothing. Both are reported
  // as not found.
  const bool javaFound = java && java->has_value();
  report["javaFound"] = javaFound;
  report["javaPath"] = javaFound ? (*java)->string() : "";
  std::error_code ec;
  report["javaNeedsRedownload"] = fs::exists(folders_.java / kJavaRedownloadMarker, ec);
  report["instanceExists"] = launcher::DoesInstanceExist(std::string(kInstanceName));

  int modCount = 0;
  for (fs::directory_iterator it(instanceModsDir(folders_), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The match is case-sensitive and on the very end of the name, so "a.jar.disabled" is not
    // counted.
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".jar") == 0) ++modCount;
  }
  report["modCount"] = modCount;

  int enabled = 0;
  int total = 0;
  if (auto mods = userMods_.loadModConfig(); mods) {
    total = static_cast<int>(mods->size());
    for (const auto& m : *mods) enabled += m.Enabled ? 1 : 0;
  }
  report["userModsEnabled"] = enabled;
  report["userModsTotal"] = total;

  const std::string crash = readLatestCrashReport(gameInstanceDir(folders_));
  report["latestCrash"] = crash.empty() ? "" : extractCrashSummary(crash);
  VLOG("Diagnostic report generated:", mapText(report));
  return report;
}

}  // namespace velmor::backend
