// Version resolution: an instance's game version, loader and loader version (aliases
// allowed) turned into the merged version metadata of game and loader.
#pragma once

#include <string>

#include "base/deployment.h"
#include "base/error.h"
#include "internal/meta/minecraft/version.h"

namespace velmor::launcher {

// gameVersion may be "release" or "snapshot"; loaderVersion may be "latest". loader is
// "fabric", "quilt", "forge" or "neoforge"; anything else runs the plain game. The result's
// ID is the game's id and its LoaderID the concrete loader version (empty without loader).
base::Result<meta::VersionMeta> fetchVersion(const base::Deployment& deployment,
                                             const std::string& loader,
                                             const std::string& gameVersion,
                                             const std::string& loaderVersion);

}  // namespace velmor::launcher
