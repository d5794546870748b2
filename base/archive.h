// Unpacking zip and gzip-compressed tar archives into a folder (libarchive), entry by
// entry and streamed: no archive or entry is ever held in memory whole.
//
// Both refuse an entry whose name would put it outside the destination (an absolute name
// or ".." components that climb out): unpacking stops with an error naming the entry,
// before anything of that entry is written. Files and folders keep the permission bits
// stored in the archive (the execute bit of a runtime's binaries survives); set-id and
// sticky bits are dropped. Symbolic links, hard links, devices and other special entries
// are skipped, so an archive can never plant a link that later writes follow.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmor::base {

// Unpacks a zip archive into `destination`. An existing file at an entry's target is
// replaced; folders are created with their parents.
Status unzip(const std::filesystem::path& archive, const std::filesystem::path& destination);

// Unpacks a gzip-compressed tar archive into `destination`. An existing file at an
// entry's target is replaced; folders are created with their parents.
Status untarGz(const std::filesystem::path& archive, const std::filesystem::path& destination);

// The entry names of a zip archive in archive order, as stored (nothing is unpacked).
Result<std::vector<std::string>> zipEntryNames(const std::filesystem::path& archive);

// Calls visit(name, regularFile) for each entry of a zip archive in archive order while it
// answers true; nothing is unpacked.
Status visitZipEntries(const std::filesystem::path& archive,
                       const std::function<bool(std::string_view name, bool regularFile)>& visit);

// The content of the first regular entry named exactly `name`; nothing when there is none.
// An entry that inflates past `maxBytes` is an error, read no further than that.
Result<std::optional<std::string>> readZipEntry(const std::filesystem::path& archive,
                                                std::string_view name, size_t maxBytes);

}  // namespace velmor::base
