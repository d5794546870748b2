// Addresses of the outside services, fixed at build time (CMake cache variables) and, for
// the loopback dev shell, overridable from a JSON file. Code receives a Deployment; none
// reads a global. No address ends in "/".
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace velmor::base {

struct Deployment {
  std::string ServerApiBaseUrl;
  std::string WebSiteBaseUrl;
  std::string GameServerAddress;
  std::string DiscordInviteUrl;
  std::string OpenJdkArchiveBaseUrl;
  // Archive-table key ("linux_amd64", ...) → expected SHA-256 of the archive.
  std::map<std::string, std::string> OpenJdkArchiveSha256;
  std::string VersionManifestBaseUrl;
  std::string JavaRuntimeBaseUrl;
  std::string ResourcesBaseUrl;
  std::string FabricMetaBaseUrl;
  std::string QuiltMetaBaseUrl;
  std::string ForgeMavenBaseUrl;
  std::string ForgeFilesBaseUrl;
  std::string NeoForgeMavenBaseUrl;
  std::string ModLibraryBaseUrl;
  // Comma-separated host[:port] names: the only hosts the library's files come from.
  std::string ModLibraryFileHosts;

  // The values this build was configured with.
  static Deployment fromBuild();

  // Replaces the fields named in `overrides` (keys are the field names); unknown keys and
  // values of the wrong type are errors.
  Status apply(const Json& overrides);

  Json toJson() const;
};

// The build's values with the overrides of a JSON file applied.
Result<Deployment> loadDeploymentFile(const std::filesystem::path& path);

}  // namespace velmor::base
