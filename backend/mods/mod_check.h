// Which of the player's own mods would keep the game from starting, or start it wrong, read
// from what each jar declares (its fabric.mod.json) against the set the game will load: the
// loader jar, the server's mods, the enabled own mods and their nested jars, chosen the way
// the loader's resolver chooses (mod_solver.h), and the built-in ids.
// Every message is Turkish, names the mod and says what to do.
//
// One rule is the community's own, not the loader's: an own mod that answers to the id of
// a server mod is an error, though the loader would load whichever is newer; a player's
// copy must not replace the mod the server pins.
//
// Our own bounds never block a start alone: a jar read only in part, a file that could not
// be read for a passing reason, a search that reached its bound, each is a warning.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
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
  std::vector<ModJar> own;     // the enabled own mods
  std::vector<ModJar> server;  // the server's mods in the game's mods folder
  // Ids present without a jar: minecraft and java, and fabricloader while its jar is not
  // installed yet.
  std::vector<meta::BuiltinMod> builtin;
  // The server's mods were synced at least once: `server` is what the game will load.
  bool serverKnown = true;
  // The installed loader jar, a candidate like any other (its nested MixinExtras too).
  std::optional<ModJar> loader;
};

enum class ModCheckStage {
  // Before any download. On a first start (the server's mods never synced): the errors no
  // download can change (a jar that is no mod, broken metadata, the game, loader or Java a
  // mod needs, classes for a newer Java, a "breaks" among the own mods) and the warnings
  // already known then. Once the server's mods were synced: everything, against the mods
  // of the last sync (the check after the sync decides again).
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

// How many times one check may take back a choice of jars before it stops searching;
// past it, each dependency is judged on its own and an unmet one only warns.
inline constexpr size_t kModCheckMaxBacktracks = 2000;

// The problems of the own mods, in the order of `set.own`, errors of a mod before its
// warnings. Where the set cannot load, the mods are taken in turn (the loader jar and the
// server's first, then the own ones in order) and the one that breaks it is named, so the
// last own mod is the one a clash is told on.
std::vector<ModIssue> checkOwnMods(const ModSet& set, ModCheckStage stage,
                                   size_t maxBacktracks = kModCheckMaxBacktracks);

// The top-level jar each id (and alias) is loaded from in the loader's choice, for a look
// at what the game ran; empty when the set does not load or the search reached its bound.
struct LoadedMod {
  std::string fileName;
  bool own = false;
};
std::map<std::string, LoadedMod> loadedMods(const ModSet& set);

// What the check finds about the server's own mods (never shown to the player: the server
// defines them), for the log.
std::vector<std::string> serverModFindings(const ModSet& set);

// The set the game would load now, each jar read through `index` (an unchanged jar is not
// read again): the jars of the own mods folder that `config` has enabled (a jar without an
// entry counts as enabled), in the order of their names, the server's mods of the last sync
// in the game's mods folder, the installed loader jar and the built-in ids.
ModSet gatherModSet(const env::Folders& folders, const std::vector<UserMod>& config,
                    meta::ModFactsIndex& index);

// The name the player knows a mod by: its declared name, else its id, else the file's name.
std::string modDisplayName(const ModJar& jar);

}  // namespace velmor::backend
