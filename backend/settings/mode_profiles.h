// Which profile each game mode starts with: "mode_profiles.json" in the data directory, an
// object of play id -> profile name. A link to a profile that is gone is not shown, and is
// dropped from the file at its next change; while "profiles.json" cannot be read, links are
// hidden but never dropped.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/json.h"

namespace velmor::backend {

inline constexpr std::string_view kModeProfilesFileName = "mode_profiles.json";

using ModeProfileLinks = std::map<std::string, std::string>;

class ModeProfiles {
 public:
  explicit ModeProfiles(std::filesystem::path dataDir);

  // Bound: {"success": true, "modeProfiles": {playId: profileName}}, the links whose profiles
  // exist; never fails (a missing or broken file reads as no links) and writes nothing.
  base::Json GetModeProfiles();
  // Bound: links `playId` to an existing profile, or removes its link when `profileName` is
  // empty; {"success", "message"}. Changes of the file in this process are made under one
  // lock, so two at once lose nothing.
  base::Json SetModeProfile(const std::string& playId, const std::string& profileName);

 private:
  std::filesystem::path dataDir_;
  std::mutex fileMutex_;  // "mode_profiles.json"
};

}  // namespace velmor::backend
