// Which profile each game mode starts with: "mode_profiles.json" in the data directory, an
// object of play id -> profile name. A link outlives nothing: one to a profile that is gone
// is dropped when the links are read.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"

namespace velmor::backend {

inline constexpr std::string_view kModeProfilesFileName = "mode_profiles.json";

using ModeProfileLinks = std::map<std::string, std::string>;

class ModeProfiles {
 public:
  explicit ModeProfiles(std::filesystem::path dataDir);

  // Bound: {"success": true, "modeProfiles": {playId: profileName}}; never fails (a missing
  // or broken file reads as no links).
  base::Json GetModeProfiles();
  // Bound: links `playId` to an existing profile, or removes its link when `profileName` is
  // empty; {"success", "message"}.
  base::Json SetModeProfile(const std::string& playId, const std::string& profileName);

 private:
  // The stored links whose profiles still exist. Stale ones are also removed from the file,
  // but only when the profiles could be read: a broken "profiles.json" must not cost the
  // player every link.
  ModeProfileLinks liveLinks();

  std::filesystem::path dataDir_;
};

}  // namespace velmor::backend
