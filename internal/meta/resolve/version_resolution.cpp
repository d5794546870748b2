/*
 * Fetches the game's metadata, then the loader's, and merges the two. The game comes first because
 * the loader lookups take its resolved ID, not the alias the caller may have passed. The first
 * failing step ends the call with its error wrapped in that step's name.
 */
#include "internal/meta/resolve/version_resolution.h"

#include "internal/meta/fabric/fabric.h"
#include "internal/meta/forge/forge.h"
#include "internal/meta/minecraft/manifest.h"

namespace velmor::meta {

base::Result<VersionMeta> fetchVersion(const base::Deployment& deployment,
                                       const std::string& loader, const std::string& gameVersion,
                                       const std::string& loaderVersion) {
  base::Result<VersionMeta> game = FetchVersionMeta(deployment, gameVersion);
  if (!game) return base::wrap("retrieve version metadata", game.error());

  // Stays default-constructed when no branch below matches; the merge still runs.
  VersionMeta loaderMeta;
  if (loader == kLoaderForge || loader == kLoaderNeoForge) {
    const bool forge = loader == kLoaderForge;
    std::string version = loaderVersion;
    // Resolved here because FetchMeta gets no game version in this branch; any other string, even
    // an empty one, reaches it unchanged.
    if (version == "latest") {
      base::Result<std::string> latest = forge ? FetchForgeVersion(deployment, game->ID)
                                               : FetchNeoforgeVersion(deployment, game->ID);
      if (!latest) {
        return base::wrap(forge ? "retrieve Forge version" : "retrieve NeoForge version",
                          latest.error());
      }
      version = std::move(*latest);
    }
    InstallerSource source = forge ? ForgeInstaller(deployment) : NeoForgeInstaller(deployment);
    base::Result<ForgeMeta> forgeMeta = source.FetchMeta(version);
    if (!forgeMeta) {
      return base::wrap(forge ? "retrieve Forge metadata" : "retrieve NeoForge metadata",
                        forgeMeta.error());
    }
    // Only the Version part is kept; the rest of forgeMeta is dropped on return.
    loaderMeta = std::move(forgeMeta->Version);
  } else if (loader == kLoaderFabric || loader == kLoaderQuilt) {
    LoaderService service =
        loader == kLoaderFabric ? FabricService(deployment) : QuiltService(deployment);
    // Unlike the Forge branch, "latest" is passed on as it stands, together with the game's ID.
    base::Result<VersionMeta> fabricMeta = service.FetchMeta(game->ID, loaderVersion);
    if (!fabricMeta) return base::wrap("retrieve Fabric/Quilt metadata", fabricMeta.error());
    loaderMeta = std::move(*fabricMeta);
  }
  return MergeVersionMeta(*game, loaderMeta);
}

}  // namespace velmor::meta
