// What the game's own words say about which mod ended it: the mod loader's report of
// incompatible mods, a mixin that could not be applied, mixin handlers in the stack trace and
// an entrypoint that failed. Each clue names a mod id and why, in Turkish; none is a verdict.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::backend {

struct CrashClue {
  enum class Kind {
    kLoaderReport,  // "Incompatible mods found!" and its "Mod '…' (id) … requires …" lines
    kMixinFailure,  // a fatal MixinApplyError naming the mod (or its mixin config), or
                    // "[… from mod id]"
    kStackFrame,    // a mixin handler of the mod in the stack trace (handler$…$id$…)
    kEntrypoint,    // "provided by 'id'": the entrypoint's owner, often the victim
  };
  std::string modId;
  Kind kind = Kind::kLoaderReport;
  std::string reason;  // Turkish, for the player
};

// The clues in the log's end and the crash report, strongest kind first, one per mod id
// (its strongest), the loader's own ids (minecraft, java, fabricloader, mixin libraries) left
// out.
std::vector<CrashClue> findCrashClues(std::string_view latestLog, std::string_view crashReport);

// A log can grow to any size; only its end tells how the game ended.
inline constexpr size_t kCrashLogTail = 4 * 1024 * 1024;

// The end of the game's log at `log`; "" when it cannot be read or was last written before
// `gameStart`: a log left by an earlier game says nothing about this one.
std::string readGameLogTail(const std::filesystem::path& log,
                            std::filesystem::file_time_type gameStart);

}  // namespace velmor::backend
