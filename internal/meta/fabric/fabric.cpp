/*
 * Fetches loader version lists and launch profiles through network::Cache. FetchMeta resolves
 * "latest" through FetchVersions, checks the resulting names, then requests the profile. Fabric
 * and Quilt differ only in the cache folder and base URL their factories supply.
 */
#include "internal/meta/fabric/fabric.h"

#include "base/files.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/network/cache.h"
#include "internal/network/download_file.h"

namespace velmor::meta {

void from_json(const base::Json& json, FabricLoaderVersion& version) {
  base::requireObject(json, "loader version");
  // Clears a reused object first, so nothing from an earlier document survives.
  version = FabricLoaderVersion{};
  base::readField(json, "separator", version.Separator);
  base::readField(json, "build", version.Build);
  base::readField(json, "maven", version.Maven);
  base::readField(json, "version", version.Version);
  base::readField(json, "stable", version.Stable);
}

base::Result<FabricVersionList> LoaderService::FetchVersions() const {
  network::Cache cache{env::CachesDir / Name / "versions.json", BaseURL + "/versions/loader", "",
                       true};
  FabricVersionList list;
  if (base::Status st = cache.Get(list); !st) return st.error();
  return list;
}

base::Result<VersionMeta> LoaderService::FetchMeta(const std::string& gameVersion,
                                                   std::string loaderVersion) const {
  if (loaderVersion == "latest") {
    base::Result<FabricVersionList> list = FetchVersions();
    if (!list) return base::wrap("fetch versions", list.error());
    if (list->empty()) return base::Error("fetch versions: no loader versions listed");
    // Resolved before the file name is built, so the profile is stored under a concrete version
    // and not under "latest".
    loaderVersion = list->front().Version;
  }
  // Both versions name the stored profile and go into the request path.
  std::string fileName = loaderVersion + "-" + gameVersion + ".json";
  // Loader 0.16.10 with game 1.20.1 gives "0.16.10-1.20.1.json", which must be a plain file name
  // to stay in the cache folder. In a URL, '?' or '#' would end the path and start a query or
  // fragment.
  if (!base::isPlainFileName(fileName) || loaderVersion.find('?') != std::string::npos ||
      loaderVersion.find('#') != std::string::npos) {
    return base::Error("invalid loader version " + base::quote(loaderVersion));
  }
  network::Cache cache{
      env::CachesDir / Name / fileName,
      BaseURL + "/versions/loader/" + gameVersion + "/" + loaderVersion + "/profile/json", "",
      false};
  VersionMeta meta;
  if (base::Status st = cache.Get(meta); !st) {
    // Only these two codes blame the version pair; other failures keep their own error.
    if (const base::Error* status = network::findHTTPStatusError(st.error());
        status != nullptr && (status->code() == 400 || status->code() == 404)) {
      return base::Error("invalid or unsuitable game/Fabric version");
    }
    return st.error();
  }
  // Set after the read, so it names the resolved version even when the caller passed "latest".
  meta.LoaderID = loaderVersion;
  return meta;
}

LoaderService FabricService(const base::Deployment& deployment) {
  return LoaderService{"fabric", deployment.FabricMetaBaseUrl};
}

LoaderService QuiltService(const base::Deployment& deployment) {
  return LoaderService{"quilt", deployment.QuiltMetaBaseUrl};
}

}  // namespace velmor::meta
