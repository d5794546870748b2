/*
 * Keeps named profiles in a JSON file and moves their contents to and from the settings and the
 * own mods' states. Saving gathers both into one record and puts it in the list; loading writes a
 * record back to both and marks it active. Changes read the whole file, edit the list in memory
 * and write it back under fileMutex_. Saving and loading also take the repair hold first and keep
 * it until they return, while deleting takes only the lock and listing neither.
 */
#include "backend/settings/profiles.h"

#include <algorithm>

#include "backend/mods/user_mods.h"
#include "backend/settings/settings.h"
#include "base/files.h"
#include "base/log.h"

namespace velmor::backend {

void from_json(const base::Json& j, Profile& p) {
  base::requireObject(j, "Profile");
  base::readField(j, "name", p.Name);
  base::readField(j, "settings", p.Settings);
  base::readField(j, "userMods", p.UserMods);
}

void from_json(const base::Json& j, ProfileList& l) {
  base::requireObject(j, "ProfileList");
  base::readField(j, "profiles", l.Profiles);
  base::readField(j, "activeProfile", l.ActiveProfile);
}

// Takes no lock itself: a caller that writes the list back must hold fileMutex_ from this read
// until its save, or a change made in between is lost.
base::Result<ProfileList> loadProfiles(const std::filesystem::path& dataDir) {
  auto text = base::readFile(dataDir / kProfilesFileName);
  if (!text) return text.error();
  return base::parseJsonAs<ProfileList>(*text);
}

base::Status saveProfiles(const std::filesystem::path& dataDir, const ProfileList& list) {
  return base::writeJsonFile(dataDir / kProfilesFileName, base::OrderedJson(list), 2,
                             base::kFileMode);
}

namespace {

base::Json failure(std::string message) {
  return {{"success", false}, {"message", std::move(message)}};
}

// Gives the first match, or end() when there is none. The iterator points into the list, so adding
// or erasing profiles can invalidate it.
std::vector<Profile>::iterator findProfile(ProfileList& list, const std::string& name) {
  return std::find_if(list.Profiles.begin(), list.Profiles.end(),
                      [&](const Profile& p) { return p.Name == name; });
}

// The profile's own mods whose files have left the user mods folder since it was saved.
// Their states are still written back (a file put back later takes its state again), but
// the player is told they will not be in the game.
base::Json missingMods(const Profile& profile, const std::filesystem::path& modsDir) {
  base::Json missing = base::Json::array();
  if (!profile.UserMods) return missing;
  for (const auto& m : *profile.UserMods) {
    std::error_code ec;
    // The name comes from the stored profile and is joined to the folder's path, so one that is
    // empty, "." or "..", or holds a slash is reported missing without a look at the disk.
    const bool plainName = !m.FileName.empty() && m.FileName.find('/') == std::string::npos &&
                           m.FileName != "." && m.FileName != "..";
    // With ec passed, a file system error reads as "not a regular file" and lists the mod as
    // missing instead of throwing.
    if (!plainName || !std::filesystem::is_regular_file(modsDir / m.FileName, ec)) {
      missing.push_back(m.FileName);
    }
  }
  return missing;
}

// The hold against a repair for a change it would read half-done; null when refused.
std::shared_ptr<void> holdAgainstRepair(const Profiles::RepairHold& hold) {
  // Callers test only for null, so with no hold installed a dummy pointer stands for permission.
  return hold ? hold() : std::make_shared<int>(0);
}

constexpr const char* kRepairRunning = "⚠️ Onarım sürüyor, bitince tekrar deneyin";

}  // namespace

Profiles::Profiles(std::filesystem::path dataDir, SettingsStore& settings, UserMods& userMods)
    : dataDir_(std::move(dataDir)), settings_(settings), userMods_(userMods) {}

base::Json Profiles::GetProfiles() {
  auto list = loadProfiles(dataDir_);
  // A missing or unreadable file answers as success with an empty list.
  if (!list) {
    return {{"success", true}, {"profiles", base::Json::array()}, {"activeProfile", ""}};
  }
  base::Json profiles = base::Json::array();
  for (const auto& p : list->Profiles) profiles.push_back(base::Json(p));
  return {
      {"success", true}, {"profiles", std::move(profiles)}, {"activeProfile", list->ActiveProfile}};
}

base::Json Profiles::SaveProfile(const std::string& name) {
  if (name.empty()) return failure("Profil adı boş olamaz");
  // The hold lasts as long as this pointer, so it must stay a local of the whole function.
  const std::shared_ptr<void> hold = holdAgainstRepair(repairHold_);
  if (!hold) return failure(kRepairRunning);
  auto settings = settings_.GetExtendedSettings();
  if (settings.error) return failure("Ayarlar okunamadı: " + settings.error->message());

  // UserMods starts as null and is set only when the mods were both listed and decoded; otherwise
  // the profile is still saved, with its settings alone.
  Profile profile{name, settings.value, std::nullopt};
  base::Json mods = userMods_.GetUserMods();
  if (mods.value("success", false)) {
    if (auto list = base::decodeJson<std::vector<UserMod>>(mods["userMods"])) {
      profile.UserMods = std::move(*list);
    }
  }

  // Locked only now, as the lock guards the file and not the settings or mods read above; it then
  // covers the read, the edit and the write together.
  std::lock_guard lock(fileMutex_);
  auto loaded = loadProfiles(dataDir_);
  ProfileList list = loaded ? std::move(*loaded) : ProfileList{};
  // A known name is replaced in place and keeps its position: saving A into A, B leaves A first,
  // while a new C goes to the end.
  if (auto it = findProfile(list, name); it != list.Profiles.end()) {
    *it = std::move(profile);
  } else {
    list.Profiles.push_back(std::move(profile));
  }
  if (auto st = saveProfiles(dataDir_, list); !st) {
    return failure("Profil kaydedilemedi: " + st.error().message());
  }
  return {{"success", true}, {"message", "Profil başarıyla kaydedildi"}};
}

base::Json Profiles::LoadProfile(const std::string& name) {
  const std::shared_ptr<void> hold = holdAgainstRepair(repairHold_);
  if (!hold) return failure(kRepairRunning);
  std::lock_guard lock(fileMutex_);
  auto loaded = loadProfiles(dataDir_);
  if (!loaded) return failure("Profiller yüklenemedi: " + loaded.error().message());
  ProfileList list = std::move(*loaded);
  auto it = findProfile(list, name);
  if (it == list.Profiles.end()) return failure("Profil bulunamadı: " + name);
  const Profile profile = *it;
  // Null and an empty list both give 0 here, so either one clears the mod config below.
  const size_t modCount = profile.UserMods ? profile.UserMods->size() : 0;
  VLOGF("Loading profile '{}' with {} user mods", name, modCount);

  base::Json saved = settings_.SaveExtendedSettings(profile.Settings);
  // Settings go first: if they fail, the mod states and the active name are still untouched. A
  // failure with the mods further down is only logged and the load goes on.
  if (!saved.value("success", false)) return failure("Ayarlar uygulanamadı");

  if (modCount > 0) {
    if (auto st = userMods_.saveModConfig(*profile.UserMods); !st) {
      VLOG("Warning: Failed to apply mod config:", st.error());
    } else {
      VLOGF("Applied {} mod states from profile", modCount);
    }
  } else {
    // No entries: every own mod counts as enabled.
    VLOG("Profile has no saved mod states, clearing mod config");
    if (auto st = userMods_.saveModConfig({}); !st) {
      VLOG("Warning: Failed to apply mod config:", st.error());
    }
  }

  base::Json missing = missingMods(profile, userMods_.getUserModsDir());
  if (!missing.empty()) {
    VLOGF("Profile '{}' names {} own mod(s) no longer present: {}", name, missing.size(),
          missing.dump());
  }

  // Recorded only after the settings were applied. The save's result is dropped on purpose, since
  // the profile is already in effect by then.
  list.ActiveProfile = name;
  (void)saveProfiles(dataDir_, list);

  // Null stays JSON null in the answer, so the caller can tell unknown mods from an empty list.
  base::Json userMods = profile.UserMods ? base::Json(*profile.UserMods) : base::Json(nullptr);
  return {{"success", true},
          {"message", "Profil başarıyla yüklendi"},
          {"settings", base::Json(profile.Settings)},
          {"userMods", std::move(userMods)},
          {"missingMods", std::move(missing)}};
}

base::Json Profiles::DeleteProfile(const std::string& name) {
  std::lock_guard lock(fileMutex_);
  auto loaded = loadProfiles(dataDir_);
  if (!loaded) return failure("Failed to load profiles");
  ProfileList list = std::move(*loaded);
  auto it = findProfile(list, name);
  if (it == list.Profiles.end()) return failure("Profile not found");
  list.Profiles.erase(it);
  // Clears the active name along with its profile, so the file does not go on naming one that is
  // gone; the settings it applied stay as they are.
  if (list.ActiveProfile == name) list.ActiveProfile.clear();
  if (auto st = saveProfiles(dataDir_, list); !st) return failure("Failed to save profiles");
  return {{"success", true}, {"message", "Profile deleted successfully"}};
}

}  // namespace velmor::backend
