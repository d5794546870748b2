// The publisher's Java runtimes: the list of runtimes per platform and one runtime's file
// list, turned into downloads and symbolic links below JavaDir/<component>.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/network/download_file.h"

namespace velmor::meta {

inline constexpr base::ErrorKind ErrSystemUnsupported{"system is unsupported"};
inline constexpr base::ErrorKind ErrVersionUnavailable{
    "required version unavailable for this system"};

struct JavaRuntimeAvailability {
  int64_t Group = 0;
  int64_t Progress = 0;
};

struct JavaRuntimeDownload {
  std::string Sha1;
  int64_t Size = 0;
  std::string URL;
};

struct JavaRuntimeVersion {
  std::string Name;
  std::string Released;
};

struct JavaRuntimeEntry {
  JavaRuntimeAvailability Availability;
  JavaRuntimeDownload Manifest;
  JavaRuntimeVersion Version;
};

// Platform key → component name → runtimes (only the first one is used).
using JavaManifestList =
    std::map<std::string, std::map<std::string, std::vector<JavaRuntimeEntry>>>;

struct JavaFileDownloads {
  JavaRuntimeDownload Lzma;
  JavaRuntimeDownload Raw;
};

struct JavaFile {
  std::string Type;  // "file" and "link" are acted on; directories are implied
  bool Executable = false;
  std::string Target;  // of a link
  JavaFileDownloads Downloads;
};

// What a runtime still needs: files to fetch and links (path → target text) to create.
struct JavaRuntimeFiles {
  std::filesystem::path Root;  // JavaDir/<component>
  std::vector<network::DownloadEntry> Entries;
  std::map<std::filesystem::path, std::string> Links;

  // Creates the links (parent folders included) in path order, each only where its folder
  // and its target resolve on disk inside Root; then checks that every link and every
  // entry's path, resolved through the links now on disk, still lies inside Root. On a
  // failure the links made here are removed again.
  base::Status CreateLinks() const;
};

struct JavaManifest {
  std::map<std::string, JavaFile> Files;  // by "/"-separated path inside the runtime

  // Files missing or wrong below JavaDir/<component> (checked in parallel; executables
  // get mode 0755) and links that do not exist yet. A path that would leave the runtime's
  // folder, or a link whose target points outside it, is refused, by its text and by what
  // it resolves to through the links already on disk.
  base::Result<JavaRuntimeFiles> DownloadEntries(const std::string& component) const;
};

void from_json(const base::Json& json, JavaRuntimeEntry& entry);
void from_json(const base::Json& json, JavaFile& file);
void from_json(const base::Json& json, JavaManifest& manifest);

// The runtime list's name of a system ("darwin", "linux", "windows") and processor
// ("amd64", "386", "arm64"): mac-os, mac-os-arm64, linux, linux-i386, windows-x64, ...
std::string JavaPlatformKey(std::string_view system, std::string_view arch);

// CachesDir/minecraft/java_all.json, stored once and then read from disk.
base::Result<JavaManifestList> FetchJavaManifestList(const base::Deployment& deployment);

// The file list of `component` for the running platform, stored once at
// CachesDir/minecraft/<component>.json.
base::Result<JavaManifest> FetchJavaManifest(const base::Deployment& deployment,
                                             const std::string& component);

}  // namespace velmor::meta
