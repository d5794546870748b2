// The publisher's version manifest and the per-version metadata it points to.
#pragma once

#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/meta/minecraft/version.h"

namespace velmor::meta {

struct ManifestLatest {
  std::string Release;
  std::string Snapshot;
};

struct ManifestVersion {
  std::string ID;
  std::string Type;
  std::string URL;
  std::string Time;
  std::string ReleaseTime;
  std::string Sha1;
  int ComplianceLevel = 0;
};

struct VersionManifest {
  ManifestLatest Latest;
  std::vector<ManifestVersion> Versions;
};

void from_json(const base::Json& json, VersionManifest& manifest);

// CachesDir/minecraft/version_manifest.json from the version manifest service, fetched on
// every call with the stored copy as the fallback.
base::Result<VersionManifest> FetchVersionManifest(const base::Deployment& deployment);

// The metadata of `version` ("release" and "snapshot" name the latest of each), cached at
// CachesDir/minecraft/<id>.json and checked against the manifest's SHA-1.
base::Result<VersionMeta> FetchVersionMeta(const base::Deployment& deployment, std::string version);

}  // namespace velmor::meta
