// One game version's metadata (also the shape of a mod loader's profile) and the merge of
// a loader's metadata over the game's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "internal/meta/minecraft/library.h"

namespace velmor::meta {

// The mixed "game" and "jvm" lists: plain strings and rule objects, kept as they came.
struct VersionArguments {
  std::vector<base::Json> Game;
  std::vector<base::Json> Jvm;
};

// The plain string entries of an argument list, in order (rule objects left out).
std::vector<std::string> StringArguments(const std::vector<base::Json>& entries);

struct AssetIndexInfo {
  std::string ID;
  std::string Sha1;
  int64_t Size = 0;
  int64_t TotalSize = 0;
  std::string URL;
};

struct DownloadInfo {
  std::string Sha1;
  int64_t Size = 0;
  std::string URL;
};

struct VersionDownloads {
  DownloadInfo Client;
  DownloadInfo ClientMappings;
  DownloadInfo Server;
  DownloadInfo ServerMappings;
};

struct JavaVersionInfo {
  std::string Component;
  int MajorVersion = 0;
};

struct LoggingFile {
  std::string ID;
  std::string Sha1;
  int64_t Size = 0;
  std::string URL;
};

struct LoggingClient {
  std::string Argument;
  LoggingFile File;
  std::string Type;
};

struct LoggingInfo {
  LoggingClient Client;
};

struct VersionMeta {
  VersionArguments Arguments;
  AssetIndexInfo AssetIndex;
  std::string Assets;
  int ComplianceLevel = 0;
  VersionDownloads Downloads;
  std::string ID;
  std::string LoaderID;  // not in the document: the mod loader's version
  JavaVersionInfo JavaVersion;
  std::vector<Library> Libraries;
  LoggingInfo Logging;
  std::string MainClass;
  int MinimumLauncherVersion = 0;
  std::string ReleaseTime;
  std::string Time;
  std::string Type;

  // The game jar as a library: com/mojang/minecraft/<id>/<id>.jar.
  Library Client() const;
};

// Libraries are decoded for the running system; an "id" that is not a plain file name is
// refused (it names files on disk).
void from_json(const base::Json& json, VersionMeta& meta);

// The loader's arguments, libraries first (each replacing the game's libraries of the same
// artifact name, whatever the group), loader id and main class over the game's version.
VersionMeta MergeVersionMeta(const VersionMeta& base, const VersionMeta& loader);

}  // namespace velmor::meta
