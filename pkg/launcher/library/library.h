// Which of a version's library files are already on disk.
#pragma once

#include <vector>

#include "internal/meta/minecraft/library.h"

namespace velmor::launcher {

// Every file record that applies to this system, split by presence. A library is followed
// by its natives (each its own record, with no natives of its own); both lists keep that
// order, which is the order of the classpath.
struct FilteredLibraries {
  std::vector<meta::Library> Present;
  std::vector<meta::Library> Missing;
};

// Skips libraries that do not apply here (with their natives). A record without URL counts
// as present (nothing to fetch); the others are present when readable with the right SHA-1,
// checked in parallel on all cores.
FilteredLibraries filterLibraries(const std::vector<meta::Library>& libraries);

}  // namespace velmor::launcher
