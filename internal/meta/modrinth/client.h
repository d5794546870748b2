// The mod library's client (Modrinth API v2): search, projects, versions and the lookups by
// id and by file hash. It knows the API's requests and rules, nothing of the launcher's
// state: every request carries the launcher's User-Agent, an API document gets short time
// limits and a bounded size, and the API's rate limit is kept on this side too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/deployment.h"
#include "base/error.h"
#include "internal/meta/modrinth/documents.h"

namespace velmor::meta::modrinth {

// The library said 429, or this side's count of the last minute is full, and the wait it
// asks for is longer than the client waits. code() holds the seconds asked for.
inline constexpr base::ErrorKind kErrRateLimited{"rate limited"};
// An id, slug or search text that is not sent.
inline constexpr base::ErrorKind kErrInvalidRequest{"invalid request"};

// "VelmorLauncher/<version> (+<web site>)": the API asks for a name, a version and a way
// to reach the application's makers.
std::string libraryUserAgent(std::string_view launcherVersion, std::string_view webSiteBaseUrl);

// The hosts of a comma-separated "host[:port]" list, lower-cased, blanks and empty items
// dropped.
std::vector<std::string> parseFileHosts(std::string_view list);

struct ClientOptions {
  std::string baseUrl;  // no trailing "/"
  std::string userAgent;

  // An API document: connect, first byte, all in all, and its largest size.
  std::chrono::milliseconds connectTimeout{3000};
  std::chrono::milliseconds firstByteTimeout{5000};
  std::chrono::milliseconds totalTimeout{15000};
  size_t maxDocumentBytes = size_t{8} * 1024 * 1024;

  // The API's limit: so many requests in any window of this length.
  int requestsPerWindow = 300;
  std::chrono::milliseconds window{60000};
  // The longest wait the client accepts, for a 429 (one retry) or for its own count; a
  // longer one fails at once.
  std::chrono::milliseconds longestWait{10000};

  // Once set, a wait ends with kErrAborted and a transfer ends within about a second.
  const std::atomic<bool>* stop = nullptr;
};

// The options of the deployment's library for this launcher version.
ClientOptions clientOptionsFor(const base::Deployment& deployment,
                               std::string_view launcherVersion);

struct SearchQuery {
  std::string text;  // "" lists the most downloaded
  ProjectKind kind = ProjectKind::kMod;
  std::string gameVersion = "1.21.4";
  int64_t offset = 0;
  int limit = 20;
};

// Largest search text sent (bytes) and the batches of the id and hash lookups.
inline constexpr size_t kMaxSearchText = 200;
inline constexpr size_t kIdsPerRequest = 50;
inline constexpr size_t kHashesPerRequest = 200;

enum class HashKind { kSha1, kSha512 };

class Client {
 public:
  explicit Client(ClientOptions options);

  // GET /search with the kind's facets: project type, game version, and "fabric" for mods
  // or "iris" for shaders; by relevance, or by downloads for an empty text.
  base::Result<SearchResults> search(const SearchQuery& query) const;
  // GET /project/{id|slug}.
  base::Result<Project> project(std::string_view idOrSlug) const;
  // GET /project/{id|slug}/version, filtered by loaders and game versions (empty: none).
  base::Result<std::vector<Version>> projectVersions(
      std::string_view idOrSlug, const std::vector<std::string>& loaders,
      const std::vector<std::string>& gameVersions) const;
  // GET /version/{id}.
  base::Result<Version> version(std::string_view id) const;
  // GET /versions?ids=[...], in batches; ids the library does not know are left out.
  base::Result<std::vector<Version>> versions(const std::vector<std::string>& ids) const;
  // GET /projects?ids=[...] with ids or slugs, in batches.
  base::Result<std::vector<Project>> projects(const std::vector<std::string>& idsOrSlugs) const;
  // POST /version_files: the version of each file the library knows, by its hash.
  base::Result<std::map<std::string, Version>> versionsFromHashes(
      const std::vector<std::string>& hashes, HashKind kind) const;

  const ClientOptions& options() const { return options_; }
  // Requests sent so far (each retry counts).
  int64_t requestCount() const;

  struct Gate;

 private:
  base::Result<std::string> getDocument(const std::string& pathAndQuery) const;
  base::Result<std::string> postDocument(const std::string& path, const base::Json& body) const;
  base::Result<std::string> send(const std::string& method, const std::string& pathAndQuery,
                                 const std::string* body) const;

  ClientOptions options_;
  // Shared by copies: one count for everything one client sends.
  std::shared_ptr<Gate> gate_;
};

// Percent-encodes every byte outside the unreserved set of RFC 3986, for a query value.
std::string encodeQueryValue(std::string_view text);

}  // namespace velmor::meta::modrinth
