/*
 * Decodes a version document into VersionMeta, offers the game jar as a Library and lays a
 * loader's metadata over the game's. Decoding throws on the first bad part, so a caller never gets
 * a usable half-read record from it. The merge works on two decoded records and copies, leaving
 * both inputs as they were.
 */
#include "internal/meta/minecraft/version.h"

#include <set>

#include "base/files.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "internal/meta/minecraft/download_field.h"

namespace velmor::meta {
namespace {

void decodeArgumentList(const base::Json& object, std::string_view key,
                        std::vector<base::Json>& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  // An absent or null list leaves `out` as it is, which is empty for a freshly reset record; any
  // other value that is not an array is refused.
  if (it == object.end() || it->is_null()) return;
  if (!it->is_array()) throw base::JsonDecodeError("cannot decode arguments." + std::string(key));
  out.assign(it->begin(), it->end());
}

}  // namespace

std::vector<std::string> StringArguments(const std::vector<base::Json>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) {
    // Rule objects are dropped without being evaluated, so arguments that depend on a condition do
    // not appear in the result.
    if (entry.is_string()) out.push_back(entry.get<std::string>());
  }
  return out;
}

Library VersionMeta::Client() const {
  Library library;
  // Path and specifier are set separately and do not match: the path has a "minecraft" folder
  // below com/mojang, while the specifier's group is com.mojang. The path therefore cannot be
  // derived from the specifier.
  library.Artifact.Path = "com/mojang/minecraft/" + ID + "/" + ID + ".jar";
  library.Artifact.Sha1 = Downloads.Client.Sha1;
  library.Artifact.Size = Downloads.Client.Size;
  library.Artifact.URL = Downloads.Client.URL;
  // If no specifier can be made from the id, the library keeps an empty one and is still returned;
  // its path, hash and address do not depend on it.
  if (auto specifier = NewLibrarySpecifier("com.mojang:minecraft:" + ID)) {
    library.Specifier = std::move(*specifier);
  }
  library.ShouldInstall = true;
  return library;
}

void from_json(const base::Json& json, VersionMeta& meta) {
  base::requireObject(json, "version metadata");
  // Clears what an earlier decode left, since readDownload does not touch its output for absent
  // keys.
  meta = VersionMeta{};

  const base::Json& arguments = base::memberObject(json, "arguments", "arguments");
  decodeArgumentList(arguments, "game", meta.Arguments.Game);
  decodeArgumentList(arguments, "jvm", meta.Arguments.Jvm);

  const base::Json& assetIndex = base::memberObject(json, "assetIndex", "assetIndex");
  base::readField(assetIndex, "id", meta.AssetIndex.ID);
  base::readField(assetIndex, "sha1", meta.AssetIndex.Sha1);
  base::readField(assetIndex, "size", meta.AssetIndex.Size);
  base::readField(assetIndex, "totalSize", meta.AssetIndex.TotalSize);
  base::readField(assetIndex, "url", meta.AssetIndex.URL);

  base::readField(json, "assets", meta.Assets);
  base::readField(json, "complianceLevel", meta.ComplianceLevel);

  const base::Json& downloads = base::memberObject(json, "downloads", "downloads");
  readDownload(downloads, "client", meta.Downloads.Client);
  readDownload(downloads, "client_mappings", meta.Downloads.ClientMappings);
  readDownload(downloads, "server", meta.Downloads.Server);
  readDownload(downloads, "server_mappings", meta.Downloads.ServerMappings);

  base::readField(json, "id", meta.ID);
  // An empty id is accepted. Any other must be a plain file name, because Client() uses it both as
  // a folder and as the jar's name.
  if (!meta.ID.empty() && !base::isPlainFileName(meta.ID)) {
    throw base::JsonDecodeError("invalid version id " + base::quote(meta.ID));
  }

  const base::Json& javaVersion = base::memberObject(json, "javaVersion", "javaVersion");
  base::readField(javaVersion, "component", meta.JavaVersion.Component);
  base::readField(javaVersion, "majorVersion", meta.JavaVersion.MajorVersion);

  // Each entry passes through the Library decoder, which throws, so one bad library rejects the
  // whole version.
  base::readField(json, "libraries", meta.Libraries);

  const base::Json& logging =
      base::memberObject(base::memberObject(json, "logging", "logging"), "client", "logging");
  base::readField(logging, "argument", meta.Logging.Client.Argument);
  base::readField(logging, "type", meta.Logging.Client.Type);
  const base::Json& loggingFile = base::memberObject(logging, "file", "logging file");
  base::readField(loggingFile, "id", meta.Logging.Client.File.ID);
  base::readField(loggingFile, "sha1", meta.Logging.Client.File.Sha1);
  base::readField(loggingFile, "size", meta.Logging.Client.File.Size);
  base::readField(loggingFile, "url", meta.Logging.Client.File.URL);

  base::readField(json, "mainClass", meta.MainClass);
  base::readField(json, "minimumLauncherVersion", meta.MinimumLauncherVersion);
  base::readField(json, "releaseTime", meta.ReleaseTime);
  base::readField(json, "time", meta.Time);
  base::readField(json, "type", meta.Type);
}

VersionMeta MergeVersionMeta(const VersionMeta& base, const VersionMeta& loader) {
  VersionMeta merged = base;
  // Replaced as a whole and not appended: the game's own arguments are gone even if the loader's
  // lists are empty, so the loader's record has to carry everything needed.
  merged.Arguments = loader.Arguments;
  std::set<std::string> replaced;
  for (const auto& library : loader.Libraries) {
    // A loader library kept off the classpath must not push out the game's copy, or the classpath
    // would have neither.
    if (!library.SkipOnClasspath) replaced.insert(library.Specifier.Artifact);
  }
  merged.Libraries = loader.Libraries;
  for (const auto& library : base.Libraries) {
    // Versions are not compared: if the loader brings asm 9.3 and the game lists asm 9.6, the
    // loader's stays. All game libraries with that artifact name are dropped, including several
    // that differ only in classifier.
    if (!replaced.contains(library.Specifier.Artifact)) merged.Libraries.push_back(library);
  }
  // The loader id is taken even when empty, the main class only when set. Fields not assigned in
  // this function, such as ID, Downloads and JavaVersion, remain the game's.
  merged.LoaderID = loader.LoaderID;
  if (!loader.MainClass.empty()) merged.MainClass = loader.MainClass;
  return merged;
}

}  // namespace velmor::meta
