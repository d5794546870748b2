/*
 * Turns crash clues and the changes since the last clean run into a list of suspect jars.
 * Candidates leads from a clue's mod id to the top-level jar that brings it. LaunchHistory keeps
 * two snapshots of the player's own mods in one JSON file: recordStart replaces "current",
 * recordCleanExit copies it to "lastGood", and changedSinceLastGood compares the two, so a start
 * must be recorded before its end is judged. crashSuspects joins both sources, jars named by clues
 * first, and crashSuspectsJson makes the list JSON.
 */
#include "backend/play/crash_suspects.h"

#include <algorithm>
#include <deque>
#include <map>

#include "base/digest.h"
#include "base/files.h"
#include "base/log.h"
#include "internal/meta/fabric/load_priority.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;

// Every jar of the set, nested ones included, as the loader ranks it for the ids it answers
// to (its id and its "provides"), with the top-level jar that brings it.
class Candidates {
 public:
  // Holders point into `set`, so the set must outlive this object; loading() in turn returns
  // pointers into this object.
  explicit Candidates(const ModSet& set) : solved_(loadedMods(set)) {
    for (const bool own : {true, false}) {
      for (const ModJar& jar : own ? set.own : set.server) {
        add(jar.facts, nullptr, {&jar, own});
        tops_.push_back({&jar, own});
      }
    }
  }

  struct Holder {
    const ModJar* jar = nullptr;
    bool own = false;
  };

  // The jar whose copy of `id` the loader loads; null when no jar answers to it.
  const Holder* loading(const std::string& id) const {
    // The solver's answer where the set solves; the rank alone where it does not (the game
    // may have started with a set the check would not choose).
    if (auto s = solved_.find(id); s != solved_.end()) {
      for (const Holder& top : tops_) {
        if (top.own == s->second.own && top.jar->fileName == s->second.fileName) return &top;
      }
    }
    auto it = byId_.find(id);
    if (it == byId_.end()) return nullptr;
    std::vector<const meta::LoadCandidate*> list;
    for (size_t i : it->second) list.push_back(&candidates_[i]);
    // The pick is matched by address below, as the same index leads from a candidate to its
    // holder.
    const meta::LoadCandidate* chosen = meta::preferredCandidate(list);
    for (size_t i : it->second) {
      if (&candidates_[i] == chosen) return &holders_[i];
    }
    return nullptr;
  }

 private:
  void add(const meta::ModFacts& facts, const meta::LoadCandidate* parent, Holder holder) {
    // A jar that is no Fabric mod or has no id is left out together with the jars nested in it.
    if (!facts.fabricMod || facts.metadata.id.empty()) return;
    const size_t at = candidates_.size();
    candidates_.push_back({facts.metadata.id, facts.metadata.version, parent});
    holders_.push_back(holder);
    byId_[facts.metadata.id].push_back(at);
    for (const std::string& alias : facts.metadata.provides) byId_[alias].push_back(at);
    // Nested jars at any depth get the same holder, so a clue about a bundled library leads to the
    // outer file.
    for (const auto& nested : facts.nested) add(nested.facts, &candidates_[at], holder);
  }

  std::map<std::string, LoadedMod> solved_;
  std::vector<Holder> tops_;
  std::deque<meta::LoadCandidate> candidates_;  // stable: nested ones point at their parent
  std::deque<Holder> holders_;
  std::map<std::string, std::vector<size_t>> byId_;
};

}  // namespace

LaunchHistory::LaunchHistory(fs::path dataDir) : file_(dataDir / kLaunchHistoryFileName) {}

base::Json LaunchHistory::load() const {
  auto text = base::readFileHead(file_, 1 << 20);
  // An unreadable or malformed file counts as no history; the next recordStart then writes a new
  // one, without "lastGood".
  if (!text) return base::Json::object();
  auto json = base::parseJson(*text);
  if (!json || !json->is_object()) return base::Json::object();
  return *json;
}

base::Status LaunchHistory::store(const base::Json& history) const {
  return base::writeJsonFile(file_, base::OrderedJson(history), 2,
                             fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
}

base::Status LaunchHistory::recordStart(const std::vector<std::pair<std::string, fs::path>>& own) {
  base::Json history = load();
  const base::Json before = history.value("current", base::Json::object());
  base::Json current = base::Json::object();
  for (const auto& [name, path] : own) {
    std::error_code ec;
    const auto size = static_cast<int64_t>(fs::file_size(path, ec));
    // A file whose size, time or hash cannot be read gets no entry, so changedSinceLastGood does
    // not report it.
    if (ec) continue;
    const auto time =
        static_cast<int64_t>(fs::last_write_time(path, ec).time_since_epoch().count());
    if (ec) continue;
    std::string sha;
    // The earlier hash is reused only when size and time are both unchanged, which spares hashing
    // every jar at every start.
    if (before.contains(name) && before[name].is_object() &&
        before[name].value("size", -1) == size && before[name].value("time", int64_t{-1}) == time) {
      sha = before[name].value("sha256", "");
    }
    if (sha.empty()) {
      auto hashed = base::hashFile(path, base::HashAlgorithm::kSha256);
      if (!hashed) continue;
      sha = *hashed;
    }
    current[name] = {{"size", size}, {"time", time}, {"sha256", sha}};
  }
  history["current"] = std::move(current);
  return store(history);
}

base::Status LaunchHistory::recordCleanExit() {
  base::Json history = load();
  if (!history.contains("current")) return {};
  history["lastGood"] = history["current"];
  return store(history);
}

std::vector<std::string> LaunchHistory::changedSinceLastGood() const {
  const base::Json history = load();
  const base::Json current = history.value("current", base::Json::object());
  // Without a clean exit on record there is nothing to compare with, so the answer is an empty
  // list rather than every mod.
  if (!history.contains("lastGood") || !history["lastGood"].is_object() || !current.is_object()) {
    return {};
  }
  const base::Json& good = history["lastGood"];
  std::vector<std::string> out;
  for (const auto& [name, entry] : current.items()) {
    const std::string sha = entry.is_object() ? entry.value("sha256", "") : "";
    // With a: h1 in "lastGood" and a: h1, b: h2 in "current", only b is listed. Names come from
    // "current", so a removed mod is not reported; an entry without a hash counts as changed.
    const bool same = good.contains(name) && good[name].is_object() &&
                      good[name].value("sha256", "") == sha && !sha.empty();
    if (!same) out.push_back(name);
  }
  return out;
}

std::vector<CrashSuspect> crashSuspects(const std::vector<CrashClue>& clues,
                                        const std::vector<std::string>& changedOwnMods,
                                        const ModSet& set) {
  // An id several jars answer to (a Fabric API module an own mod bundles too) is the one
  // the loader loads.
  const Candidates candidates(set);
  std::vector<CrashSuspect> out;
  auto listed = [&](const std::string& fileName, bool own) {
    return std::any_of(out.begin(), out.end(), [&](const CrashSuspect& s) {
      return s.fileName == fileName && s.ownMod == own;
    });
  };
  for (const CrashClue& clue : clues) {
    const Candidates::Holder* holder = candidates.loading(clue.modId);
    if (holder == nullptr) {
      VLOGF("Crash clue names {}, which no installed jar declares", clue.modId);
      continue;
    }
    const ModJar& jar = *holder->jar;
    // The first clue for a jar wins and gives the reason, so the order of `clues` matters;
    // findCrashClues puts the strongest kind first. The id kept is the clue's and may be a nested
    // mod's, while the file and display name are the outer jar's.
    if (listed(jar.fileName, holder->own)) continue;
    out.push_back({clue.modId, jar.fileName, modDisplayName(jar), holder->own, clue.reason});
  }
  for (const std::string& fileName : changedOwnMods) {
    const auto jar = std::find_if(set.own.begin(), set.own.end(),
                                  [&](const ModJar& j) { return j.fileName == fileName; });
    // Passes over changed files that are not in the set and jars a clue has already named, whose
    // reason is more specific.
    if (jar == set.own.end() || listed(fileName, true)) continue;
    out.push_back({jar->facts.fabricMod ? jar->facts.metadata.id : "", fileName,
                   modDisplayName(*jar), true,
                   "Oyunun son sorunsuz açılışından beri eklendi veya değişti."});
  }
  return out;
}

base::Json crashSuspectsJson(const std::vector<CrashSuspect>& suspects) {
  // Starting from an array keeps an empty result as [] instead of null.
  base::Json list = base::Json::array();
  for (const CrashSuspect& s : suspects) {
    list.push_back({{"modId", s.modId},
                    {"fileName", s.fileName},
                    {"name", s.name},
                    {"ownMod", s.ownMod},
                    {"reason", s.reason}});
  }
  return {{"suspects", std::move(list)}};
}

}  // namespace velmor::backend
