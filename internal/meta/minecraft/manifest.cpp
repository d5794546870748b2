/*
 * Resolves a version name to its metadata in two steps: the manifest is fetched first, then the
 * document that the matching entry points to. Both go through network::Cache into a decoded
 * record. The manifest supplies the address, the file name and the SHA-1 of the second step, so no
 * metadata is loaded without a manifest, even when its file is already stored.
 */
#include "internal/meta/minecraft/manifest.h"

#include "base/files.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "internal/env/env.h"
#include "internal/network/cache.h"

namespace velmor::meta {

void from_json(const base::Json& json, VersionManifest& manifest) {
  base::requireObject(json, "version manifest");
  manifest = VersionManifest{};
  // operator[] on a const JSON object is undefined for a missing key, so contains() has to come
  // first.
  if (json.is_object() && json.contains("latest")) {
    const base::Json& latest = json["latest"];
    base::requireObject(latest, "latest");
    base::readField(latest, "release", manifest.Latest.Release);
    base::readField(latest, "snapshot", manifest.Latest.Snapshot);
  }
  // A document without versions decodes to an empty list and is not an error; FetchVersionMeta
  // then answers "invalid version".
  if (!json.is_object() || !json.contains("versions") || json["versions"].is_null()) return;
  for (const base::Json& entry : json["versions"]) {
    base::requireObject(entry, "version entry");
    ManifestVersion v;
    base::readField(entry, "id", v.ID);
    base::readField(entry, "type", v.Type);
    base::readField(entry, "url", v.URL);
    base::readField(entry, "time", v.Time);
    base::readField(entry, "releaseTime", v.ReleaseTime);
    base::readField(entry, "sha1", v.Sha1);
    base::readField(entry, "complianceLevel", v.ComplianceLevel);
    manifest.Versions.push_back(std::move(v));
  }
}

base::Result<VersionManifest> FetchVersionManifest(const base::Deployment& deployment) {
  network::Cache cache{env::CachesDir / "minecraft" / "version_manifest.json",
                       deployment.VersionManifestBaseUrl + "/mc/game/version_manifest_v2.json", "",
                       true};
  VersionManifest manifest;
  if (base::Status st = cache.Get(manifest); !st) return st.error();
  return manifest;
}

base::Result<VersionMeta> FetchVersionMeta(const base::Deployment& deployment,
                                           std::string version) {
  base::Result<VersionManifest> manifest = FetchVersionManifest(deployment);
  if (!manifest) return base::wrap("retrieve version manifest", manifest.error());
  // The two aliases are replaced before the search, so the latest id must itself be listed under
  // versions to be found.
  if (version == "release") {
    version = manifest->Latest.Release;
  } else if (version == "snapshot") {
    version = manifest->Latest.Snapshot;
  }
  // The first entry with the id wins if it is repeated. The pointer leads into `manifest`, which
  // stays alive and unchanged until the function returns.
  const ManifestVersion* entry = nullptr;
  for (const auto& v : manifest->Versions) {
    if (v.ID == version) {
      entry = &v;
      break;
    }
  }
  if (entry == nullptr) return base::Error("invalid version");
  // The id names the cached file.
  if (!base::isPlainFileName(entry->ID)) {
    return base::Error("invalid version id " + base::quote(entry->ID));
  }
  network::Cache cache{env::CachesDir / "minecraft" / (entry->ID + ".json"), entry->URL,
                       entry->Sha1, false};
  VersionMeta meta;
  if (base::Status st = cache.Get(meta); !st) return st.error();
  return meta;
}

}  // namespace velmor::meta
