// Libraries of a version: their files (artifacts), the install decision for the running
// system and the checks of files already on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/meta/maven/specifier.h"
#include "internal/network/download_file.h"

namespace velmor::meta {

struct Artifact {
  std::string Path;  // relative to env::LibrariesDir, "/"-separated
  std::string Sha1;  // lower-case hex; may be empty
  int64_t Size = 0;  // never compared
  std::string URL;   // may be empty: nothing to fetch

  std::filesystem::path RuntimePath() const;
  // The file can be read and, when Sha1 is given, has exactly that SHA-1.
  bool IsDownloaded() const;
  network::DownloadEntry DownloadEntry() const;
};

void from_json(const base::Json& json, Artifact& artifact);

struct Library {
  meta::Artifact Artifact;
  std::vector<Library> Natives;  // native jars for the running system
  LibrarySpecifier Specifier;
  bool ShouldInstall = false;
  bool SkipOnClasspath = false;  // downloaded and verified, not on the game's classpath
};

// Decodes a library object for the system `system` ("darwin", "linux", "windows"; the
// documents' "osx" means "darwin"): Maven-style entries ("url") take their file from the
// specifier; others their "downloads", with natives for that system, and only the first
// rule decides ShouldInstall.
base::Result<Library> DecodeLibrary(const base::Json& json, std::string_view system);

// DecodeLibrary for the running system; throws on a bad entry.
void from_json(const base::Json& json, Library& library);

// IsDownloaded of every artifact, checked in parallel, in the order given.
std::vector<bool> ArtifactsDownloaded(const std::vector<Artifact>& artifacts);

}  // namespace velmor::meta
