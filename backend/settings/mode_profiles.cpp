#include "backend/settings/mode_profiles.h"

#include <algorithm>
#include <optional>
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

// The profiles' names; nothing when "profiles.json" cannot be read (then no link is known
// to be stale).
std::optional<std::set<std::string>> profileNames(const base::Result<ProfileList>& profiles) {
  if (!profiles) return std::nullopt;
  std::set<std::string> names;
  for (const auto& p : profiles->Profiles) names.insert(p.Name);
  return names;
}

}  // namespace

ModeProfiles::ModeProfiles(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}

base::Json ModeProfiles::GetModeProfiles() {
  const ModeProfileLinks links = readLinks(dataDir_ / kModeProfilesFileName);
  const auto names = links.empty() ? std::nullopt : profileNames(loadProfiles(dataDir_));
  base::Json map = base::Json::object();
  for (const auto& [playId, name] : links) {
    if (names && names->contains(name)) map[playId] = name;
  }
  return {{"success", true}, {"modeProfiles", std::move(map)}};
}

base::Json ModeProfiles::SetModeProfile(const std::string& playId, const std::string& profileName) {
  if (playId.empty()) return answer(false, "Oyun modu boş olamaz");
  const base::Result<ProfileList> profiles = loadProfiles(dataDir_);
  const auto names = profileNames(profiles);
  if (!profileName.empty()) {
    if (!names) return answer(false, "Profiller yüklenemedi: " + profiles.error().message());
    if (!names->contains(profileName)) return answer(false, "Profil bulunamadı: " + profileName);
  }
  const auto file = dataDir_ / kModeProfilesFileName;
  std::lock_guard lock(fileMutex_);
  ModeProfileLinks links = readLinks(file);
  // Links to deleted profiles go with this change; while the profiles cannot be read, none is
  // known to be stale and every other link stays.
  if (names) {
    const size_t before = links.size();
    std::erase_if(links, [&](const auto& link) { return !names->contains(link.second); });
    if (links.size() != before) {
      VLOGF("Dropped {} mode profile link(s) to deleted profiles", before - links.size());
    }
  }
  if (profileName.empty()) {
    links.erase(playId);
  } else {
    links[playId] = profileName;
  }
  if (auto st = writeLinks(file, links); !st) {
    return answer(false, "Profil bağlantısı kaydedilemedi: " + st.error().message());
  }
  return answer(true, profileName.empty() ? "Oyun modunun profil bağlantısı kaldırıldı"
                                          : "Profil oyun moduna bağlandı");
}

}  // namespace velmor::backend
