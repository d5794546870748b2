#include "backend/mods/mod_facts_view.h"

#include <algorithm>

#include "base/digest.h"
#include "internal/meta/fabric/mod_metadata.h"

namespace velmor::backend {

ModLabel modLabel(const std::string& fileName, const meta::ModFacts& facts) {
  const meta::ModMetadata& m = facts.metadata;
  // Half-read metadata is not shown as if the jar had declared it; a jar our bounds kept us
  // from reading whole still shows what its fabric.mod.json says.
  const bool refused =
      std::any_of(facts.problems.begin(), facts.problems.end(),
                  [](const meta::ModProblem& p) { return !meta::isBoundProblem(p.kind); });
  if (!facts.zip || !facts.fabricMod || m.problem || refused) return {"", fileName, ""};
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
  // A disabled mod is checked beside the enabled ones, one at a time, as the last own mod:
  // what the enabled ones say about it (one that breaks it) is told on it. The check reads
  // no file, so this costs only the comparisons.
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
  return "data:image/png;base64," + base::base64(png);
}

}  // namespace velmor::backend
