// Forge and NeoForge: the promoted or latest loader version for a game version, and the
// installer jar, from which the loader's version metadata, its install profile and the
// post-processor commands that patch the game jar once are read.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/meta/forge/zip.h"
#include "internal/meta/maven/specifier.h"
#include "internal/meta/minecraft/library.h"
#include "internal/meta/minecraft/version.h"

namespace velmor::meta {

struct ForgeDataEntry {
  std::string Client;
  std::string Server;
};

struct ForgeProcessorSpec {
  std::vector<std::string> Sides;  // empty: every side
  LibrarySpecifier Jar;
  std::vector<LibrarySpecifier> Classpath;
  std::vector<std::string> Args;
};

// "install_profile.json" of an installer.
struct ForgeInstallProfile {
  int Spec = 0;
  std::string Profile;
  std::string Version;
  std::string Minecraft;
  std::string Json;
  std::string Logo;
  std::string Welcome;
  std::string MirrorList;
  bool HideExtract = false;
  std::map<std::string, ForgeDataEntry> Data;
  std::vector<ForgeProcessorSpec> Processors;
  std::vector<Library> Libraries;
};

void from_json(const base::Json& json, ForgeInstallProfile& profile);

// One JVM run: "-cp", the classpath joined with ":", the main class, the arguments.
struct ForgeProcessor {
  std::vector<std::string> JavaArgs;
};

// One processor argument as the JVM gets it: "{KEY}" is replaced by the data entry of that
// key, then "[specifier]" becomes the library's file in LibrariesDir (refused when it would
// lie outside that folder) and "'text'" loses its quotes; anything else stays as it is.
base::Result<std::string> resolveProcessorArgument(
    std::string_view arg, const std::unordered_map<std::string, std::string>& data);

struct ForgeMeta {
  VersionMeta Version;
  ForgeInstallProfile Profile;
};

// Where the installer jar of a loader version lives (Forge and NeoForge differ only here).
struct InstallerSource {
  std::string BaseURL;     // the maven, no trailing "/"
  std::string PathFormat;  // "{0}" stands for the loader version

  std::string InstallerURL(const std::string& loaderVersion) const;

  // The installer jar, downloaded once into CachesDir/forge/<file name> and reused.
  // A version the maven does not have fails with "invalid version".
  base::Result<ZipFile> FetchInstaller(const std::string& loaderVersion) const;

  // The loader's version metadata with the install profile's libraries appended (not on
  // the classpath) and the official client jar ("MC_OFF") listed without a download.
  base::Result<ForgeMeta> FetchMeta(const std::string& loaderVersion) const;

  // The client-side processors to run before the first start, ready to be run with java;
  // empty once the patched client jar exists in LibrariesDir. Files the processors read
  // from the installer are extracted below TmpDir.
  base::Result<std::vector<ForgeProcessor>> FetchPostProcessors(
      const base::Deployment& deployment, const std::string& gameVersion,
      const std::string& loaderVersion) const;
};

InstallerSource ForgeInstaller(const base::Deployment& deployment);
InstallerSource NeoForgeInstaller(const base::Deployment& deployment);

// "<game>-<build>" from the Forge promotions ("<game>-latest"), not cached.
base::Result<std::string> FetchForgeVersion(const base::Deployment& deployment,
                                            const std::string& gameVersion);

// The newest NeoForge release for the game version (1.21.4 looks for 21.4.*), not cached.
base::Result<std::string> FetchNeoforgeVersion(const base::Deployment& deployment,
                                               const std::string& gameVersion);

}  // namespace velmor::meta
