// The facts of one mod jar that a check before the game starts needs, read the way the
// Fabric loader looks at a jar in the mods folder: is it a zip at all, what its
// fabric.mod.json declares, which jars it nests (each read the same way), whether it is a
// Forge/NeoForge mod or a resource pack, and the newest class-file version its entrypoint
// classes need.
//
// The reader never fails and never trusts the jar: whatever it meets (a renamed web page,
// broken JSON, a zip bomb, a jar that nests itself) ends up as a problem in the facts, and
// every pass over the jar is bounded (see ModReadLimits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/meta/fabric/mod_metadata.h"

namespace velmor::meta {

struct ModReadLimits {
  size_t maxEntries = 65536;       // entries of one jar (nested ones each on their own)
  size_t maxEntryName = 4096;      // bytes of one entry name
  int maxDepth = 3;                // jar-in-jar levels followed below the file itself
  size_t maxMetadata = 1 << 20;    // bytes of fabric.mod.json
  size_t maxNestedJar = 32 << 20;  // bytes one nested jar inflates to (held in memory)
  size_t maxInflated = 128 << 20;  // bytes inflated for one file, nested jars included
  size_t maxClassesWithoutEntrypoints = 50;
};

// Class-file major version of Java 21, the newest the game's runtime loads.
inline constexpr int kJava21ClassMajor = 65;

struct NestedModJar;

struct ModFacts {
  bool zip = false;           // false: the loader stops discovering mods at this file
  bool fabricMod = false;     // fabric.mod.json at the root (metadata is then meaningful)
  bool forgeMod = false;      // META-INF/mods.toml is there
  bool neoForgeMod = false;   // META-INF/neoforge.mods.toml is there
  bool resourcePack = false;  // pack.mcmeta is there
  ModMetadata metadata;
  // The highest class-file major version among the classes the entrypoints name (or, with
  // none of them in the jar, the first classes of the jar); 0 when no class was read.
  int classMajor = 0;
  std::string classMajorEntry;       // the entry that has it ("a/b/C.class")
  std::vector<NestedModJar> nested;  // in the order of "jars"; missing ones are problems
  // Reasons the facts are incomplete or the jar is unusable, besides metadata.problem.
  std::vector<ModProblem> problems;

  // The loader skips Forge and NeoForge mods and resource packs that carry no
  // fabric.mod.json; a zip without any of these is skipped as well.
  bool skippedByLoader() const { return zip && !fabricMod; }
  // The first problem of the jar, or else of its metadata; null when there is none.
  const ModProblem* firstProblem() const;
  bool partial() const;
  bool readFailed() const;

  bool operator==(const ModFacts&) const = default;
};

struct NestedModJar {
  std::string path;  // inside the enclosing jar, as "jars" names it
  ModFacts facts;
  bool operator==(const NestedModJar&) const = default;
};

// Reads the facts of the jar at `path`. A file that cannot be opened is no zip, with a
// kUnreadable problem saying why.
ModFacts readModFacts(const std::filesystem::path& path, const ModReadLimits& limits = {});

// The bytes of the mod's icon: `iconPath` (metadata.iconPath) inside the jar at `jar`.
// Refused: an empty or absolute path, one with a ".." element, a missing entry, one larger
// than kMaxIconBytes, content that does not start with the PNG signature.
inline constexpr size_t kMaxIconBytes = 64 * 1024;
base::Result<std::string> readModIcon(const std::filesystem::path& jar, std::string_view iconPath);

// A mod id that is present without a jar in the mods folder.
struct BuiltinMod {
  std::string id;
  std::string version;
  bool operator==(const BuiltinMod&) const = default;
};

struct BuiltinVersions {
  std::string minecraft = "1.21.4";
  std::string fabricLoader = "0.18.0";
  std::string java = "21";
};

// minecraft, fabricloader and java with the given versions, then every mod the loader jar
// carries (its own fabric.mod.json and its nested jars, "provides" aliases included) that is
// not listed yet. `loaderJar` empty or missing: the first three only.
std::vector<BuiltinMod> builtinMods(const std::filesystem::path& loaderJar,
                                    const BuiltinVersions& versions = {});
// The same from the loader jar's facts already read (an index keeps them), or without them.
std::vector<BuiltinMod> builtinMods(const BuiltinVersions& versions,
                                    const ModFacts* loaderFacts = nullptr);
std::vector<BuiltinMod> builtinMods(const BuiltinVersions& versions, const ModFacts& loaderFacts);

}  // namespace velmor::meta
