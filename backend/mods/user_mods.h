// The player's own mods: files in "user_mods" of the data directory, each with an on/off
// state in "mod_config.json". The records, the folder helpers and UserMods, which keeps
// both and copies the enabled ones into the game's mods folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/core/ports.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/json_fields.h"
#include "internal/env/env.h"

namespace velmor::backend {

inline constexpr std::string_view kUserModsFolderName = "user_mods";
inline constexpr std::string_view kModConfigFileName = "mod_config.json";

// One own mod. Size is informational only: listings read it from the folder.
struct UserMod {
  std::string FileName;
  bool Enabled = false;
  int64_t Size = 0;

  bool operator==(const UserMod&) const = default;
};

// "mod_config.json": {"userMods": [...]}; a null list reads as empty. Entries keep the
// order in which they were first added; for a repeated name only the first counts.
struct ModConfig {
  std::vector<UserMod> UserMods;

  bool operator==(const ModConfig&) const = default;
};

template <class J>
void to_json(J& j, const UserMod& m) {
  j = J::object();
  j["fileName"] = m.FileName;
  j["enabled"] = m.Enabled;
  j["size"] = m.Size;
}

template <class J>
void to_json(J& j, const ModConfig& c) {
  j = J::object();
  J list = J::array();
  for (const auto& m : c.UserMods) list.push_back(J(m));
  j["userMods"] = std::move(list);
}

// Strict (see base/json_fields.h).
void from_json(const base::Json& j, UserMod& m);
void from_json(const base::Json& j, ModConfig& c);

// The game instance's "mods" folder: <instances>/"Velmor"/"mods". Shared by the server's
// mods and the copies of the enabled own mods.
std::filesystem::path instanceModsDir(const env::Folders& folders);

// Whether a folder entry counts as a mod file: not a folder, name ending in ".jar" (lower
// case only).
bool isModFileName(std::string_view name);

// The state of `fileName` in a config list: the first entry of that exact name decides;
// a name with no entry counts as enabled.
bool isModEnabled(const std::vector<UserMod>& config, std::string_view fileName);

// The answer a dropped file gets when its copy failed ("Dosya açılamadı: …", "Hedef dosya
// oluşturulamadı", "Dosya kopyalanamadı"); none once the file is in place. `what` names the
// file's kind in the log.
std::optional<std::string> droppedCopyFailure(const base::CopyOutcome& outcome,
                                              std::string_view what);

class Packs;

class UserMods {
 public:
  // `shell` opens the file dialog of OpenModFilePicker.
  UserMods(env::Folders folders, ShellPort& shell);
  // Where the picker and the drop send a ".zip" (a resource or shader pack); without it a
  // ".zip" is refused as any other file that is no ".jar".
  void setPacks(Packs* packs) { packs_ = packs; }

  // Bound: result maps with "success" and "message" (see each operation's texts). The
  // listings also give what each jar declares ("modId", "name", "version"); the own mods'
  // listing and the two add operations also give what is wrong with a mod ("problems":
  // [{"level", "message"}]), found before any start.
  base::Json GetUserMods();
  base::Json GetServerMods();
  base::Json ToggleUserMod(const std::string& fileName, bool enabled);
  base::Json RemoveUserMod(const std::string& fileName);
  base::Json OpenModFilePicker();
  base::Json InstallModFromPath(const std::string& path);
  // The icon an own mod's jar declares: {"success": true, "dataUrl": "data:image/png;..."},
  // else {"success": false} (no icon, not a PNG, too large, or not a plain file name).
  base::Json GetModIcon(const std::string& fileName);

  // "user_mods" in the data directory, created if needed (a failure ignored).
  std::filesystem::path getUserModsDir();
  // "mod_config.json": the list, or the error of reading or decoding (callers treat an
  // error as an empty list, so every own mod counts as enabled).
  base::Result<std::vector<UserMod>> loadModConfig();
  base::Status saveModConfig(const std::vector<UserMod>& mods);
  // Changes "mod_config.json" under the file's one lock, so two changes at once lose nothing:
  // `change` gets the list as it is (or the error of reading it) and answers the list to
  // write, or nothing to leave the file as it is.
  using ModConfigChange = std::function<std::optional<std::vector<UserMod>>(
      base::Result<std::vector<UserMod>> current)>;
  base::Status changeModConfig(const ModConfigChange& change);
  // Launch step after the server's mods: copies each enabled own mod into
  // instanceModsDir() and deletes the copies of disabled ones. Files that cannot be
  // copied are skipped; the error is only for an unreadable user mods folder.
  base::Status syncUserMods();

 private:
  // A broken or missing config reads as an empty list (every own mod enabled).
  std::vector<UserMod> configOrEmpty();
  // The problems of the own mod just added, checked among the others as the listing does.
  base::Json problemsOfAdded(const std::string& fileName);

  base::Status writeModConfig(const std::vector<UserMod>& mods);

  env::Folders folders_;
  ShellPort& shell_;
  std::mutex modConfigMutex_;  // every change of "mod_config.json" in this process
  Packs* packs_ = nullptr;
};

}  // namespace velmor::backend
