#include "backend/mods/mod_facts_view.h"

#include <algorithm>

namespace velmor::backend {

ModLabel modLabel(const std::string& fileName, const meta::ModFacts& facts) {
  const meta::ModMetadata& m = facts.metadata;
  // Half-read metadata is not shown as if the jar had declared it.
  if (!facts.zip || !facts.fabricMod || m.problem || !facts.problems.empty()) {
    return {"", fileName, ""};
  }
  return {m.id, m.name.empty() ? m.id : m.name, m.version};
}

std::map<std::string, OwnModReport> reportOwnMods(const env::Folders& folders,
                                                  const std::vector<UserMod>& listing,
                                                  meta::ModFactsIndex& index) {
  // Every listed mod is gathered as enabled: one read of each jar serves both checks.
  std::vector<UserMod> all;
  all.reserve(listing.size());
  for (const UserMod& m : listing) all.push_back({m.FileName, true, m.Size});
  ModSet set = gatherModSet(folders, all, index);

  std::map<std::string, OwnModReport> out;
  std::vector<ModJar> disabled;
  std::vector<ModJar> enabled;
  for (ModJar& jar : set.own) {
    out[jar.fileName].label = modLabel(jar.fileName, jar.facts);
    (isModEnabled(listing, jar.fileName) ? enabled : disabled).push_back(std::move(jar));
  }
  set.own = std::move(enabled);
  for (ModIssue& issue : checkOwnMods(set, ModCheckStage::kComplete)) {
    out[issue.fileName].problems.push_back(std::move(issue));
  }
  // A disabled mod is checked beside the enabled ones, one at a time: the check reads no
  // file, so this costs only the comparisons.
  for (ModJar& jar : disabled) {
    set.own.push_back(std::move(jar));
    const std::string& name = set.own.back().fileName;
    for (ModIssue& issue : checkOwnMods(set, ModCheckStage::kComplete)) {
      if (issue.fileName == name) out[name].problems.push_back(std::move(issue));
    }
    set.own.pop_back();
  }
  return out;
}

base::Json problemsJson(const std::vector<ModIssue>& problems) {
  base::Json list = base::Json::array();
  for (const ModIssue& p : problems) {
    list.push_back({{"level", p.level}, {"message", p.message}});
  }
  return list;
}

std::string pngDataUrl(std::string_view png) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/png;base64,";
  out.reserve(out.size() + (png.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < png.size(); i += 3) {
    const uint32_t n = (uint32_t(uint8_t(png[i])) << 16) | (uint32_t(uint8_t(png[i + 1])) << 8) |
                       uint32_t(uint8_t(png[i + 2]));
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const size_t rest = png.size() - i; rest > 0) {
    uint32_t n = uint32_t(uint8_t(png[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(png[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace velmor::backend
