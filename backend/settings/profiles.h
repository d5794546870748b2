// Named snapshots of the settings and the own mods' states, in "profiles.json" of the data
// directory: the records, their file and Profiles, which saves and applies them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/mods/user_mods.h"
#include "backend/settings/settings.h"
#include "base/error.h"
#include "base/json.h"
#include "base/json_fields.h"

namespace velmor::backend {

inline constexpr std::string_view kProfilesFileName = "profiles.json";

struct Profile {
  std::string Name;  // compared exactly, case-sensitive
  ExtendedSettings Settings;
  std::optional<std::vector<UserMod>> UserMods;  // null when the mods could not be listed

  bool operator==(const Profile&) const = default;
};

// "profiles.json": profiles in the order of first saving and the name loaded last.
struct ProfileList {
  std::vector<Profile> Profiles;
  std::string ActiveProfile;

  bool operator==(const ProfileList&) const = default;
};

template <class J>
void to_json(J& j, const Profile& p) {
  j = J::object();
  j["name"] = p.Name;
  j["settings"] = J(p.Settings);
  if (p.UserMods) {
    J list = J::array();
    for (const auto& m : *p.UserMods) list.push_back(J(m));
    j["userMods"] = std::move(list);
  } else {
    j["userMods"] = nullptr;
  }
}

template <class J>
void to_json(J& j, const ProfileList& l) {
  j = J::object();
  J list = J::array();
  for (const auto& p : l.Profiles) list.push_back(J(p));
  j["profiles"] = std::move(list);
  j["activeProfile"] = l.ActiveProfile;
}

// Strict (see base/json_fields.h).
void from_json(const base::Json& j, Profile& p);
void from_json(const base::Json& j, ProfileList& l);

// Reads "profiles.json" of dataDir; a missing file is an error like any other.
base::Result<ProfileList> loadProfiles(const std::filesystem::path& dataDir);
// Writes it indented by two blanks, keys in field order, no trailing newline, rw-r--r--.
base::Status saveProfiles(const std::filesystem::path& dataDir, const ProfileList& list);

class Profiles {
 public:
  // A profile is taken from, and applied to, `settings` and `userMods`.
  Profiles(std::filesystem::path dataDir, SettingsStore& settings, UserMods& userMods);

  // What keeps a repair from starting while a profile is saved or applied (the repair reads
  // the settings and the own mods' states): null while a repair runs, which refuses them.
  using RepairHold = std::function<std::shared_ptr<void>()>;
  void holdAgainstRepairsWith(RepairHold hold) { repairHold_ = std::move(hold); }

  // Bound: result maps. Every change of "profiles.json" in this process is made under one
  // lock, so two at once lose nothing.
  base::Json GetProfiles();
  // Refused while a repair runs ("⚠️ Onarım sürüyor, bitince tekrar deneyin"), as is
  // LoadProfile.
  base::Json SaveProfile(const std::string& name);
  // Besides the settings and mod states it applied, names the profile's own mods whose files
  // are gone ("missingMods", a list of file names, empty when none).
  base::Json LoadProfile(const std::string& name);
  base::Json DeleteProfile(const std::string& name);

 private:
  std::filesystem::path dataDir_;
  SettingsStore& settings_;
  UserMods& userMods_;
  RepairHold repairHold_;
  std::mutex fileMutex_;  // "profiles.json"
};

}  // namespace velmor::backend
