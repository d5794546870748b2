/*
 * Works out which mods the loader would pick from the player's and the server's jars, and words
 * each problem for the player. gatherModSet collects the jars' facts; OwnModCheck then filters
 * them in admit, unfolds nested jars into candidates, records their "depends" and "breaks" as
 * needs, and has choose turn these into clauses for a search. run explains the outcome per own
 * mod, while loaded just reads the choice. The steps fill shared vectors that refer to each other
 * by index, so their order is fixed and one object serves one call.
 */
#include "backend/mods/mod_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "backend/core/game.h"
#include "backend/mods/mod_solver.h"
#include "backend/mods/server_mods.h"
#include "base/files.h"
#include "internal/meta/fabric/version_predicate.h"

namespace velmor::backend {
namespace {

using meta::ModFacts;
using meta::ModMetadata;

// The problem that makes the loader refuse the jar; our bounds and a passing read failure
// are no such problem.
const meta::ModProblem* refusalOf(const ModFacts& facts) {
  // The jar's own problems are looked at before the metadata's. The returned pointer leads into
  // `facts` and is good only as long as that lives.
  for (const meta::ModProblem& p : facts.problems) {
    if (!meta::isBoundProblem(p.kind)) return &p;
  }
  const auto& p = facts.metadata.problem;
  return p && !meta::isBoundProblem(p->kind) ? &*p : nullptr;
}

// A nested jar the loader reads (a zip with fabric.mod.json) whose metadata it refuses.
bool refusedInside(const ModFacts& facts) {
  // Goes down through the nested jars and stops at the first refusal at any depth.
  for (const meta::NestedModJar& n : facts.nested) {
    if (!n.facts.zip || !n.facts.fabricMod) continue;
    if (refusalOf(n.facts) != nullptr || refusedInside(n.facts)) return true;
  }
  return false;
}

// Whether the metadata was read whole and the loader accepts it.
bool readable(const ModFacts& facts) {
  // Stricter than "not refused": a bound problem in the metadata is no refusal, but it leaves the
  // metadata incomplete, so such a jar is not readable either.
  return facts.zip && facts.fabricMod && refusalOf(facts) == nullptr && !facts.metadata.problem &&
         !facts.metadata.id.empty();
}

bool setAside(const ModMetadata& m) {
  return m.environment == meta::ModEnvironment::kServer;
}

std::string inQuotes(const std::string& text) {
  return "\"" + text + "\"";
}

std::string joinPredicates(const std::vector<std::string>& predicates) {
  // An empty list means no version at all, an empty predicate any version. The list {">=1.2", ""}
  // reads ">=1.2 veya *".
  if (predicates.empty()) return "hiçbir sürüm";
  std::vector<std::string> shown;
  for (const std::string& p : predicates) shown.push_back(p.empty() ? "*" : p);
  return fmt::format("{}", fmt::join(shown, " veya "));
}

// An empty list meets nothing; a predicate that cannot be read meets nothing either.
bool meets(const std::vector<std::string>& predicates, const std::string& version) {
  if (predicates.empty()) return false;
  base::Result<bool> ok = meta::matchesAnyPredicate(predicates, meta::ModVersion::parse(version));
  return ok.ok() && *ok;
}

// Ids that the messages treat as a version of the platform, not as a mod the player could add or
// switch off.
bool isCoreId(const std::string& id) {
  return id == "minecraft" || id == "fabricloader" || id == "java";
}

// The id's version as the player reads it ("Minecraft 1.21.4").
std::string coreName(const std::string& id) {
  // Anything but the first two ids comes out as Java. tellNeed calls this for every built-in id,
  // so a new one needs its own name here.
  if (id == "minecraft") return "Minecraft";
  if (id == "fabricloader") return "Fabric Loader";
  return "Java";
}

// explain takes the tops in this order, which decides who is blamed when two of them clash.
enum class Origin { kLoader, kServer, kOwn };

// A top-level jar that takes part in the loader's choice.
struct Top {
  // Points into the ModSet, which has to stay in place for the whole check.
  const ModJar* jar;
  Origin origin;
  size_t ownIndex = 0;  // in set.own, for an own jar
  int root = -1;        // its candidate, once sorted
};

// One "depends" or "breaks" of a candidate.
struct Need {
  int candidate;
  bool breaks;
  std::string id;
  // Points into the candidate's metadata, which the ModSet owns.
  const std::vector<std::string>* predicates;
  std::vector<int> matches;  // candidates answering to `id` in a version it names
  bool fixed = false;        // `id` is built in
  bool fixedMet = false;     // ...in a version it names
  // kNo binds the search. The others put no clause into it and lead to a warning at most: the
  // server's mods are not known yet, a jar read in part may hold the mod, or the only fitting mod
  // is set aside for this side.
  enum class Soft { kNo, kLater, kUnread, kServerSide } soft = Soft::kNo;
};

// Why an own mod had to be left out when the set was taken mod by mod.
enum class Blame { kNone, kItsNeeds, kOthersNeeds };

class OwnModCheck {
 public:
  // decideAll_ says whether a missing mod may be judged now. Without it, needs on anything but the
  // built-in ids and the loader are dropped, because the server's mods may still bring them.
  OwnModCheck(const ModSet& set, ModCheckStage stage, size_t maxBacktracks)
      : set_(set),
        decideAll_(stage == ModCheckStage::kComplete || set.serverKnown),
        maxBacktracks_(maxBacktracks),
        perOwn_(set.own.size()) {}

  // Maps each id and provided id of the chosen candidates to the top-level file it came in, so a
  // nested mod shows the jar around it. The map is empty when the set does not load or the search
  // hit its bound.
  std::map<std::string, LoadedMod> loaded() {
    prepare();
    std::map<std::string, LoadedMod> out;
    const std::vector<bool> all(tops_.size(), true);
    // No value means that the search gave up at its bound, false that no choice exists.
    std::optional<bool> solved = choose(all, all, chosen_);
    if (!solved || !*solved) return out;
    for (size_t c = 0; c < candidates_.size(); ++c) {
      if (!chosen_[c]) continue;
      const Top& top = topOf(static_cast<int>(c));
      for (const std::string& key : candidates_[c].keys()) {
        out[key] = {top.jar->fileName, top.origin == Origin::kOwn};
      }
    }
    return out;
  }

  // Issues are gathered per own mod, so the result follows the order of set.own no matter which
  // step found them.
  std::vector<ModIssue> run() {
    prepare();
    judge();
    std::vector<ModIssue> out;
    for (std::vector<ModIssue>& issues : perOwn_) {
      // Errors of a mod before its warnings.
      std::stable_partition(issues.begin(), issues.end(),
                            [](const ModIssue& i) { return i.error(); });
      for (ModIssue& issue : issues) out.push_back(std::move(issue));
    }
    return out;
  }

 private:
  // `own` is an index into set_.own, not into tops_.
  void add(size_t own, const char* level, std::string message) {
    const ModJar& jar = set_.own[own];
    perOwn_[own].push_back({jar.fileName, jar.facts.fabricMod ? jar.facts.metadata.id : "",
                            modDisplayName(jar), level, std::move(message)});
  }
  std::string nameOf(size_t own) const { return inQuotes(modDisplayName(set_.own[own])); }

  // Each step reads what the one before filled: candidates come from tops_, and needs look ids up
  // in byKey_, builtin_ and serverSide_, which nested jars add to as well.
  void prepare() {
    admit();
    buildCandidates();
    buildNeeds();
  }

  // What each jar is on its own, and which ones take part in the choice.
  void admit() {
    // The loader has to be first, because certain() looks for it at tops_[0].
    if (set_.loader && readable(set_.loader->facts) && !setAside(set_.loader->facts.metadata)) {
      tops_.push_back({&*set_.loader, Origin::kLoader});
    }
    std::set<std::string> serverIds;
    for (const ModJar& jar : set_.server) {
      const ModFacts& f = jar.facts;
      if (jar.fileName.starts_with(".")) continue;
      // What such a jar offers may be unknown, so from here on a missing mod can only be warned
      // about.
      if (f.partial() || f.readFailed()) unread_ = true;
      if (!readable(f)) continue;
      // A mod set aside does not enter serverIds, so an own copy of it is not reported as a
      // duplicate.
      if (setAside(f.metadata)) {
        serverSide_[f.metadata.id].push_back(f.metadata.version);
        continue;
      }
      tops_.push_back({&jar, Origin::kServer});
      serverIds.insert(f.metadata.id);
      serverIds.insert(f.metadata.provides.begin(), f.metadata.provides.end());
    }
    // Comes last because admitOwn compares against the complete serverIds.
    for (size_t i = 0; i < set_.own.size(); ++i) {
      if (admitOwn(i, serverIds)) tops_.push_back({&set_.own[i], Origin::kOwn, i});
    }
  }

  // Tests go from the file to its metadata, and the first one that rules the jar out returns
  // false. Findings that do not keep the loader from taking the jar are added on the way, and the
  // jar still joins the choice.
  bool admitOwn(size_t i, const std::set<std::string>& serverIds) {
    const ModJar& jar = set_.own[i];
    const ModFacts& f = jar.facts;
    const std::string name = nameOf(i);
    if (jar.fileName.starts_with(".")) {
      add(i, "warning",
          fmt::format("{} dosyasının adı nokta ile başlıyor; oyun böyle gizli dosyaları mod "
                      "olarak yüklemez. Mod olarak kullanmak istiyorsanız adını değiştirin.",
                      jar.fileName));
      return false;
    }
    if (f.readFailed()) {
      add(i, "warning",
          fmt::format("{} dosyası okunamadı; oyun bu dosyayı almayacak. Dosyanın izinlerini "
                      "denetleyin veya modu yeniden ekleyin.",
                      jar.fileName));
      return false;
    }
    // No return here: the part that was read may still show a reason for refusal below.
    if (f.partial()) {
      add(i, "warning",
          fmt::format("{}: Bu mod tam olarak denetlenemedi (çok büyük ya da iç içe); oyun yine "
                      "de yüklemeyi deneyecek.",
                      name));
      unread_ = true;
    }
    if (!f.zip) {
      add(i, "error",
          fmt::format("{} bir mod dosyası değil (zip arşivi değil); oyun bu yüzden hiçbir modu "
                      "yükleyemez. Bu dosyayı kaldırın.",
                      name));
      return false;
    }
    if (!f.fabricMod) {
      // The mod information may lie in the part that was not read, so nothing is claimed about its
      // absence.
      if (f.partial()) return false;
      // A jar marked for both loaders is called a NeoForge mod.
      if (f.forgeMod || f.neoForgeMod) {
        add(i, "warning",
            fmt::format("{} bir {} modu; Fabric ile yüklenmez. Kaldırın veya modun Fabric "
                        "sürümünü indirin.",
                        name, f.neoForgeMod ? "NeoForge" : "Forge"));
      } else if (f.resourcePack) {
        add(i, "warning",
            fmt::format("{} bir kaynak paketi, mod değil; oyun onu mod olarak yüklemez. "
                        "Kaynak paketleri klasörüne koyun.",
                        name));
      } else {
        add(i, "warning",
            fmt::format("{} içinde Fabric mod bilgisi (fabric.mod.json) yok; oyun onu "
                        "yüklemez. Kaldırın.",
                        name));
      }
      return false;
    }
    // The loader does not open the nested jars of a mod it sets aside for this side.
    if (refusalOf(f) != nullptr || (!setAside(f.metadata) && refusedInside(f))) {
      add(i, "error",
          fmt::format("{} modunun bilgileri (fabric.mod.json) okunamadı veya geçersiz; oyun "
                      "başlamaz. Modu yeniden indirin veya kapatın.",
                      name));
      return false;
    }
    if (!readable(f)) return false;  // not read whole: said above
    const ModMetadata& m = f.metadata;
    for (const meta::ModProblem& w : m.warnings) {
      add(i, "warning",
          w.kind == meta::ModProblemKind::kUnknownSide
              ? fmt::format("{} modunun \"side\" değeri tanınmıyor; oyun onu her iki tarafta da "
                            "yükler.",
                            name)
              : fmt::format("{} modunun bilgilerinde oyunun yok saydığı bir değer var ({}).", name,
                            w.detail));
    }
    if (setAside(m)) {
      // Verified, then set aside as the loader does: nothing else of it counts.
      add(i, "warning",
          fmt::format("{} yalnızca sunucu için yapılmış; oyunda yüklenmez. Kapatabilirsiniz.",
                      name));
      serverSide_[m.id].push_back(m.version);
      return false;
    }
    // Class file versions run 44 ahead of the Java version: 65 is Java 21, so a jar with 66 is
    // said to need Java 22. The jar stays in the choice, so its needs are judged too.
    if (f.classMajor > meta::kJava21ClassMajor) {
      add(i, "error",
          fmt::format("{} Java {} gerektiriyor; oyun Java 21 ile çalışır. Modun Java 21 ile "
                      "çalışan sürümünü indirin veya kapatın.",
                      name, f.classMajor - 44));
    }
    // The community's rule: the server pins its mods; a player's copy never replaces one.
    if (decideAll_) {
      // Both sides count with their provided ids: an own mod that merely provides an id of a
      // server mod is a duplicate as well. The first hit is reported and ends the test.
      std::vector<std::string> ids{m.id};
      ids.insert(ids.end(), m.provides.begin(), m.provides.end());
      for (const std::string& id : ids) {
        if (!serverIds.contains(id)) continue;
        add(i, "error",
            fmt::format("{}, sunucunun {} moduyla aynı mod ({}); bu kopya sunucunun modunun "
                        "yerine geçer. Sunucu kendi sürümünü ister: bu kopyayı kapatın.",
                        name, inQuotes(serverModName(id)), id));
        return false;
      }
    }
    return true;
  }

  // Finds the name behind an id or a provided id; the bare id serves when no server jar answers to
  // it.
  std::string serverModName(const std::string& id) const {
    for (const ModJar& jar : set_.server) {
      const ModMetadata& m = jar.facts.metadata;
      if (m.id == id || std::find(m.provides.begin(), m.provides.end(), id) != m.provides.end()) {
        return modDisplayName(jar);
      }
    }
    return id;
  }

  // Adds a jar and then, depth first, what is nested in it. For A holding B holding C, the nest
  // values are 0, 1 and 2, the parents are none, A and B, and all three share A's top.
  void addCandidates(const ModFacts& facts, int top, int parent, int nest) {
    const ModMetadata& m = facts.metadata;
    // Taken before the push, so it is this candidate's own position. choose reads `parent` after
    // the sort, which must therefore keep it on the same candidate.
    const int index = static_cast<int>(candidates_.size());
    candidates_.push_back({m.id, m.version, m.provides, &m, top, parent, nest});
    for (const meta::NestedModJar& n : facts.nested) {
      // Not a zip, no fabric.mod.json: the loader passes it by.
      if (!n.facts.zip || !n.facts.fabricMod) continue;
      if (!readable(n.facts)) continue;
      // Its nested jars are not visited either, just as the loader would not open them.
      if (setAside(n.facts.metadata)) {
        serverSide_[n.facts.metadata.id].push_back(n.facts.metadata.version);
        continue;
      }
      addCandidates(n.facts, top, index, nest + 1);
    }
  }

  void buildCandidates() {
    for (size_t t = 0; t < tops_.size(); ++t) {
      addCandidates(tops_[t].jar->facts, static_cast<int>(t), -1, 0);
    }
    // Sorting comes before any index is stored: the roots and the lists in byKey_ are positions in
    // the sorted vector.
    sortByLoaderPreference(candidates_);
    for (size_t c = 0; c < candidates_.size(); ++c) {
      const LoaderCandidate& m = candidates_[c];
      if (m.root()) tops_[static_cast<size_t>(m.top)].root = static_cast<int>(c);
      for (const std::string& key : m.keys()) byKey_[key].push_back(static_cast<int>(c));
    }
    for (const meta::BuiltinMod& b : set_.builtin) builtin_[b.id] = b.version;
  }

  // Before a first start's downloads only the built-in ids and the loader are certain.
  bool certain(const std::string& id) const {
    if (builtin_.contains(id)) return true;
    return !tops_.empty() && tops_[0].origin == Origin::kLoader &&
           tops_[0].jar->facts.metadata.id == id;
  }

  // Resolves each id once, so that the search and the messages work with indexes and not with
  // version texts.
  void buildNeeds() {
    for (size_t c = 0; c < candidates_.size(); ++c) {
      const ModMetadata& m = *candidates_[c].metadata;
      for (const bool breaks : {false, true}) {
        for (const auto& [id, predicates] : breaks ? m.breaks : m.depends) {
          // An empty list: a "breaks" that never applies.
          if (breaks && predicates.empty()) continue;
          Need need{static_cast<int>(c), breaks, id, &predicates};
          // A built-in id is settled by its version alone; jars that claim the same id are not
          // looked at.
          if (auto b = builtin_.find(id); b != builtin_.end()) {
            need.fixed = true;
            need.fixedMet = meets(predicates, b->second);
          } else if (auto k = byKey_.find(id); k != byKey_.end()) {
            // A mod answers its own need too, as the loader counts it.
            for (int other : k->second) {
              // Versions are filtered here. With x 1.0 and x 2.1 present, a need for x ">=2" lists
              // only the second. A "depends" left without a match cannot be met.
              if (meets(predicates, candidates_[static_cast<size_t>(other)].version)) {
                need.matches.push_back(other);
              }
            }
          }
          if (!breaks && !need.fixed) need.soft = softness(need);
          if (!breaks && !need.fixed && !decideAll_ && !certain(id)) {
            continue;  // the server's mods may bring it: decided once they are known
          }
          needs_.push_back(std::move(need));
        }
      }
    }
  }

  // Asked for "depends" on ids that are not built in. The reasons are tried from definite to
  // vague. A soft need may still be met by the choice, which is why tellSoftNeeds checks it again.
  Need::Soft softness(const Need& need) const {
    // The resolver turns a need of a mod set aside for this side into a suggestion.
    if (!byKey_.contains(need.id)) {
      if (auto s = serverSide_.find(need.id); s != serverSide_.end()) {
        for (const std::string& version : s->second) {
          if (meets(*need.predicates, version)) return Need::Soft::kServerSide;
        }
      }
    }
    if (!decideAll_ || certain(need.id)) return Need::Soft::kNo;
    // Reached when a complete check is asked for while the server's list is not known.
    if (!set_.serverKnown) return Need::Soft::kLater;
    if (unread_) return Need::Soft::kUnread;
    return Need::Soft::kNo;
  }

  // The loader's choice with the tops in `in` loaded and the needs of the tops in
  // `constrained` (and of every nested candidate) holding.
  std::optional<bool> choose(const std::vector<bool>& in, const std::vector<bool>& constrained,
                             std::vector<bool>& chosen) {
    // Variable c stands for "candidate c is loaded", and each rule becomes a clause of which at
    // least one part must be true. The result is true with `chosen` filled, false when no choice
    // fits, or no value at the bound.
    const int n = static_cast<int>(candidates_.size());
    PreferredModelSearch search(n, backtracks_, maxBacktracks_);
    using S = PreferredModelSearch;
    for (int c = 0; c < n; ++c) {
      const LoaderCandidate& m = candidates_[static_cast<size_t>(c)];
      // A clause with a single part is an order: the root of a top that is not in `in` must stay
      // out.
      if (m.root() && !in[static_cast<size_t>(m.top)]) search.atLeastOne({S::no(c)});
      // A nested jar can be loaded only along with the jar that holds it.
      if (!m.root()) search.atLeastOne({S::no(c), S::yes(m.parent)});
    }
    for (const auto& [key, holders] : byKey_) {
      // Two candidates answering to the same id cannot be loaded together.
      search.atMostOne(holders);
      // Every id of a loaded top-level jar is answered by one of its candidates.
      const bool required = std::any_of(holders.begin(), holders.end(), [&](int c) {
        const LoaderCandidate& m = candidates_[static_cast<size_t>(c)];
        return m.root() && in[static_cast<size_t>(m.top)];
      });
      // Any holder will do, not just the top's own root. That is how an own jar can give way to
      // another copy of the same mod without the set failing.
      if (required) {
        std::vector<int> any;
        for (int c : holders) any.push_back(S::yes(c));
        search.atLeastOne(std::move(any));
      }
    }
    for (const Need& need : needs_) {
      if (need.soft != Need::Soft::kNo) continue;
      const LoaderCandidate& m = candidates_[static_cast<size_t>(need.candidate)];
      // Waives the needs of this top itself. The needs of its nested candidates still bind, as
      // explain relies on.
      if (m.root() && !constrained[static_cast<size_t>(m.top)]) continue;
      if (need.fixed) {
        // Equal flags mean trouble: a "depends" that is not met or a "breaks" that applies. The
        // versions are fixed, so the candidate itself has to go.
        if (need.breaks == need.fixedMet) search.atLeastOne({S::no(need.candidate)});
      } else if (need.breaks) {
        // One clause per match, since the candidate may not be loaded beside any of them.
        for (int other : need.matches) search.atLeastOne({S::no(need.candidate), S::no(other)});
      } else {
        // Reads "not loaded, or one of the matches is". Without matches only the first part
        // remains, and the candidate is ruled out.
        std::vector<int> clause{S::no(need.candidate)};
        for (int other : need.matches) clause.push_back(S::yes(other));
        search.atLeastOne(std::move(clause));
      }
    }
    return search.run(chosen);
  }

  // chosen_ holds an answer only after choose has succeeded on it. The helpers below read it, so
  // they are of no use before that or at the bound.
  bool chosen(int c) const { return chosen_[static_cast<size_t>(c)]; }

  // Whether the need holds in the choice made.
  bool holds(const Need& need) const {
    if (need.fixed) return need.breaks != need.fixedMet;
    const bool any =
        std::any_of(need.matches.begin(), need.matches.end(), [&](int c) { return chosen(c); });
    // A "breaks" holds while no match is chosen, a "depends" once one is.
    return need.breaks != any;
  }

  // The chosen candidate answering to `id`, if any.
  std::optional<int> holder(const std::string& id) const {
    auto it = byKey_.find(id);
    if (it == byKey_.end()) return std::nullopt;
    for (int c : it->second) {
      // The first hit is the only one, since the search allows one holder per id.
      if (chosen(c)) return c;
    }
    return std::nullopt;
  }

  // A nested jar is named by its metadata, because its top's name would point at another mod.
  std::string candidateName(int c) const {
    const LoaderCandidate& m = candidates_[static_cast<size_t>(c)];
    if (m.root()) return modDisplayName(*tops_[static_cast<size_t>(m.top)].jar);
    return m.metadata->name.empty() ? m.id : m.metadata->name;
  }

  const Top& topOf(int c) const {
    return tops_[static_cast<size_t>(candidates_[static_cast<size_t>(c)].top)];
  }

  // Tries the whole set first. Only a definite "no" leads to explain, and reaching the bound in
  // either place falls back to judgedAlone.
  void judge() {
    const size_t count = tops_.size();
    std::vector<bool> all(count, true);
    std::optional<bool> solved = choose(all, all, chosen_);
    std::vector<Blame> blame(count, Blame::kNone);
    if (solved && !*solved) {
      solved = explain(blame);
    }
    if (!solved) {
      judgedAlone();
      return;
    }
    for (size_t t = 0; t < count; ++t) {
      // Blame on the loader or on a server mod is not told here, since the messages go to the
      // player's own mods.
      if (tops_[t].origin != Origin::kOwn) continue;
      if (blame[t] == Blame::kItsNeeds) {
        tellNeeds(t);
        tellSoftNeeds(t);
      } else if (blame[t] == Blame::kOthersNeeds) {
        tellBroken(t);
      } else {
        // These mods joined without blame, so what is left to say about them are warnings.
        tellSoftNeeds(t);
        if (decideAll_) tellUnused(t);
        if (decideAll_) tellSuggestions(t);
      }
    }
  }

  // The set does not load: the tops are taken in turn and each one that cannot join what
  // came before is blamed. Leaves the choice made without them.
  std::optional<bool> explain(std::vector<Blame>& blame) {
    const size_t count = tops_.size();
    // Loader, then server, then own mods. When a server mod and an own mod clash, the server's is
    // already in and the own one fails to join.
    std::vector<size_t> order;
    for (const Origin origin : {Origin::kLoader, Origin::kServer, Origin::kOwn}) {
      for (size_t t = 0; t < count; ++t) {
        if (tops_[t].origin == origin) order.push_back(t);
      }
    }
    std::vector<bool> in(count, false), constrained(count, false);
    std::vector<bool> scratch;
    for (size_t t : order) {
      in[t] = constrained[t] = true;
      std::optional<bool> ok = choose(in, constrained, scratch);
      if (!ok) return std::nullopt;
      if (*ok) continue;
      // Second try, with the mod present but its own needs waived. If an own mod wants lib 2 and
      // the server has lib 1, this succeeds and the mod's needs are to blame. If a server mod
      // breaks the own mod, it fails again and the mod is taken out.
      constrained[t] = false;
      ok = choose(in, constrained, scratch);
      if (!ok) return std::nullopt;
      if (*ok) {
        blame[t] = Blame::kItsNeeds;
        // The mod stays in with its needs waived, so later mods that depend on it are not blamed
        // for its trouble.
        continue;
      }
      in[t] = false;
      blame[t] = Blame::kOthersNeeds;
    }
    // Repeats the last accepted state, this time into chosen_, where the messages look up what is
    // loaded. The trial rounds used `scratch`.
    return choose(in, constrained, chosen_);
  }

  // Words one need that does not hold in chosen_. The cases go from special to general and each
  // one returns, so a later case can count on the earlier ones not applying.
  void tellNeed(size_t own, const Need& need, const char* level) {
    const std::string name = nameOf(own);
    const std::string& id = need.id;
    if (need.breaks) {
      std::optional<int> other = holder(id);
      std::string otherName = other ? candidateName(*other) : id;
      std::string version = other                ? candidates_[static_cast<size_t>(*other)].version
                            : builtin_.count(id) ? builtin_.at(id)
                                                 : "";
      // Decides the advice: the player can switch off an own mod, but not one of the server's.
      const bool ownOther = other && topOf(*other).origin == Origin::kOwn;
      add(own, level,
          fmt::format("{}, {} ({}) ile birlikte çalışmaz; oyun başlamaz. {}", name,
                      inQuotes(otherName), version,
                      ownOther ? "İkisinden birini kapatın." : "Bu modu kapatın."));
      return;
    }
    // Comes before the version cases, which would have no version to name.
    if (need.predicates->empty()) {
      add(own, level,
          fmt::format("{}, {} modu için boş bir sürüm listesi veriyor; bu hiçbir sürümle "
                      "karşılanmaz. Modun başka bir sürümünü indirin veya kapatın.",
                      name, inQuotes(id)));
      return;
    }
    if (need.fixed) {
      add(own, level,
          fmt::format("{} {} {} için yapılmış; burada {} {} var. Modun uygun sürümünü "
                      "indirin veya kapatın.",
                      name, coreName(id), joinPredicates(*need.predicates), coreName(id),
                      builtin_.at(id)));
      return;
    }
    std::optional<int> present = holder(id);
    // The id exists among the jars, but no holder of it made it into the choice, so adding the mod
    // would not help.
    if (!present && byKey_.contains(id)) {
      add(own, level,
          fmt::format("{}, {} modunu ({} sürümü) istiyor; o mod diğer modlarla birlikte "
                      "yüklenemiyor. {} modunu kapatın.",
                      name, inQuotes(id), joinPredicates(*need.predicates), name));
      return;
    }
    if (!present) {
      add(own, level,
          fmt::format("{} için gereken {} modu yüklü değil ({} sürümü). {} modunu "
                      "ekleyin veya {} modunu kapatın.",
                      name, inQuotes(id), joinPredicates(*need.predicates), inQuotes(id), name));
      return;
    }
    const LoaderCandidate& p = candidates_[static_cast<size_t>(*present)];
    // The loader's jar is a candidate and not a built-in id when it is installed, so its version
    // mismatch shows up here and not in the fixed case.
    if (isCoreId(id)) {
      add(own, level,
          fmt::format("{} {} {} için yapılmış; burada {} {} var. Modun uygun sürümünü "
                      "indirin veya kapatın.",
                      name, coreName(id), joinPredicates(*need.predicates), coreName(id),
                      p.version));
      return;
    }
    add(own, level,
        fmt::format("{}, {} modunun {} sürümünü istiyor; yüklü olan {} ({}). Uygun sürümü "
                    "ekleyin veya {} modunu kapatın.",
                    name, inQuotes(id), joinPredicates(*need.predicates), p.version,
                    candidateName(*present), name));
  }

  // The own mod's needs that fail among the others (its nested jars' ones can be left out).
  void tellNeeds(size_t t) {
    const size_t own = tops_[t].ownIndex;
    // Remembered to see whether the loop below found anything to say.
    const size_t before = perOwn_[own].size();
    for (const Need& need : needs_) {
      // Only the root's own needs; those of nested jars belong to other candidates.
      if (need.candidate != tops_[t].root || need.soft != Need::Soft::kNo) continue;
      if (!holds(need)) tellNeed(own, need, "error");
    }
    // The needs may each hold in the final choice and still have failed together, so one general
    // error makes sure the blamed mod is not left without a message.
    if (perOwn_[own].size() == before) {
      add(own, "error",
          fmt::format("{} diğer modlarla birlikte yüklenemiyor (istediği modlar bir arada "
                      "seçilemiyor); oyun başlamaz. Bu modu kapatın.",
                      nameOf(own)));
    }
  }

  // Another chosen mod's need leaves no room for this own mod.
  void tellBroken(size_t t) {
    const size_t own = tops_[t].ownIndex;
    const LoaderCandidate& self = candidates_[static_cast<size_t>(tops_[t].root)];
    const std::vector<std::string> keys = self.keys();
    const std::string name = nameOf(own);
    for (const Need& need : needs_) {
      // Only needs that bind and come from loaded candidates can have pushed this mod out. A fixed
      // need concerns a built-in id, not a jar.
      if (!chosen(need.candidate) || need.soft != Need::Soft::kNo || need.fixed) continue;
      if (std::find(keys.begin(), keys.end(), need.id) == keys.end()) continue;
      const bool hits =
          std::find(need.matches.begin(), need.matches.end(), tops_[t].root) != need.matches.end();
      // A "breaks" is the cause when it hits this mod, a "depends" when it does not. If a server
      // mod wants lib ">=2" and this jar is lib 1.5, both flags are false and the need is
      // reported.
      if (need.breaks != hits) continue;
      const Top& other = topOf(need.candidate);
      const std::string otherName = inQuotes(candidateName(need.candidate));
      if (need.breaks) {
        add(own, "error",
            other.origin == Origin::kOwn
                ? fmt::format("{}, {} ({}) ile birlikte çalışmaz; oyun başlamaz. İkisinden "
                              "birini kapatın.",
                              otherName, name, self.version)
                : fmt::format("Sunucunun {} modu, {} ({}) ile birlikte çalışmaz; oyun "
                              "başlamaz. Bu modu kapatın.",
                              otherName, name, self.version));
      } else {
        add(own, "error",
            fmt::format("{}{}, {} modunun {} sürümünü istiyor; {} onun yerine {} sürümünü "
                        "getiriyor. Bu modu kapatın.",
                        other.origin == Origin::kOwn ? "" : "Sunucunun modu ", otherName,
                        inQuotes(need.id), joinPredicates(*need.predicates), name, self.version));
      }
      // One cause is enough; the general message below is for clashes that no single need
      // explains.
      return;
    }
    add(own, "error",
        fmt::format("{} diğer modlarla birlikte yüklenemiyor; oyun başlamaz. Bu modu kapatın.",
                    name));
  }

  // Needs decided later, or that a jar read only in part might meet, or on a mod set aside.
  void tellSoftNeeds(size_t t) {
    const size_t own = tops_[t].ownIndex;
    const std::string name = nameOf(own);
    for (const Need& need : needs_) {
      // A soft need puts no clause into the search but may be met by the choice anyway, and then
      // there is nothing to say.
      if (need.candidate != tops_[t].root || need.soft == Need::Soft::kNo || holds(need)) {
        continue;
      }
      switch (need.soft) {
        case Need::Soft::kLater:
          add(own, "warning",
              fmt::format("{} için gereken {} modu şimdilik yüklü değil; sunucu modları ilk "
                          "başlatmada indirildiğinde yeniden kontrol edilecek.",
                          name, inQuotes(need.id)));
          break;
        case Need::Soft::kUnread:
          add(own, "warning",
              fmt::format("{} için gereken {} modu ({} sürümü) bulunamadı; tam okunamayan bir "
                          "modun içinde olabilir. Oyun yine de yüklemeyi deneyecek.",
                          name, inQuotes(need.id), joinPredicates(*need.predicates)));
          break;
        case Need::Soft::kServerSide:
          add(own, "warning",
              fmt::format("{}, {} modunu istiyor; o mod yalnızca sunucu için olduğundan oyunda "
                          "yüklenmez. {} onsuz açılmayı dener.",
                          name, inQuotes(need.id), name));
          break;
        case Need::Soft::kNo:
          break;
      }
    }
  }

  // An own jar the loader leaves out because another jar answers to its id.
  void tellUnused(size_t t) {
    const int root = tops_[t].root;
    if (chosen(root)) return;
    const size_t own = tops_[t].ownIndex;
    // Goes through the mod's own id and the ones it provides, and reports the first that a loaded
    // candidate answers to.
    for (const std::string& key : candidates_[static_cast<size_t>(root)].keys()) {
      std::optional<int> kept = holder(key);
      if (!kept) continue;
      const Top& keeper = topOf(*kept);
      // A kept copy inside another jar is described through that jar, since it has no file of its
      // own to point at.
      const bool nested = !candidates_[static_cast<size_t>(*kept)].root();
      add(own, "warning",
          fmt::format("{} ile {} aynı mod ({}); oyun yalnızca {} kullanır. Diğerini kapatın.",
                      set_.own[own].fileName, keeper.jar->fileName, key,
                      nested ? keeper.jar->fileName + " içindeki kopyayı"
                             : keeper.jar->fileName + " dosyasını"));
      return;
    }
  }

  void tellSuggestions(size_t t) {
    const size_t own = tops_[t].ownIndex;
    const ModMetadata& m = set_.own[own].facts.metadata;
    const std::string name = nameOf(own);
    // A recommended mod that is missing counts as not met, just like one in the wrong version.
    for (const auto& [id, predicates] : m.recommends) {
      bool met = false;
      if (auto b = builtin_.find(id); b != builtin_.end()) {
        met = meets(predicates, b->second);
      } else if (std::optional<int> h = holder(id)) {
        met = meets(predicates, candidates_[static_cast<size_t>(*h)].version);
      }
      if (met) continue;
      add(own, "warning",
          fmt::format("{}, {} modunu ({} sürümü) öneriyor; olmadan da çalışır.", name, inQuotes(id),
                      joinPredicates(predicates)));
    }
    for (const auto& [id, predicates] : m.conflicts) {
      std::optional<int> h = holder(id);
      // The jar's own candidates do not count, so a mod is not said to conflict with what it
      // carries itself.
      if (!h || topOf(*h).jar == tops_[t].jar) continue;
      const LoaderCandidate& other = candidates_[static_cast<size_t>(*h)];
      if (!meets(predicates, other.version)) continue;
      add(own, "warning",
          fmt::format("{}, {} ({}) ile sorun çıkarabilir. Oyunda sorun görürseniz birini "
                      "kapatın.",
                      name, inQuotes(candidateName(*h)), other.version));
    }
  }

  // The search reached its bound: each need is judged on its own, and only warns.
  void judgedAlone() {
    for (const Top& top : tops_) {
      if (top.origin != Origin::kOwn) continue;
      const std::string name = nameOf(top.ownIndex);
      for (const Need& need : needs_) {
        // Without a choice it is not known whether the other mod would be loaded, so a "breaks"
        // cannot be judged.
        if (need.candidate != top.root || need.breaks) continue;
        // Any matching candidate will do here, chosen or not, so this finds fewer problems than
        // the full check.
        if (need.fixed ? need.fixedMet : !need.matches.empty()) continue;
        add(top.ownIndex, "warning",
            fmt::format("{} için gereken {} modu ({} sürümü) bulunamadı. Mod seti tam "
                        "denetlenemeyecek kadar karmaşık; oyun yine de yüklemeyi deneyecek.",
                        name, inQuotes(need.id), joinPredicates(*need.predicates)));
      }
    }
  }

  const ModSet& set_;
  const bool decideAll_;
  const size_t maxBacktracks_;
  // Kept across the calls of choose, since explain may search twice for each top.
  size_t backtracks_ = 0;
  // One list for each jar in set_.own, at the same index.
  std::vector<std::vector<ModIssue>> perOwn_;
  std::vector<Top> tops_;
  std::vector<LoaderCandidate> candidates_;
  // Every id and provided id with its candidates, whatever their version; Need::matches is the
  // part of such a list that fits.
  std::map<std::string, std::vector<int>> byKey_;
  std::map<std::string, std::string> builtin_;
  // Ids of mods set aside for this side, with their versions.
  std::map<std::string, std::vector<std::string>> serverSide_;
  std::vector<Need> needs_;
  std::vector<bool> chosen_;
  bool unread_ = false;  // some jar the game gets was read only in part
};

}  // namespace

// The metadata's name first, then its id. A jar that is no Fabric mod goes by its file name.
std::string modDisplayName(const ModJar& jar) {
  const meta::ModMetadata& m = jar.facts.metadata;
  if (jar.facts.fabricMod && !m.name.empty()) return m.name;
  if (jar.facts.fabricMod && !m.id.empty()) return m.id;
  return jar.fileName;
}

ModSet gatherModSet(const env::Folders& folders, const std::vector<UserMod>& config,
                    meta::ModFactsIndex& index) {
  ModSet set;
  // What the launch copies into the game: every jar of the folder whose entry (or the lack of
  // one) says enabled.
  const std::filesystem::path ownDir = folders.root / kUserModsFolderName;
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(ownDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code typeEc;
    const std::string name = it->path().filename().string();
    if (isModFileName(name) && it->is_regular_file(typeEc)) names.push_back(name);
  }
  // A directory lists its files in no promised order; sorting keeps the order of the messages the
  // same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (isModEnabled(config, name)) set.own.push_back({name, index.lookup(ownDir / name)});
  }
  const std::filesystem::path modsDir = instanceModsDir(folders);
  auto tracked = loadTrackedMods(modsDir);
  // An empty list counts as not known, the same as one that cannot be read, so missing mods are
  // then put off and not reported as errors.
  set.serverKnown = tracked.ok() && !tracked->empty();
  if (tracked) {
    for (const std::string& name : *tracked) {
      // The names come from a stored list: one that is not a plain file name would lead out of the
      // folder, and a listed file may be gone.
      if (!base::isPlainFileName(name) || !base::pathExists(modsDir / name)) continue;
      set.server.push_back({name, index.lookup(modsDir / name)});
    }
  }
  // The loader jar through the index too: a warm check reads no jar at all.
  set.builtin = {{"minecraft", std::string(kGameVersion)}, {"java", "21"}};
  const std::filesystem::path loaderJar = folders.libraries / kModLoaderJar;
  if (base::pathExists(loaderJar)) {
    set.loader = ModJar{loaderJar.filename().string(), index.lookup(loaderJar)};
  }
  // Not installed yet (or unreadable): the version the installer will put there.
  if (!set.loader || !readable(set.loader->facts)) {
    // Added only without a readable loader jar. buildNeeds looks at built-in ids first, so having
    // both would hide the version of the jar that is there.
    set.builtin.push_back({"fabricloader", std::string(kModLoaderVersion)});
  }
  return set;
}

// A fresh object for each call, because the steps append to its vectors.
std::vector<ModIssue> checkOwnMods(const ModSet& set, ModCheckStage stage, size_t maxBacktracks) {
  return OwnModCheck(set, stage, maxBacktracks).run();
}

// Judged as a complete set, so no need is dropped for want of the server's list.
std::map<std::string, LoadedMod> loadedMods(const ModSet& set) {
  return OwnModCheck(set, ModCheckStage::kComplete, kModCheckMaxBacktracks).loaded();
}

std::vector<std::string> serverModFindings(const ModSet& set) {
  // The server's mods seen as the player's: what would be said of them, for the log.
  ModSet asOwn{set.server, {}, set.builtin, true, set.loader};
  std::vector<std::string> out;
  // With the server's jars in the own place and no server jars beside them, the duplicate test
  // finds nothing and the needs are judged among these jars alone.
  for (const ModIssue& issue : checkOwnMods(asOwn, ModCheckStage::kComplete)) {
    out.push_back(fmt::format("{} ({}): {}", issue.fileName, issue.level, issue.message));
  }
  return out;
}

}  // namespace velmor::backend
