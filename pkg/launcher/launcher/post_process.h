// Running the Forge/NeoForge post-processors: each a complete JVM argument list.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "internal/meta/forge/forge.h"

namespace velmor::launcher {

// Runs each processor with `javaPath` in `gameDir`, one after the other; a processor's
// error output goes to our standard output, its standard output is dropped. The first
// processor that cannot start or exits non-zero ends the run with that error.
base::Status postProcess(const std::string& javaPath, const std::string& gameDir,
                         const std::vector<meta::ForgeProcessor>& processors);

}  // namespace velmor::launcher
