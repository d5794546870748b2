// What the mods screen shows of a jar before any start: what it declares (id, name,
// version) and, for an own mod, what is wrong with it in the set the game would load.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "backend/mods/mod_check.h"
#include "backend/mods/user_mods.h"
#include "base/json.h"
#include "internal/env/env.h"
#include "internal/meta/fabric/mod_facts.h"
#include "internal/meta/fabric/mod_facts_index.h"

namespace velmor::backend {

// The declared id, name and version; "" / the file's name / "" when the jar is no zip or
// its fabric.mod.json is missing or broken.
struct ModLabel {
  std::string modId;
  std::string name;
  std::string version;
};
ModLabel modLabel(const std::string& fileName, const meta::ModFacts& facts);

struct OwnModReport {
  ModLabel label;
  std::vector<ModIssue> problems;
};

// Every listed own mod (`listing`: each mod file of the own mods folder with its state),
// checked at the complete stage. An enabled mod is checked among the enabled ones; a
// disabled one as if it alone were switched on as well, so the player sees what turning
// it on would bring, including what the enabled mods say about it (one that breaks it).
// Jars are read through `index`.
std::map<std::string, OwnModReport> reportOwnMods(const env::Folders& folders,
                                                  const std::vector<UserMod>& listing,
                                                  meta::ModFactsIndex& index);

// [{"level", "message"}, ...] as the page reads them.
base::Json problemsJson(const std::vector<ModIssue>& problems);

// "data:image/png;base64,..." of the bytes.
std::string pngDataUrl(std::string_view png);

}  // namespace velmor::backend
