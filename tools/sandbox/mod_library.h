// The stand-in mod library: a small fixture of projects, versions and files answered on the
// Modrinth API v2's paths and in its shapes (search with facets, projects, versions, the
// batch lookups and the lookup by file hash). The files themselves are static content of
// the sandbox under kModLibraryFilesPrefix. Among the projects are the cases a library
// client must survive: a dependency only a jar declares, one given by a version id, a loop,
// a wrong hash, a file on a host outside the file hosts, a hostile file name, a 429.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmor::sandbox {

class Content;

// Where the API and the files live on the sandbox.
inline constexpr std::string_view kModLibraryApiPrefix = "/modrinth/v2";
inline constexpr std::string_view kModLibraryFilesPrefix = "/modrinth-cdn";
// A search for this text is answered 429 with a reset far beyond any client's wait.
inline constexpr std::string_view kModLibrary429Query = "429";

// One answer of the API.
struct LibraryReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class ModLibrary {
 public:
  struct VersionEntry {
    base::OrderedJson json;
    std::string id;
    std::string projectId;
    std::string date;
    std::vector<std::string> gameVersions;
    std::vector<std::string> loaders;
  };
  struct ProjectEntry {
    base::OrderedJson json;  // as /project/{id} gives it
    base::OrderedJson hit;   // as a search result
    std::string id;
    std::string slug;
    std::string type;
    std::string title;
    std::string description;
    std::string author;
    int64_t downloads = 0;
    int64_t follows = 0;
    std::string created;
    std::string updated;
    std::vector<std::string> categories;  // loaders included, as search has them
    std::vector<std::string> gameVersions;
    std::vector<size_t> versions;  // newest first
  };

  // Answers a request below kModLibraryApiPrefix ("/search", "/project/x/version", ...);
  // `params` are the decoded query parameters, `body` the POST body.
  LibraryReply answer(std::string_view method, std::string_view path,
                      const std::multimap<std::string, std::string>& params,
                      std::string_view body) const;

  const std::vector<ProjectEntry>& projects() const { return projects_; }
  const std::vector<VersionEntry>& versions() const { return versions_; }
  const ProjectEntry* project(std::string_view idOrSlug) const;
  const VersionEntry* version(std::string_view id) const;

 private:
  friend base::Status generateModLibrary(Content& content);

  LibraryReply search(const std::multimap<std::string, std::string>& params) const;
  LibraryReply projectVersions(const ProjectEntry& project,
                               const std::multimap<std::string, std::string>& params) const;
  LibraryReply versionsById(const std::multimap<std::string, std::string>& params) const;
  LibraryReply projectsById(const std::multimap<std::string, std::string>& params) const;
  LibraryReply versionFiles(std::string_view body) const;

  std::vector<ProjectEntry> projects_;
  std::vector<VersionEntry> versions_;
  std::map<std::string, size_t, std::less<>> projectIndex_;  // id and slug
  std::map<std::string, size_t, std::less<>> versionIndex_;
  std::map<std::string, size_t> bySha1_;
  std::map<std::string, size_t> bySha512_;
};

// Lower-case hex SHA-512 (the library's second digest).
std::string sha512Hex(std::string_view bytes);

// Builds the fixture into the content: its files and icons as static resources, the
// library itself as content.modLibrary(). Needs the community's server mods first: the
// library's Fabric API release is the very jar the server ships.
base::Status generateModLibrary(Content& content);

}  // namespace velmor::sandbox
