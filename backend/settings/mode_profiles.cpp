#include "backend/settings/mode_profiles.h"

#include <algorithm>
#include <set>

#include "backend/settings/profiles.h"
#include "base/files.h"
#include "base/log.h"

namespace velmor::backend {

namespace {

base::Json answer(bool success, std::string message) {
  return {{"success", success}, {"message", std::move(message)}};
}

// A file that cannot be read or is not an object of strings counts as no links; only a
// missing file is quiet, anything else is worth a line in the log.
ModeProfileLinks readLinks(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  auto text = base::readFile(file);
  if (!text) {
    VLOG("Mode profiles unreadable, using none:", text.error());
    return {};
  }
  auto parsed = base::parseJson(*text);
  if (!parsed || !parsed->is_object()) {
    VLOG("Mode profiles file is not a JSON object, using none:",
         parsed ? std::string("wrong type") : parsed.error().message());
    return {};
  }
  ModeProfileLinks links;
  for (const auto& [playId, name] : parsed->items()) {
    if (!name.is_string()) {
      VLOGF("Mode profiles file has a non-text entry for '{}', using none", playId);
      return {};
    }
    links[playId] = name.get<std::string>();
  }
  return links;
}

base::Status writeLinks(const std::filesystem::path& file, const ModeProfileLinks& links) {
  base::OrderedJson j = base::OrderedJson::object();
  for (const auto& [playId, name] : links) j[playId] = name;
  return base::writeJsonFile(file, j, 2, base::kFileMode);
}

}  // namespace

ModeProfiles::ModeProfiles(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}

ModeProfileLinks ModeProfiles::liveLinks() {
  const auto file = dataDir_ / kModeProfilesFileName;
  ModeProfileLinks links = readLinks(file);
  if (links.empty()) return links;
  auto profiles = loadProfiles(dataDir_);
  std::set<std::string> names;
  if (profiles) {
    for (const auto& p : profiles->Profiles) names.insert(p.Name);
  }
  const size_t before = links.size();
  std::erase_if(links, [&](const auto& link) { return !names.contains(link.second); });
  if (links.size() != before && profiles) {
    VLOGF("Dropped {} mode profile link(s) to deleted profiles", before - links.size());
    if (auto st = writeLinks(file, links); !st) {
      VLOG("Warning: Failed to save mode profiles:", st.error());
    }
  }
  return links;
}

base::Json ModeProfiles::GetModeProfiles() {
  base::Json map = base::Json::object();
  for (const auto& [playId, name] : liveLinks()) map[playId] = name;
  return {{"success", true}, {"modeProfiles", std::move(map)}};
}

base::Json ModeProfiles::SetModeProfile(const std::string& playId, const std::string& profileName) {
  if (playId.empty()) return answer(false, "Oyun modu boş olamaz");
  if (!profileName.empty()) {
    auto profiles = loadProfiles(dataDir_);
    if (!profiles) return answer(false, "Profiller yüklenemedi: " + profiles.error().message());
    const bool exists = std::any_of(profiles->Profiles.begin(), profiles->Profiles.end(),
                                    [&](const Profile& p) { return p.Name == profileName; });
    if (!exists) return answer(false, "Profil bulunamadı: " + profileName);
  }
  ModeProfileLinks links = liveLinks();
  if (profileName.empty()) {
    links.erase(playId);
  } else {
    links[playId] = profileName;
  }
  if (auto st = writeLinks(dataDir_ / kModeProfilesFileName, links); !st) {
    return answer(false, "Profil bağlantısı kaydedilemedi: " + st.error().message());
  }
  return answer(true, profileName.empty() ? "Oyun modunun profil bağlantısı kaldırıldı"
                                          : "Profil oyun moduna bağlandı");
}

}  // namespace velmor::backend
