#include "backend/play/crash_clues.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <map>
#include <regex>
#include <set>

#include "base/files.h"
#include "base/text.h"

namespace velmor::backend {
namespace {

// The loader's own ids and libraries it carries: never the culprit a player can act on.
bool builtIn(std::string_view id) {
  static constexpr std::string_view kIds[] = {"minecraft", "java",        "fabricloader",
                                              "mixin",     "mixinextras", "fabric-loader"};
  return std::find(std::begin(kIds), std::end(kIds), id) != std::end(kIds);
}

// Mod ids as the loader allows them; anything else in a log is not taken as one.
bool plausibleId(std::string_view id) {
  static const std::regex kId("[a-z][a-z0-9_-]{1,63}");
  return std::regex_match(id.begin(), id.end(), kId);
}

std::string clip(std::string_view text) {
  return base::clipText(std::string(text));
}

class Clues {
 public:
  void add(const std::string& id, CrashClue::Kind kind, std::string reason) {
    if (!plausibleId(id) || builtIn(id)) return;
    auto [at, fresh] = byId_.try_emplace(id, CrashClue{id, kind, reason});
    if (!fresh && kind < at->second.kind) at->second = CrashClue{id, kind, std::move(reason)};
  }
  std::vector<CrashClue> sorted() && {
    std::vector<CrashClue> out;
    for (auto& [id, clue] : byId_) out.push_back(std::move(clue));
    std::stable_sort(out.begin(), out.end(),
                     [](const CrashClue& a, const CrashClue& b) { return a.kind < b.kind; });
    return out;
  }

 private:
  std::map<std::string, CrashClue> byId_;
};

// Matches of `pattern` on the lines that hold `key`: a plain search finds the few lines
// worth a regular expression in megabytes of log.
template <class F>
void eachMatch(std::string_view text, std::string_view key, const std::regex& pattern, F&& f) {
  for (size_t at = text.find(key); at != std::string_view::npos;) {
    const size_t newline = text.rfind('\n', at);
    const size_t begin = newline == std::string_view::npos ? 0 : newline + 1;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(begin, std::min<size_t>(end - begin, 4096));
    for (std::cregex_iterator it(line.data(), line.data() + line.size(), pattern), last; it != last;
         ++it) {
      f(*it);
    }
    at = text.find(key, end);
  }
}

void loaderReport(std::string_view log, Clues& clues) {
  const size_t at = log.rfind("Incompatible mods found!");
  if (at == std::string_view::npos) return;
  // The report's lines follow the headline; a run of them, not the whole rest of the log.
  std::string_view report = log.substr(at, 64 * 1024);
  // "Mod '<name>' (<id>) <version> requires …": the name is printed as written, quotes and
  // parentheses included, so it ends only where the id, a version and the verb follow. The
  // lines saying where a mod was loaded from name it too, but blame nobody.
  static const std::regex kLine(
      R"(Mod '(.{0,200}?)' \(([a-z][a-z0-9_-]{1,63})\)( .{1,100}? )"
      R"((?:requires|recommends|is incompatible with|conflicts with) .*))");
  eachMatch(report, "Mod '", kLine, [&](const std::cmatch& m) {
    const std::string detail(base::trimSpace(m[3].str()));
    clues.add(m[2].str(), CrashClue::Kind::kLoaderReport,
              "Mod yükleyici bu modu uyumsuz buldu: " + clip(m[1].str() + " " + detail));
  });
}

void mixinFailures(std::initializer_list<std::string_view> texts, Clues& clues) {
  const std::string reason = "Bu modun oyun koduna yaptığı bir değişiklik (mixin) uygulanamadı.";
  // The fatal errors: "MixinApplyError: Mixin [<config>:<mixin> from mod <id>] from phase [...]
  // in config [<config>] FAILED during APPLY" names the mod and its mixin config.
  std::set<std::string> fatalMods;
  std::set<std::string> fatalConfigs;
  static const std::regex kFatal(
      R"(MixinApplyError: Mixin \[([^\]\n]{0,300})\] from phase \[[^\]\n]{0,100}\] in config )"
      R"(\[([^\]\n]{1,200})\])");
  static const std::regex kFatalMod(R"( from mod ([a-z][a-z0-9_-]{1,63})$)");
  for (std::string_view text : texts) {
    eachMatch(text, "MixinApplyError: Mixin [", kFatal, [&](const std::cmatch& m) {
      fatalConfigs.insert(m[2].str());
      const std::string mixin = m[1].str();
      fatalConfigs.insert(mixin.substr(0, mixin.find(':')));
      std::smatch mod;
      if (std::regex_search(mixin, mod, kFatalMod)) {
        fatalMods.insert(mod[1].str());
        clues.add(mod[1].str(), CrashClue::Kind::kMixinFailure, reason);
      }
    });
  }
  static const std::regex kFromMod(R"(\[[^\]\n]{0,300} from mod ([a-z][a-z0-9_-]{1,63})\])");
  // "Mixin apply for mod <id> failed <config>:<mixin> from mod <id> -> …" is printed for a
  // mixin whose failure is only a warning too; it counts when a fatal error names its mod or
  // its config.
  static const std::regex kApply(
      R"(Mixin apply for mod ([a-z][a-z0-9_-]{1,63}) failed ([^\s:]{1,200}))");
  for (std::string_view text : texts) {
    eachMatch(text, "Mixin apply for mod ", kApply, [&](const std::cmatch& m) {
      if (fatalMods.contains(m[1].str()) || fatalConfigs.contains(m[2].str())) {
        clues.add(m[1].str(), CrashClue::Kind::kMixinFailure, reason);
      }
    });
    eachMatch(text, " from mod ", kFromMod, [&](const std::cmatch& m) {
      clues.add(m[1].str(), CrashClue::Kind::kMixinFailure, reason);
    });
  }
}

void stackFrames(std::string_view report, Clues& clues) {
  // Mixin names its injected methods "<prefix>$<unique>$<mod id>$<method>", the prefix by
  // the kind of injector (Mixin's and MixinExtras' own), the mod id as the mod declares it.
  static const std::regex kHandler(
      R"(\b(?:handler|redirect|modify|args|constant|localvar|wrapOperation|)"
      R"(modifyExpressionValue|modifyReturnValue|modifyReceiver|wrapWithCondition|wrapMethod|)"
      R"(sugarWrapper|factoryWrapper|modifyThrowValue)\$[a-z0-9]+\$([a-z][a-z0-9_-]{1,63})\$)");
  eachMatch(report, "$", kHandler, [&](const std::cmatch& m) {
    clues.add(m[1].str(), CrashClue::Kind::kStackFrame,
              "Çökme anındaki hata zincirinde bu modun oyuna eklediği kod var.");
  });
}

void entrypoints(std::string_view text, Clues& clues) {
  static const std::regex kProvided(R"(provided by '([a-z][a-z0-9_-]{1,63})')");
  eachMatch(text, "provided by '", kProvided, [&](const std::cmatch& m) {
    clues.add(m[1].str(), CrashClue::Kind::kEntrypoint,
              "Bu modun başlangıç kodu hata verdi (asıl sorun bazen başka bir moddadır).");
  });
}

}  // namespace

std::vector<CrashClue> findCrashClues(std::string_view latestLog, std::string_view crashReport) {
  Clues clues;
  loaderReport(latestLog, clues);
  mixinFailures({latestLog, crashReport}, clues);
  for (std::string_view text : {latestLog, crashReport}) entrypoints(text, clues);
  stackFrames(crashReport, clues);
  return std::move(clues).sorted();
}

std::string readGameLogTail(const std::filesystem::path& log,
                            std::filesystem::file_time_type gameStart) {
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(log, ec);
  // Some file systems keep the time to two seconds.
  if (ec || written < gameStart - std::chrono::seconds(2)) return "";
  auto tail = base::readFileTail(log, kCrashLogTail);
  return tail ? std::move(*tail) : std::string();
}

}  // namespace velmor::backend
