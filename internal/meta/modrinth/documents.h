// The mod library's documents (Modrinth API v2): search results, projects and versions,
// decoded defensively. Unknown keys are ignored, a value of another JSON type is an error,
// and every id that a later request would carry in its address is checked here, so no
// answer can steer a request elsewhere.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmor::meta::modrinth {

// The three kinds of project the launcher offers.
enum class ProjectKind { kMod, kResourcePack, kShader };

// "mod", "resourcepack", "shader": the API's project_type.
std::string_view projectTypeName(ProjectKind kind);
std::optional<ProjectKind> projectKindNamed(std::string_view name);

// A project or version id: eight characters of base62.
bool isLibraryId(std::string_view text);
// A slug as the launcher looks one up (a mod id is one): 1 to 64 of [a-z0-9_-], so it is
// never a path, a dot segment or a query.
bool isLibrarySlug(std::string_view text);

struct SearchHit {
  std::string projectId;
  std::string slug;
  std::string title;
  std::string description;
  std::string author;
  std::string projectType;
  std::string iconUrl;  // "" when the project has none
  int64_t downloads = 0;
  std::vector<std::string> categories;
  std::vector<std::string> versions;  // game versions
};

struct SearchResults {
  std::vector<SearchHit> hits;
  int64_t offset = 0;
  int64_t limit = 0;
  int64_t totalHits = 0;
};

struct Project {
  std::string id;
  std::string slug;
  std::string title;
  std::string description;
  std::string projectType;
  std::string iconUrl;
  std::string clientSide;
  std::string serverSide;
  int64_t downloads = 0;
  std::vector<std::string> categories;
  std::vector<std::string> versions;  // version ids
  std::vector<std::string> gameVersions;
  std::vector<std::string> loaders;
};

struct FileHashes {
  std::string sha1;    // 40 lower-case hex digits
  std::string sha512;  // 128 lower-case hex digits
};

struct VersionFile {
  std::string url;
  std::string filename;
  bool primary = false;
  int64_t size = 0;
  FileHashes hashes;
};

struct Dependency {
  // At least one of the three names the dependency; the ids are checked when present.
  std::string versionId;
  std::string projectId;
  std::string fileName;
  std::string dependencyType;  // "required", "optional", "incompatible", "embedded"
};

struct Version {
  std::string id;
  std::string projectId;
  std::string name;
  std::string versionNumber;
  std::string versionType;  // "release", "beta", "alpha"
  std::string datePublished;
  std::vector<std::string> gameVersions;
  std::vector<std::string> loaders;
  std::vector<VersionFile> files;
  std::vector<Dependency> dependencies;
};

// The file a version is installed from: the primary one, else the first (as the API
// documents); an error for a version without files.
base::Result<VersionFile> primaryFile(const Version& version);

// The JSON readers (used by base::decodeJson and the list readers).
void from_json(const base::Json& json, SearchHit& hit);
void from_json(const base::Json& json, SearchResults& results);
void from_json(const base::Json& json, Project& project);
void from_json(const base::Json& json, FileHashes& hashes);
void from_json(const base::Json& json, VersionFile& file);
void from_json(const base::Json& json, Dependency& dependency);
void from_json(const base::Json& json, Version& version);

// Whole answers from their text. A map of hashes answers POST /version_files: each key
// is one of the hashes asked for.
base::Result<SearchResults> decodeSearchResults(std::string_view text);
base::Result<Project> decodeProject(std::string_view text);
base::Result<std::vector<Project>> decodeProjects(std::string_view text);
base::Result<Version> decodeVersion(std::string_view text);
base::Result<std::vector<Version>> decodeVersions(std::string_view text);
base::Result<std::map<std::string, Version>> decodeVersionsByHash(std::string_view text);

}  // namespace velmor::meta::modrinth
