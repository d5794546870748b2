/*
 * Converts jar facts to JSON and back and keeps them in one index file, so a jar whose stat values
 * still match is answered from memory. load fills the entry map from that file, lookup compares an
 * entry with a fresh stat and reads the jar on a difference, and save writes back the entries that
 * lookups used. The two directions of the conversion mirror each other key by key and recurse
 * through nested jars; a malformed value throws, which load turns into an empty index. The order
 * is load, then the lookups, then save, because save drops entries no lookup touched.
 */
#include "internal/meta/fabric/mod_facts_index.h"

#include <sys/stat.h>

#include <utility>

#include "base/files.h"
#include "base/json_fields.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;
using base::Json;
using base::OrderedJson;

// Raised whenever what is stored, or how a jar is read, changes meaning.
constexpr int64_t kIndexFormat = 3;

// Must stay in step with environmentNamed: both treat "*" as the fallback, so a name neither knows
// reads back as kAny.
std::string_view environmentName(ModEnvironment e) {
  switch (e) {
    case ModEnvironment::kClient:
      return "client";
    case ModEnvironment::kServer:
      return "server";
    default:
      return "*";
  }
}

ModEnvironment environmentNamed(std::string_view name) {
  if (name == "client") return ModEnvironment::kClient;
  if (name == "server") return ModEnvironment::kServer;
  return ModEnvironment::kAny;
}

// The kind is stored by its name, so renumbering the enum does not change what a stored index
// means; renaming an entry of the name table does.
OrderedJson problemToJson(const ModProblem& p) {
  return {{"kind", modProblemName(p.kind)}, {"detail", p.detail}};
}

ModProblem problemFromJson(const Json& json) {
  base::requireObject(json, "problem");
  std::string kind;
  ModProblem p;
  base::readField(json, "kind", kind);
  base::readField(json, "detail", p.detail);
  auto k = modProblemKindNamed(kind);
  // One unknown kind is enough for load to discard the whole index, since the exception leaves
  // every level of the decoding.
  if (!k) throw base::JsonDecodeError("unknown problem kind " + kind);
  p.kind = *k;
  return p;
}

OrderedJson metadataToJson(const ModMetadata& m) {
  OrderedJson json{{"schemaVersion", m.schemaVersion},
                   {"id", m.id},
                   {"version", m.version},
                   {"name", m.name},
                   {"icon", m.iconPath},
                   {"environment", environmentName(m.environment)},
                   {"provides", m.provides},
                   {"jars", m.jars},
                   {"entrypoints", m.entrypointClasses},
                   {"depends", m.depends},
                   {"recommends", m.recommends},
                   {"breaks", m.breaks},
                   {"conflicts", m.conflicts}};
  // Written only when there is something to say; metadataFromJson looks these two keys up with
  // find and takes their absence as "none".
  if (m.problem) json["problem"] = problemToJson(*m.problem);
  if (!m.warnings.empty()) {
    OrderedJson warnings = OrderedJson::array();
    for (const ModProblem& w : m.warnings) warnings.push_back(problemToJson(w));
    json["warnings"] = std::move(warnings);
  }
  return json;
}

ModMetadata metadataFromJson(const Json& json) {
  base::requireObject(json, "metadata");
  ModMetadata m;
  std::string environment;
  base::readField(json, "schemaVersion", m.schemaVersion);
  base::readField(json, "id", m.id);
  base::readField(json, "version", m.version);
  base::readField(json, "name", m.name);
  base::readField(json, "icon", m.iconPath);
  base::readField(json, "environment", environment);
  m.environment = environmentNamed(environment);
  base::readField(json, "provides", m.provides);
  base::readField(json, "jars", m.jars);
  base::readField(json, "entrypoints", m.entrypointClasses);
  base::readField(json, "depends", m.depends);
  base::readField(json, "recommends", m.recommends);
  base::readField(json, "breaks", m.breaks);
  base::readField(json, "conflicts", m.conflicts);
  if (auto it = json.find("problem"); it != json.end()) m.problem = problemFromJson(*it);
  if (auto it = json.find("warnings"); it != json.end()) {
    if (!it->is_array()) throw base::JsonDecodeError("\"warnings\" is not a list");
    for (const Json& item : *it) m.warnings.push_back(problemFromJson(item));
  }
  return m;
}

// What tells one state of a file from another, in one stat, links followed as the loader's
// open does. The change time also moves when a file is replaced by one with the same size
// and modification time, or its permissions change.
struct Stamp {
  int64_t size = 0;
  int64_t mtimeNs = 0;
  int64_t inode = 0;
  int64_t ctimeNs = 0;
};

// An empty result means stat failed; lookup then neither trusts a stored entry nor keeps a new
// one.
std::optional<Stamp> stampOf(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005. The cast comes before
  // the multiplication so that the product is computed in 64 bits.
  return Stamp{st.st_size,
               static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
               static_cast<int64_t>(st.st_ino),
               static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace

OrderedJson modFactsToJson(const ModFacts& facts) {
  OrderedJson json{{"zip", facts.zip},
                   {"fabric", facts.fabricMod},
                   {"forge", facts.forgeMod},
                   {"neoforge", facts.neoForgeMod},
                   {"resourcePack", facts.resourcePack}};
  // For a jar that is no Fabric mod the metadata is left out and reads back as a default
  // ModMetadata, so the round trip gives equal facts only while such a jar's metadata stays at its
  // defaults.
  if (facts.fabricMod) json["metadata"] = metadataToJson(facts.metadata);
  json["classMajor"] = facts.classMajor;
  json["classMajorEntry"] = facts.classMajorEntry;
  OrderedJson nested = OrderedJson::array();
  for (const NestedModJar& jar : facts.nested) {
    nested.push_back({{"path", jar.path}, {"facts", modFactsToJson(jar.facts)}});
  }
  json["nested"] = std::move(nested);
  OrderedJson problems = OrderedJson::array();
  for (const ModProblem& p : facts.problems) problems.push_back(problemToJson(p));
  json["problems"] = std::move(problems);
  return json;
}

ModFacts modFactsFromJson(const Json& json) {
  base::requireObject(json, "facts");
  ModFacts facts;
  base::readField(json, "zip", facts.zip);
  base::readField(json, "fabric", facts.fabricMod);
  base::readField(json, "forge", facts.forgeMod);
  base::readField(json, "neoforge", facts.neoForgeMod);
  base::readField(json, "resourcePack", facts.resourcePack);
  if (auto it = json.find("metadata"); it != json.end()) facts.metadata = metadataFromJson(*it);
  base::readField(json, "classMajor", facts.classMajor);
  base::readField(json, "classMajorEntry", facts.classMajorEntry);
  if (auto it = json.find("nested"); it != json.end()) {
    if (!it->is_array()) throw base::JsonDecodeError("\"nested\" is not a list");
    for (const Json& item : *it) {
      base::requireObject(item, "nested jar");
      NestedModJar jar;
      base::readField(item, "path", jar.path);
      // The contains test has to come first: operator[] on a const JSON object must not be asked
      // for a key that is absent. The recursion follows the nesting of the stored facts.
      jar.facts = modFactsFromJson(item.contains("facts") ? item["facts"] : Json::object());
      facts.nested.push_back(std::move(jar));
    }
  }
  if (auto it = json.find("problems"); it != json.end()) {
    if (!it->is_array()) throw base::JsonDecodeError("\"problems\" is not a list");
    for (const Json& item : *it) facts.problems.push_back(problemFromJson(item));
  }
  return facts;
}

ModFactsIndex ModFactsIndex::load(const fs::path& dataDir, const ModReadLimits& limits) {
  ModFactsIndex index;
  // Path and limits are set before the first early return, so an index that starts empty can still
  // read jars and be saved.
  index.file_ = dataDir / kModIndexFile;
  index.limits_ = limits;
  auto text = base::readFile(index.file_);
  if (!text) return index;
  auto root = base::parseJson(*text);
  if (!root || !root->is_object()) return index;
  try {
    int64_t format = 0;
    base::readField(*root, "format", format);
    // Checked before any jar entry is decoded; entries of another format are dropped rather than
    // converted.
    if (format != kIndexFormat) return index;
    const Json& jars = base::memberObject(*root, "jars", "jars");
    if (!jars.is_object()) return index;
    for (const auto& [name, stored] : jars.items()) {
      Entry entry;
      base::readField(stored, "size", entry.size);
      base::readField(stored, "mtime", entry.mtimeNs);
      base::readField(stored, "inode", entry.inode);
      base::readField(stored, "ctime", entry.ctimeNs);
      entry.facts = modFactsFromJson(stored.contains("facts") ? stored["facts"] : Json::object());
      // The entry keeps used at false: being in the file is not enough to survive the next save, a
      // lookup has to ask for it.
      index.entries_.emplace(name, std::move(entry));
    }
  } catch (const Json::exception&) {
    // All or nothing: entries decoded before the broken one are thrown away too.
    index.entries_.clear();
  }
  return index;
}

ModFacts ModFactsIndex::lookup(const fs::path& jar) {
  // The whole path: an own mod and its copy, or a server mod of the same name, are two jars.
  const std::string name = jar.lexically_normal().string();
  // Taken before the jar is read. If the file changes during the read, the entry carries the older
  // stamp, and the next lookup sees a difference and reads again; a stamp taken afterwards could
  // tie old facts to the new file.
  auto stamp = stampOf(jar);
  if (stamp) {
    auto it = entries_.find(name);
    if (it != entries_.end() && it->second.size == stamp->size &&
        it->second.mtimeNs == stamp->mtimeNs && it->second.inode == stamp->inode &&
        it->second.ctimeNs == stamp->ctimeNs) {
      it->second.used = true;
      return it->second.facts;
    }
  }
  ++jarsRead_;
  ModFacts facts = readModFacts(jar, limits_);
  // Returned but not stored. An older entry of this path stays as it was, and save drops it unless
  // an earlier lookup had used it.
  if (!stamp || facts.readFailed()) return facts;
  // Replaces a stale entry of the same path and marks the new one used at once, so save writes it.
  entries_[name] = Entry{stamp->size, stamp->mtimeNs, stamp->inode, stamp->ctimeNs, facts, true};
  changed_ = true;
  return facts;
}

base::Status ModFactsIndex::save() {
  OrderedJson jars = OrderedJson::object();
  // Lets a run of nothing but hits still shrink the file: with three jars stored and two looked
  // up, changed_ is false, dropped is true, and the file is rewritten with two.
  bool dropped = false;
  for (const auto& [name, entry] : entries_) {
    if (!entry.used) {
      dropped = true;
      continue;
    }
    jars[name] = {{"size", entry.size},
                  {"mtime", entry.mtimeNs},
                  {"inode", entry.inode},
                  {"ctime", entry.ctimeNs},
                  {"facts", modFactsToJson(entry.facts)}};
  }
  if (!changed_ && !dropped) return {};
  OrderedJson root{{"format", kIndexFormat}, {"jars", std::move(jars)}};
  // A failed write returns before changed_ is cleared and before entries are erased, so a later
  // save tries the same work again.
  if (base::Status st = base::writeJsonFile(file_, root, -1, base::kFileMode); !st) return st;
  changed_ = false;
  // Brings memory in line with the file just written. If the unused entries stayed, each later
  // save would count them as dropped and write again.
  std::erase_if(entries_, [](const auto& item) { return !item.second.used; });
  return {};
}

}  // namespace velmor::meta
