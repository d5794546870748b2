// The Fabric and Quilt meta services: their loader version lists and the ready launch
// profiles, read in the shape of the game's own version metadata.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/meta/minecraft/version.h"

namespace velmor::meta {

struct FabricLoaderVersion {
  std::string Separator;
  int64_t Build = 0;
  std::string Maven;
  std::string Version;
  bool Stable = false;
};

void from_json(const base::Json& json, FabricLoaderVersion& version);

// "<base>/versions/loader": newest first, as the service lists them.
using FabricVersionList = std::vector<FabricLoaderVersion>;

// One loader meta service: Fabric and Quilt speak the same format.
struct LoaderService {
  std::string Name;     // "fabric" or "quilt": the folder of its documents under CachesDir
  std::string BaseURL;  // no trailing "/"

  // CachesDir/<Name>/versions.json, fetched on every call with the stored copy as fallback.
  base::Result<FabricVersionList> FetchVersions() const;

  // The launch profile for a game version and a loader version ("latest" = the first of
  // the list, stable or not), stored once at CachesDir/<Name>/<loader>-<game>.json.
  // A pair the service refuses (400 or 404) fails with
  // "invalid or unsuitable game/Fabric version". LoaderID is set to the loader version.
  base::Result<VersionMeta> FetchMeta(const std::string& gameVersion,
                                      std::string loaderVersion) const;
};

LoaderService FabricService(const base::Deployment& deployment);
LoaderService QuiltService(const base::Deployment& deployment);

}  // namespace velmor::meta
