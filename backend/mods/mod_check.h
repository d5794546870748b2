// Which of the player's own mods would keep the game from starting, or start it wrong, read
// from what each jar declares (its fabric.mod.json) against the set the game will load: the
// server's mods, the enabled own mods, their nested jars and the loader's built-in ids.
// Every message is Turkish, names the mod and says what to do.
#pragma once

#include <string>
#include <vector>

#include "backend/mods/user_mods.h"
#include "internal/env/env.h"
#include "internal/meta/fabric/mod_facts.h"
#include "internal/meta/fabric/mod_facts_index.h"

namespace velmor::backend {

struct ModJar {
  std::string fileName;
  meta::ModFacts facts;
};

struct ModSet {
  std::vector<ModJar> own;                // the enabled own mods
  std::vector<ModJar> server;             // the server's mods in the game's mods folder
  std::vector<meta::BuiltinMod> builtin;  // minecraft, fabricloader, java, the loader's own
  // The server's mods were synced at least once: `server` is what the game will load.
  bool serverKnown = true;
};

enum class ModCheckStage {
  // Before any download: the errors no download can change (a jar that is no mod, broken
  // metadata, the game, loader or Java a mod needs, classes for a newer Java, a "breaks"
  // among the own mods) and the warnings already known then.
  kBeforeDownloads,
  // After the server's mods are in place: everything.
  kComplete,
};

struct ModIssue {
  std::string fileName;
  std::string modId;  // "" when the jar declares none that could be read
  std::string name;   // the mod's name, else its file name
  std::string level;  // "error" or "warning"
  std::string message;
  bool error() const { return level == "error"; }
};

// The problems of the own mods, in the order of `set.own`, errors of a mod before its
// warnings.
std::vector<ModIssue> checkOwnMods(const ModSet& set, ModCheckStage stage);

// What the check finds about the server's own mods (never shown to the player: the server
// defines them), for the log.
std::vector<std::string> serverModFindings(const ModSet& set);

// The set the game would load now, each jar read through `index` (an unchanged jar is not
// read again): the jars of the own mods folder that `config` has enabled (a jar without an
// entry counts as enabled), in the order of their names, the
// server's mods of the last sync in the game's mods folder, and the built-in ids with the
// mods of the installed loader jar.
ModSet gatherModSet(const env::Folders& folders, const std::vector<UserMod>& config,
                    meta::ModFactsIndex& index);

// The name the player knows a mod by: its declared name, else its id, else the file's name.
std::string modDisplayName(const ModJar& jar);

}  // namespace velmor::backend
