// What a Fabric mod declares about itself in the fabric.mod.json at its jar's root, read
// the way the loader reads it. A file the loader would refuse still gives what could be
// read, with the first reason kept as a problem (never a failure of the reader).
//
// The text is taken as the loader's JSON reader takes it: raw control characters inside
// strings, malformed UTF-8 (read as U+FFFD), a byte order mark, keywords in any case
// ("TRUE", "Null") and whatever follows the closing brace are accepted; comments, trailing
// commas, single quotes and unquoted names are not. Every field the loader type-checks is
// checked the same way (a null is no string), and every version predicate must parse.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::meta {

// Why a jar's facts or its metadata are not what the loader needs, or (bound kinds, see
// isBoundProblem) why they are incomplete. Every kind comes with a detail text (English,
// for logs) naming what was met.
enum class ModProblemKind {
  kNotZip,             // the file is no zip archive: the loader stops discovering mods
  kUnreadable,         // the archive breaks off or an entry cannot be inflated
  kTooManyEntries,     // bound: a central directory or an entry count beyond ours
  kNameTooLong,        // bound: an entry name longer than ours (that entry is skipped)
  kTooLarge,           // bound: a nested jar or the whole jar inflates beyond ours
  kMetadataTooLarge,   // bound: fabric.mod.json larger than ours (it is not read)
  kInvalidJson,        // fabric.mod.json is not JSON as the loader reads it, or no object
  kInvalidMetadata,    // a field of the wrong type or value, or a mandatory one missing
  kUnsupportedSchema,  // a schemaVersion the loader does not know
  kBadId,              // an id (or a "provides" alias) outside [a-z][a-z0-9-_]{1,63}, or
                       // the id of a built-in mod ("minecraft", "java") for this side
  kNestedMissing,      // not produced: the loader ignores a "jars" entry it cannot find
  kTooDeep,            // bound: nested jars deeper than we follow
  kNestsItself,        // not produced: the loader reads a nested jar of its parent's id
                       // like any other (the depth bound stops a jar that holds itself)
  kUnknownSide,        // warning: a schema-0 "side" the loader does not know (universal)
  kBoundReached,       // bound: any other bound of ours
  kReadFailed,         // the file could not be read for a passing reason (permission, too
                       // many open files, an I/O error): the game will not get it either
};

struct ModProblem {
  ModProblemKind kind = ModProblemKind::kInvalidMetadata;
  std::string detail;
  bool operator==(const ModProblem&) const = default;
};

// The stable name of a kind ("not_zip", "bad_id", ...), as the index file stores it.
std::string_view modProblemName(ModProblemKind kind);
std::optional<ModProblemKind> modProblemKindNamed(std::string_view name);

// Whether the kind says the facts are incomplete rather than that the loader refuses the
// jar: every bound of ours, and a passing read failure.
bool isBoundProblem(ModProblemKind kind);

// "*", "" (or missing), "client" or "server", in any case; schema 0: "universal", "client"
// or "server".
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
  // Schema 1 "breaks", and schema 0 "conflicts" (which the loader takes as breaks).
  std::map<std::string, std::vector<std::string>> breaks;
  // Schema 1 "conflicts" only.
  std::map<std::string, std::vector<std::string>> conflicts;
  // The first reason the loader would refuse this metadata; the fields above hold what was
  // read before it.
  std::optional<ModProblem> problem;
  // What the loader only warns about (an unknown schema-0 "side").
  std::vector<ModProblem> warnings;

  bool operator==(const ModMetadata&) const = default;
};

// The icon size the launcher shows.
inline constexpr int64_t kIconSize = 128;

// Whether the text is a mod id the loader accepts: [a-z][a-z0-9-_]{1,63}.
bool isValidModId(std::string_view id);

// Reads fabric.mod.json text. Schema 1 is read field by field as above; schema 0 (no
// "schemaVersion") takes id, version, name, "requires" as depends, "conflicts" as breaks,
// "side" as environment and "initializer(s)" as entrypoints (its "recommends" are only
// suggestions to the loader: checked, not kept).
ModMetadata parseModMetadata(std::string_view text);

}  // namespace velmor::meta
