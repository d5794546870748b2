// The facts of the jars already read, kept in one file of the data folder so an unchanged
// jar is never read twice, across runs too. A jar is known by its path, size, modification
// time, inode and change time: a warm lookup costs one stat and no read of the jar.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "base/error.h"
#include "base/json.h"
#include "internal/meta/fabric/mod_facts.h"

namespace velmor::meta {

// The index file's name in the data folder.
inline constexpr std::string_view kModIndexFile = "mod_index.json";

// The JSON form of facts, as the index stores them; reading back gives equal facts. A
// value that is not of that form throws (a nlohmann exception).
base::OrderedJson modFactsToJson(const ModFacts& facts);
ModFacts modFactsFromJson(const base::Json& json);

// Not safe to share between threads; one check owns one index.
class ModFactsIndex {
 public:
  // The index stored in `dataDir`; a missing, unreadable or broken file (or one of another
  // format) gives an empty index, so every jar is read again.
  static ModFactsIndex load(const std::filesystem::path& dataDir, const ModReadLimits& limits = {});

  // The facts of the jar at `jar`: the stored ones when a jar of that path, size,
  // modification time, inode and change time was read before, otherwise read now and
  // kept. A jar that cannot be examined (stat fails) or read for a passing reason is read,
  // which reports why, and not kept: the next lookup reads it afresh.
  ModFacts lookup(const std::filesystem::path& jar);

  // Writes the index atomically when a lookup changed it. Only the jars looked up since
  // load are written: the index follows the folders its owner checks.
  base::Status save();

  // How many jars this index has read (not taken from the store).
  size_t jarsRead() const { return jarsRead_; }

 private:
  struct Entry {
    int64_t size = 0;
    int64_t mtimeNs = 0;
    int64_t inode = 0;
    int64_t ctimeNs = 0;
    ModFacts facts;
    bool used = false;
  };

  std::filesystem::path file_;
  ModReadLimits limits_;
  std::unordered_map<std::string, Entry> entries_;
  bool changed_ = false;
  size_t jarsRead_ = 0;
};

}  // namespace velmor::meta
