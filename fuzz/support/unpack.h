// The promise of the unpackers: whatever the archive holds, everything they create lies
// inside the destination, as plain files and folders (no links), without set-id or sticky
// bits; the archive beside it is left alone.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/files.h"
#include "fuzz/support/check.h"
#include "fuzz/support/scratch.h"

namespace velmor::fuzz {

template <class Unpack>
void unpackChecked(std::string_view bytes, std::string_view archiveName, Unpack unpack) {
  namespace fs = std::filesystem;
  const fs::path folder = scratchDir() / "unpack";
  resetFolder(folder);
  const fs::path archive = folder / archiveName;
  const fs::path destination = folder / "out";
  FUZZ_CHECK(base::writeFile(archive, bytes).ok());
  base::Status st = unpack(archive, destination);
  for (const fs::path& path : listTree(folder)) {
    if (path == archive || path == destination) continue;
    FUZZ_CHECK(base::isInside(destination, path), "{} lies outside the destination (status: {})",
               path.string(), st.ok() ? "ok" : st.error().message());
    struct stat info {};
    FUZZ_CHECK(::lstat(path.c_str(), &info) == 0);
    FUZZ_CHECK(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode), "{} is not a plain file",
               path.string());
    FUZZ_CHECK((info.st_mode & (S_ISUID | S_ISGID | S_ISVTX)) == 0, "{} has mode {:o}",
               path.string(), info.st_mode);
    if (S_ISDIR(info.st_mode)) {
      FUZZ_CHECK((info.st_mode & 0700) == 0700, "folder {} has mode {:o}", path.string(),
                 info.st_mode);
    }
  }
  auto still = base::readFile(archive);
  FUZZ_CHECK(still.ok() && *still == bytes, "the archive was changed");
}

}  // namespace velmor::fuzz
