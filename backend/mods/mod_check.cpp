#include "backend/mods/mod_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

#include "backend/core/game.h"
#include "backend/mods/server_mods.h"
#include "base/files.h"
#include "internal/meta/fabric/version_predicate.h"

namespace velmor::backend {
namespace {

using meta::ModFacts;

// Where a mod id comes from, in the order the loader prefers a jar: the built-in ids, then a
// jar in the mods folder, then one nested in another.
enum class Source { kBuiltin, kTopLevel, kNested };

struct Provider {
  std::string version;
  std::string name;      // as the player knows it
  std::string fileName;  // the top-level jar it comes from; "" for a built-in id
  Source source = Source::kTopLevel;
  bool own = false;
};

// Every id (and "provides" alias) the loaded set answers to, and who answers for it.
class Providers {
 public:
  void add(const std::string& id, Provider p) { byId_[id].push_back(std::move(p)); }

  // The jar the loader keeps for `id`: a top-level one before a nested one, then the higher
  // version.
  const Provider* chosen(const std::string& id) const {
    auto it = byId_.find(id);
    if (it == byId_.end() || it->second.empty()) return nullptr;
    return &*std::min_element(it->second.begin(), it->second.end(), [](auto& a, auto& b) {
      if (a.source != b.source) return a.source < b.source;
      return meta::compareModVersions(a.version, b.version) > 0;
    });
  }
  const std::vector<Provider>* all(const std::string& id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, std::vector<Provider>> byId_;
};

bool loadable(const ModFacts& facts) {
  return facts.zip && facts.fabricMod && !facts.metadata.problem && facts.problems.empty();
}

void addJar(Providers& providers, const ModFacts& facts, const std::string& fileName,
            const std::string& name, Source source, bool own) {
  if (!loadable(facts)) return;
  const meta::ModMetadata& m = facts.metadata;
  Provider p{m.version, name, fileName, source, own};
  providers.add(m.id, p);
  for (const std::string& alias : m.provides) providers.add(alias, p);
  for (const meta::NestedModJar& nested : facts.nested) {
    const std::string nestedName =
        nested.facts.metadata.name.empty() ? nested.facts.metadata.id : nested.facts.metadata.name;
    addJar(providers, nested.facts, fileName, nestedName, Source::kNested, own);
  }
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string joinPredicates(const std::vector<std::string>& predicates) {
  std::vector<std::string> shown;
  for (const std::string& p : predicates) shown.push_back(p.empty() ? "*" : p);
  return fmt::format("{}", fmt::join(shown, " veya "));
}

// Whether the chosen provider's version satisfies the predicates; a predicate that cannot be
// read counts as not satisfied.
bool satisfied(const std::vector<std::string>& predicates, const std::string& version) {
  base::Result<bool> ok = meta::matchesAnyPredicate(predicates, meta::ModVersion::parse(version));
  return ok.ok() && *ok;
}

// Whether the provider is the own mod `jar` itself (or a jar nested in it).
bool isSelf(const Provider& p, const ModJar& jar) {
  return p.own && p.fileName == jar.fileName;
}

bool isCoreId(const std::string& id) {
  return id == "minecraft" || id == "fabricloader" || id == "java";
}

class OwnModCheck {
 public:
  OwnModCheck(const ModSet& set, ModCheckStage stage) : set_(set), stage_(stage) {
    for (const auto& b : set.builtin) {
      all_.add(b.id, {b.version, b.id, "", Source::kBuiltin, false});
      own_.add(b.id, {b.version, b.id, "", Source::kBuiltin, false});
      builtin_.push_back(b.id);
    }
    for (const ModJar& jar : set.own) {
      addJar(all_, jar.facts, jar.fileName, modDisplayName(jar), Source::kTopLevel, true);
      addJar(own_, jar.facts, jar.fileName, modDisplayName(jar), Source::kTopLevel, true);
    }
    for (const ModJar& jar : set.server) {
      addJar(all_, jar.facts, jar.fileName, modDisplayName(jar), Source::kTopLevel, false);
    }
  }

  std::vector<ModIssue> run() {
    for (const ModJar& jar : set_.own) checkOne(jar);
    return std::move(issues_);
  }

 private:
  bool complete() const { return stage_ == ModCheckStage::kComplete; }
  bool isBuiltin(const std::string& id) const {
    return std::find(builtin_.begin(), builtin_.end(), id) != builtin_.end();
  }

  void add(const ModJar& jar, const char* level, std::string message) {
    issues_.push_back(
        {jar.fileName, jar.facts.metadata.id, modDisplayName(jar), level, std::move(message)});
  }

  void checkOne(const ModJar& jar) {
    const size_t first = issues_.size();
    const ModFacts& f = jar.facts;
    const std::string name = quoted(modDisplayName(jar));
    if (!f.zip) {
      add(jar, "error",
          fmt::format("{} bir mod dosyası değil (zip arşivi değil); oyun bu yüzden hiçbir modu "
                      "yükleyemez. Bu dosyayı kaldırın.",
                      name));
      return;
    }
    if (!f.fabricMod) {
      if (f.forgeMod || f.neoForgeMod) {
        add(jar, "warning",
            fmt::format("{} bir {} modu; Fabric ile yüklenmez. Kaldırın veya modun Fabric "
                        "sürümünü indirin.",
                        name, f.neoForgeMod ? "NeoForge" : "Forge"));
      } else if (f.resourcePack) {
        add(jar, "warning",
            fmt::format("{} bir kaynak paketi, mod değil; oyun onu mod olarak yüklemez. "
                        "Kaynak paketleri klasörüne koyun.",
                        name));
      } else {
        add(jar, "warning",
            fmt::format("{} içinde Fabric mod bilgisi (fabric.mod.json) yok; oyun onu "
                        "yüklemez. Kaldırın.",
                        name));
      }
      return;
    }
    if (f.metadata.problem || !f.problems.empty()) {
      add(jar, "error",
          fmt::format("{} modunun bilgileri (fabric.mod.json) okunamadı veya geçersiz; oyun "
                      "başlamaz. Modu yeniden indirin veya kapatın.",
                      name));
      return;
    }
    if (f.classMajor > meta::kJava21ClassMajor) {
      add(jar, "error",
          fmt::format("{} Java {} gerektiriyor; oyun Java 21 ile çalışır. Modun Java 21 ile "
                      "çalışan sürümünü indirin veya kapatın.",
                      name, f.classMajor - 44));
    }
    const meta::ModMetadata& m = f.metadata;
    for (const auto& [id, predicates] : m.depends) depends(jar, id, predicates);
    for (const auto& [id, predicates] : m.breaks) breaks(jar, id, predicates);
    if (complete()) {
      for (const auto& [id, predicates] : m.recommends) recommends(jar, id, predicates);
      for (const auto& [id, predicates] : m.conflicts) conflicts(jar, id, predicates);
      clashes(jar);
    }
    if (m.environment == meta::ModEnvironment::kServer) {
      add(jar, "warning",
          fmt::format("{} yalnızca sunucu için yapılmış; oyunda yüklenmez. Kapatabilirsiniz.",
                      name));
    }
    // Errors of a mod before its warnings.
    std::stable_partition(issues_.begin() + static_cast<std::ptrdiff_t>(first), issues_.end(),
                          [](const ModIssue& i) { return i.error(); });
  }

  // The id's version as the player reads it ("Minecraft 1.21.4").
  static std::string coreName(const std::string& id) {
    if (id == "minecraft") return "Minecraft";
    if (id == "fabricloader") return "Fabric Loader";
    return "Java";
  }

  void depends(const ModJar& jar, const std::string& id,
               const std::vector<std::string>& predicates) {
    const std::string name = quoted(modDisplayName(jar));
    const bool fixed = isBuiltin(id);
    // Other mods may come with the server's: decided once they are in place.
    if (!fixed && !complete()) return;
    const Provider* p = all_.chosen(id);
    if (p == nullptr) {
      const bool decideLater = !set_.serverKnown;
      add(jar, decideLater ? "warning" : "error",
          decideLater
              ? fmt::format("{} için gereken {} modu şimdilik yüklü değil; sunucu modları ilk "
                            "başlatmada indirildiğinde yeniden kontrol edilecek.",
                            name, quoted(id))
              : fmt::format("{} için gereken {} modu yüklü değil ({} sürümü). {} modunu "
                            "ekleyin veya {} modunu kapatın.",
                            name, quoted(id), joinPredicates(predicates), quoted(id), name));
      return;
    }
    if (satisfied(predicates, p->version)) return;
    if (isCoreId(id)) {
      add(jar, "error",
          fmt::format("{} {} {} için yapılmış; burada {} {} var. Modun uygun sürümünü "
                      "indirin veya kapatın.",
                      name, coreName(id), joinPredicates(predicates), coreName(id), p->version));
      return;
    }
    add(jar, "error",
        fmt::format("{}, {} modunun {} sürümünü istiyor; yüklü olan {} ({}). Uygun sürümü "
                    "ekleyin veya {} modunu kapatın.",
                    name, quoted(id), joinPredicates(predicates), p->version, p->name, name));
  }

  void breaks(const ModJar& jar, const std::string& id,
              const std::vector<std::string>& predicates) {
    // Before the downloads, only what the player has (own mods and built-ins) is known.
    const Provider* p = (complete() ? all_ : own_).chosen(id);
    if (p == nullptr || isSelf(*p, jar)) return;
    if (!satisfied(predicates, p->version)) return;
    add(jar, "error",
        fmt::format("{}, {} ({}) ile birlikte çalışmaz; oyun başlamaz. {}",
                    quoted(modDisplayName(jar)), quoted(p->name), p->version,
                    p->own ? "İkisinden birini kapatın." : "Bu modu kapatın."));
  }

  void recommends(const ModJar& jar, const std::string& id,
                  const std::vector<std::string>& predicates) {
    const Provider* p = all_.chosen(id);
    if (p != nullptr && satisfied(predicates, p->version)) return;
    add(jar, "warning",
        fmt::format("{}, {} modunu ({} sürümü) öneriyor; olmadan da çalışır.",
                    quoted(modDisplayName(jar)), quoted(id), joinPredicates(predicates)));
  }

  void conflicts(const ModJar& jar, const std::string& id,
                 const std::vector<std::string>& predicates) {
    const Provider* p = all_.chosen(id);
    if (p == nullptr || isSelf(*p, jar) || !satisfied(predicates, p->version)) return;
    add(jar, "warning",
        fmt::format("{}, {} ({}) ile sorun çıkarabilir. Oyunda sorun görürseniz birini kapatın.",
                    quoted(modDisplayName(jar)), quoted(p->name), p->version));
  }

  // The same id twice: the loader keeps one jar and ignores the other without a word.
  void clashes(const ModJar& jar) {
    const meta::ModMetadata& m = jar.facts.metadata;
    std::vector<std::string> ids{m.id};
    ids.insert(ids.end(), m.provides.begin(), m.provides.end());
    // A server mod of the same id first: that clash is an error, one among own mods is not.
    for (const bool serverPass : {true, false}) {
      for (const std::string& id : ids) {
        const std::vector<Provider>* all = all_.all(id);
        if (all == nullptr) continue;
        for (const Provider& other : *all) {
          if (other.source != Source::kTopLevel || isSelf(other, jar)) continue;
          if (other.own == serverPass) continue;
          if (serverPass) {
            add(jar, "error",
                fmt::format("{}, sunucunun {} moduyla aynı mod ({}); oyun ikisinden yalnızca "
                            "daha yenisini yükler, diğerini sessizce yok sayar. Bu kopyayı "
                            "kapatın.",
                            quoted(modDisplayName(jar)), quoted(other.name), id));
            return;
          }
          const Provider* kept = all_.chosen(id);
          if (kept != nullptr && !isSelf(*kept, jar)) {
            add(jar, "warning",
                fmt::format("{} ile {} aynı mod ({}); oyun yalnızca {} dosyasını kullanır. "
                            "Diğerini kapatın.",
                            jar.fileName, other.fileName, id, kept->fileName));
            return;
          }
        }
      }
    }
  }

  const ModSet& set_;
  ModCheckStage stage_;
  Providers all_;  // everything the game will load
  Providers own_;  // the built-ins and the own mods only
  std::vector<std::string> builtin_;
  std::vector<ModIssue> issues_;
};

}  // namespace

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
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (isModEnabled(config, name)) set.own.push_back({name, index.lookup(ownDir / name)});
  }
  const std::filesystem::path modsDir = instanceModsDir(folders);
  auto tracked = loadTrackedMods(modsDir);
  set.serverKnown = tracked.ok() && !tracked->empty();
  if (tracked) {
    for (const std::string& name : *tracked) {
      if (!base::isPlainFileName(name) || !base::pathExists(modsDir / name)) continue;
      set.server.push_back({name, index.lookup(modsDir / name)});
    }
  }
  // The loader jar through the index too: a warm check reads no jar at all.
  const meta::BuiltinVersions versions{std::string(kGameVersion), std::string(kModLoaderVersion),
                                       "21"};
  const std::filesystem::path loaderJar = folders.libraries / kModLoaderJar;
  if (base::pathExists(loaderJar)) {
    set.builtin = meta::builtinMods(versions, index.lookup(loaderJar));
  } else {
    set.builtin = meta::builtinMods(versions);
  }
  return set;
}

std::vector<ModIssue> checkOwnMods(const ModSet& set, ModCheckStage stage) {
  return OwnModCheck(set, stage).run();
}

std::vector<std::string> serverModFindings(const ModSet& set) {
  // The server's mods seen as the player's: what would be said of them, for the log.
  ModSet asOwn{set.server, {}, set.builtin, true};
  std::vector<std::string> out;
  for (const ModIssue& issue : checkOwnMods(asOwn, ModCheckStage::kComplete)) {
    out.push_back(fmt::format("{} ({}): {}", issue.fileName, issue.level, issue.message));
  }
  return out;
}

}  // namespace velmor::backend
