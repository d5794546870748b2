/*
 * Holds the resources the sandbox serves, as a map from path to body and content type. generate
 * cleans the base URL and runs the generator functions one after another on the same Content;
 * publish adds a file and returns the URL, digests and size that describe it. find then answers
 * lookups by path, and deployment derives a client's service addresses from the same base URL. The
 * remaining functions build library paths, jars and escaped text.
 */
#include "tools/sandbox/content.h"

#include "base/digest.h"
#include "tools/sandbox/content_parts.h"
#include "tools/sandbox/mod_library.h"

namespace velmor::sandbox {

const std::vector<GameVersionInfo>& gameVersions() {
  static const std::vector<GameVersionInfo> versions = {
      {"25w03a", "snapshot", "2025-01-15T13:02:39+00:00"},
      {std::string(kGameVersion), "release", "2024-12-03T10:12:57+00:00"},
      {"1.21.3", "release", "2024-10-23T12:28:15+00:00"},
  };
  return versions;
}

// Collapses runs of slashes but keeps a single one at the end: "//a///b//" becomes "/a/b/".
std::string normalizePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

base::Result<Content> Content::generate(const ContentOptions& options) {
  Content content(options);
  while (!content.options_.baseUrl.empty() && content.options_.baseUrl.back() == '/') {
    content.options_.baseUrl.pop_back();
  }
  using Part = base::Status (*)(Content&);
  // The parts run in this order on one Content, and the first failure ends generation with its
  // error.
  for (Part part : {generatePublisher, generateLoaders, generateOpenJdk, generateCommunity,
                    generateModLibrary, generateWebSite}) {
    if (base::Status st = part(content); !st) return st.error();
  }
  return content;
}

// Tries the path as given, then with repeated slashes collapsed. The result points into the map,
// so it must not outlive this Content; nullptr means neither form is there.
const Resource* Content::find(std::string_view path) const {
  auto it = resources_.find(path);
  if (it == resources_.end()) it = resources_.find(normalizePath(path));
  return it == resources_.end() ? nullptr : &it->second;
}

void Content::add(std::string path, std::string body, std::string contentType) {
  // A second add for the same path replaces the first.
  resources_[std::move(path)] = Resource{std::move(body), std::move(contentType)};
}

base::Deployment Content::deployment() const {
  base::Deployment d;
  d.ServerApiBaseUrl = options_.baseUrl;
  d.WebSiteBaseUrl = url(kWebSitePrefix);
  d.GameServerAddress = "127.0.0.1:25565";
  d.DiscordInviteUrl = url(kWebSitePrefix) + "/discord";
  d.OpenJdkArchiveBaseUrl = url(kOpenJdkPrefix);
  d.OpenJdkArchiveSha256 = jdkSha256_;
  d.VersionManifestBaseUrl = url(kPistonMetaPrefix);
  d.JavaRuntimeBaseUrl = url(kPistonMetaPrefix);
  d.ResourcesBaseUrl = url(kResourcesPrefix);
  d.FabricMetaBaseUrl = url(kFabricMetaPrefix);
  d.QuiltMetaBaseUrl = url(kQuiltMetaPrefix);
  d.ForgeMavenBaseUrl = url(kForgeMavenPrefix);
  d.ForgeFilesBaseUrl = url(kForgeFilesPrefix);
  d.NeoForgeMavenBaseUrl = url(kNeoForgeMavenPrefix);
  d.ModLibraryBaseUrl = url(kModLibraryApiPrefix);
  // The files are served from the same address.
  d.ModLibraryFileHosts = options_.baseUrl.substr(options_.baseUrl.find("://") + 3);
  return d;
}

PublishedFile publish(Content& content, std::string path, std::string body,
                      std::string contentType) {
  PublishedFile f;
  f.url = content.url(path);
  // Digests, size and the path copy are taken before add, which moves path and body away.
  f.sha1 = base::sha1Hex(body);
  f.sha256 = base::sha256Hex(body);
  f.size = body.size();
  f.path = path;
  content.add(std::move(path), std::move(body), std::move(contentType));
  return f;
}

// Turns group:artifact:version[:classifier] into a repository path: "org.example:lib:1.2:linux"
// gives "org/example/lib/1.2/lib-1.2-linux.jar". Dots become slashes in the group alone, and
// missing parts count as empty.
std::string mavenPath(std::string_view specifier) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t colon = specifier.find(':', start);
    parts.emplace_back(specifier.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  std::string group = parts.size() > 0 ? parts[0] : "";
  for (char& c : group) {
    if (c == '.') c = '/';
  }
  const std::string artifact = parts.size() > 1 ? parts[1] : "";
  const std::string version = parts.size() > 2 ? parts[2] : "";
  std::string path = group + "/" + artifact + "/" + version + "/" + artifact + "-" + version;
  if (parts.size() > 3 && !parts[3].empty()) path += "-" + parts[3];
  return path + ".jar";
}

base::Result<std::string> libraryJar(const Content& content, std::string_view specifier) {
  const ContentOptions& o = content.options();
  // The generator is built from both seed and specifier, so the payload is tied to the library and
  // not to the order in which jars are made.
  Random rng(o.seed, specifier);
  std::string package(specifier.substr(0, specifier.find(':')));
  for (char& c : package) {
    if (c == '.') c = '/';
  }
  std::vector<ArchiveEntry> entries = {
      ArchiveEntry::file(package + "/Generated.class", rng.bytes(o.libraryPayloadSize)),
      ArchiveEntry::file("META-INF/velmor-sandbox.txt",
                         "Generated stand-in for " + std::string(specifier) + "\n"),
  };
  // The line ends in \r\n because writeJar adds just the closing blank line.
  return writeJar("Implementation-Title: " + std::string(specifier) + "\r\n", entries);
}

std::string jsonText(const base::OrderedJson& value) {
  return base::toJsonText(value);
}

// Works in one pass over the input, so the ampersands it inserts aren't escaped again: "<b>" gives
// "&lt;b&gt;". Both quote characters are covered, which lets the result stand inside a quoted
// attribute.
std::string htmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace velmor::sandbox
