// Version resolution: an instance's game version, loader and loader version (aliases
// allowed) turned into the merged version metadata of game and loader.
#pragma once

#include <string>
#include <string_view>

#include "base/deployment.h"
#include "base/error.h"
#include "internal/meta/minecraft/version.h"

namespace velmor::meta {

// The four loader names; any other value (empty included) runs the plain game.
inline constexpr std::string_view kLoaderFabric = "fabric";
inline constexpr std::string_view kLoaderQuilt = "quilt";
inline constexpr std::string_view kLoaderForge = "forge";
inline constexpr std::string_view kLoaderNeoForge = "neoforge";

// gameVersion may be "release" or "snapshot"; loaderVersion may be "latest". loader is
// "fabric", "quilt", "forge" or "neoforge"; anything else runs the plain game. The result's
// ID is the game's id and its LoaderID the concrete loader version (empty without loader).
base::Result<VersionMeta> fetchVersion(const base::Deployment& deployment,
                                       const std::string& loader, const std::string& gameVersion,
                                       const std::string& loaderVersion);

}  // namespace velmor::meta
