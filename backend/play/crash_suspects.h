// After a crash: the mods the evidence points at, strongest first. The game's own words (see
// crash_clues.h) come first, then the own mods added or changed since the last start whose
// game ended well, from a small launch history in the data folder. None is called certain.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "backend/mods/mod_check.h"
#include "backend/play/crash_clues.h"
#include "base/error.h"
#include "base/json.h"

namespace velmor::backend {

inline constexpr std::string_view kLaunchHistoryFileName = "launch_history.json";

// The enabled own mods of each start, by SHA-256, and those of the last start whose game ended
// with exit code 0. A file whose size and time are unchanged is not hashed again.
class LaunchHistory {
 public:
  explicit LaunchHistory(std::filesystem::path dataDir);
  // The own mods (file name → path) the game just started with.
  base::Status recordStart(const std::vector<std::pair<std::string, std::filesystem::path>>& own);
  // The game of the last recorded start ended with exit code 0.
  base::Status recordCleanExit();
  // Own mods of the last start that were not in the last good one, or changed since; empty
  // while no start ever ended well.
  std::vector<std::string> changedSinceLastGood() const;

 private:
  base::Json load() const;
  base::Status store(const base::Json& history) const;
  std::filesystem::path file_;
};

struct CrashSuspect {
  std::string modId;
  std::string fileName;  // the jar in the own or the server's mods; "" when none holds the id
  std::string name;
  bool ownMod = false;
  std::string reason;  // Turkish
};

// The clues and the changed own mods, matched to the jars of `set` (an id a jar nests counts as
// that jar's; an id several jars answer to, as the jar whose copy the loader loads), strongest
// first, each jar once. Ids no jar answers to are left out.
std::vector<CrashSuspect> crashSuspects(const std::vector<CrashClue>& clues,
                                        const std::vector<std::string>& changedOwnMods,
                                        const ModSet& set);

// The "crash-suspects" payload.
base::Json crashSuspectsJson(const std::vector<CrashSuspect>& suspects);

}  // namespace velmor::backend
