// What a Fabric mod declares about itself in the fabric.mod.json at its jar's root, read
// the way the loader reads it. A file the loader would refuse still gives what could be
// read, with the first reason kept as a problem (never a failure of the reader).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::meta {

// Why a jar's facts or its metadata are not what the loader needs. Every kind comes with
// a detail text (English, for logs) naming what was met.
enum class ModProblemKind {
  kNotZip,             // the file is no zip archive: the loader stops discovering mods
  kUnreadable,         // the archive breaks off or an entry cannot be inflated
  kTooManyEntries,     // more entries than the reader looks at
  kNameTooLong,        // an entry name longer than the reader accepts
  kTooLarge,           // an entry or the whole jar inflates beyond the reader's bound
  kMetadataTooLarge,   // fabric.mod.json larger than the reader's bound
  kInvalidJson,        // fabric.mod.json is not JSON, or not a JSON object
  kInvalidMetadata,    // a field of the wrong type or value, or a mandatory one missing
  kUnsupportedSchema,  // a schemaVersion the loader does not know
  kBadId,              // an id (or a "provides" alias) outside [a-z][a-z0-9-_]{1,63}
  kNestedMissing,      // a "jars" entry names no file in the jar
  kTooDeep,            // nested jars deeper than the reader follows
  kNestsItself,        // a nested jar repeats a jar (or a mod id) it lies inside of
  kUnknownSide,
  kBoundReached,
  kReadFailed,
};

struct ModProblem {
  ModProblemKind kind = ModProblemKind::kInvalidMetadata;
  std::string detail;
  bool operator==(const ModProblem&) const = default;
};

// The stable name of a kind ("not_zip", "bad_id", ...), as the index file stores it.
std::string_view modProblemName(ModProblemKind kind);
std::optional<ModProblemKind> modProblemKindNamed(std::string_view name);

bool isBoundProblem(ModProblemKind kind);

// "*" (or missing), "client" or "server".
enum class ModEnvironment { kAny, kClient, kServer };

struct ModMetadata {
  int64_t schemaVersion = 0;  // missing: 0 (the format before loader 0.4)
  std::string id;
  std::string version;
  std::string name;
  // Inside the jar, as written. From a map of sizes, the largest at most kIconSize, or the
  // smallest when all are larger.
  std::string iconPath;
  ModEnvironment environment = ModEnvironment::kAny;
  std::vector<std::string> provides;
  // "file" of each "jars" entry: a path inside this jar to a nested jar.
  std::vector<std::string> jars;
  // Class names the entrypoints name ("a.b.C" of "a.b.C::field" too), each once, in order.
  std::vector<std::string> entrypointClasses;
  // Mod id -> the predicates as written (a single string is a list of one).
  std::map<std::string, std::vector<std::string>> depends;
  std::map<std::string, std::vector<std::string>> recommends;
  std::map<std::string, std::vector<std::string>> breaks;
  std::map<std::string, std::vector<std::string>> conflicts;
  // The first reason the loader would refuse this metadata; the fields above hold what was
  // read before it.
  std::optional<ModProblem> problem;
  std::vector<ModProblem> warnings;

  bool operator==(const ModMetadata&) const = default;
};

// The icon size the launcher shows.
inline constexpr int64_t kIconSize = 128;

// Whether the text is a mod id the loader accepts: [a-z][a-z0-9-_]{1,63}.
bool isValidModId(std::string_view id);

// Reads fabric.mod.json text. Schema 1 is read field by field as above; schema 0 (no
// "schemaVersion") takes id, version, name, "requires" as depends, "conflicts",
// "recommends", "side" as environment and "initializer(s)" as entrypoints.
ModMetadata parseModMetadata(std::string_view text);

}  // namespace velmor::meta
