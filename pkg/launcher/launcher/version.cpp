/*
 * Builds one merged metadata record from a game version and an optional mod loader. The game's
 * metadata is fetched first because its concrete ID, not the requested name, selects the loader's
 * data. Forge and NeoForge go through an installer source, Fabric and Quilt through a loader
 * service, and the merge comes last. The first step that fails ends the run with an error that
 * tells which one it was.
 */
#include "pkg/launcher/launcher/version.h"

#include "internal/meta/fabric/fabric.h"
#include "internal/meta/forge/forge.h"
#include "internal/meta/minecraft/manifest.h"
#include "pkg/launcher/instance/instance.h"

namespace velmor::launcher {

base::Result<meta::VersionMeta> fetchVersion(const base::Deployment& deployment,
                                             const std::string& loader,
                                             const std::string& gameVersion,
                                             const std::string& loaderVersion) {
  base::Result<meta::VersionMeta> game = meta::FetchVersionMeta(deployment, gameVersion);
  if (!game) return base::wrap("retrieve version metadata", game.error());

  // Stays default-constructed when the loader name matches none of the four, so the merge at the
  // end then gets an empty loader side.
  meta::VersionMeta loaderMeta;
  if (loader == kLoaderForge || loader == kLoaderNeoForge) {
    const bool forge = loader == kLoaderForge;
    std::string version = loaderVersion;
    if (version == "latest") {
      // Asks with game->ID, since gameVersion may be an alias such as "release".
      base::Result<std::string> latest = forge ? meta::FetchForgeVersion(deployment, game->ID)
                                               : meta::FetchNeoforgeVersion(deployment, game->ID);
      if (!latest) {
        return base::wrap(forge ? "retrieve Forge version" : "retrieve NeoForge version",
                          latest.error());
      }
      version = std::move(*latest);
    }
    meta::InstallerSource source =
        forge ? meta::ForgeInstaller(deployment) : meta::NeoForgeInstaller(deployment);
    base::Result<meta::ForgeMeta> forgeMeta = source.FetchMeta(version);
    if (!forgeMeta) {
      return base::wrap(forge ? "retrieve Forge metadata" : "retrieve NeoForge metadata",
                        forgeMeta.error());
    }
    loaderMeta = std::move(forgeMeta->Version);
  } else if (loader == kLoaderFabric || loader == kLoaderQuilt) {
    meta::LoaderService service =
        loader == kLoaderFabric ? meta::FabricService(deployment) : meta::QuiltService(deployment);
    // Here "latest" is passed on as it stands, unlike in the Forge branch, which turns it into a
    // concrete version first.
    base::Result<meta::VersionMeta> fabricMeta = service.FetchMeta(game->ID, loaderVersion);
    if (!fabricMeta) return base::wrap("retrieve Fabric/Quilt metadata", fabricMeta.error());
    loaderMeta = std::move(*fabricMeta);
  }
  return meta::MergeVersionMeta(*game, loaderMeta);
}

}  // namespace velmor::launcher
