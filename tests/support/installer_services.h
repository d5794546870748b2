// Every service the installer talks to, on one loopback server: the publisher (version
// manifest, version documents, libraries, assets, Java runtimes), the Fabric and Quilt meta
// services, the Forge maven and files service and the NeoForge maven. Tests fill a table
// path → response and read back how often each path was asked for.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/deployment.h"
#include "base/json.h"
#include "tests/support/http_fixture.h"

namespace velmor::testing {

class InstallerServices {
 public:
  InstallerServices();

  // Every installer address points at this server, each under its own prefix.
  const base::Deployment& deployment() const { return deployment_; }
  std::string url(const std::string& path) const { return fixture_.url(path); }

  void put(const std::string& path, std::string body, int status = 200);
  void putJson(const std::string& path, const base::Json& body) { put(path, body.dump()); }
  void remove(const std::string& path);
  // While down, every request answers 503.
  void setDown(bool down);

  int hits(const std::string& path) const;
  int totalHits() const;
  // The query string of the last request of that path ("" when none).
  std::string lastQuery(const std::string& path) const;

 private:
  struct Reply {
    std::string body;
    int status = 200;
  };
  HttpFixture fixture_;
  base::Deployment deployment_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> queries_;
  int total_ = 0;
  bool down_ = false;
};

// One game version of the fake publisher, with small generated files.
struct GameVersionSpec {
  std::string id = "1.21.4";
  std::string type = "release";
  int libraries = 3;       // jars with distinct content, no rules
  int assets = 4;          // objects with distinct content
  int64_t assetBytes = 0;  // the length of each object; 0: a short text
  std::string javaComponent = "java-runtime-delta";
  std::string mainClass = "net.minecraft.client.main.Main";
  // Extra library objects, as written into the document (rules, natives, ...).
  std::vector<base::Json> extraLibraries;

  static GameVersionSpec of(std::string id, std::string type = "release") {
    GameVersionSpec spec;
    spec.id = std::move(id);
    spec.type = std::move(type);
    return spec;
  }
};

struct PublishedVersion {
  std::string id;
  std::string assetIndexId;
  std::vector<std::string> libraryPaths;  // relative to LibrariesDir, in document order
  std::string clientPath;                 // com/mojang/minecraft/<id>/<id>.jar
  std::vector<std::string> assetHashes;
};

// The publisher's part of InstallerServices: each added version is served with its files,
// and the manifest lists all of them.
class FakePublisher {
 public:
  explicit FakePublisher(InstallerServices& services) : services_(services) {}

  PublishedVersion add(const GameVersionSpec& spec);
  // Serves the manifest with these latest ids (defaults: the first release/snapshot added).
  void publishManifest(const std::string& latestRelease = "",
                       const std::string& latestSnapshot = "");

  // A library object of the publisher's form whose jar is served; returns it.
  base::Json servedLibrary(const std::string& name, const std::string& content);
  // Adds a runtime to the Java runtime list under `platform` (the list's key of the
  // system) with the files given (path → content; those under "bin/" are executable) and
  // links (path → target), and serves the list and the runtime's file list.
  void addJavaRuntime(const std::string& platform, const std::string& component,
                      const std::map<std::string, std::string>& files,
                      const std::map<std::string, std::string>& links);

 private:
  InstallerServices& services_;
  std::vector<base::Json> versions_;
  std::string firstRelease_;
  std::string firstSnapshot_;
  base::Json javaList_ = base::Json::object();
};

// The documents and extra entries of a Forge-style installer jar. Tests change the JSON
// before publishing it.
struct ForgeInstallerSpec {
  std::string gameVersion;
  std::string loaderVersion;
  base::Json versionJson;     // "version.json"; null leaves the entry out
  base::Json installProfile;  // "install_profile.json"; null leaves the entry out
  std::vector<std::pair<std::string, std::string>> extraEntries;
};

// A working installer for game 1.20.1-like versions: two client processors (one server
// processor that must be skipped), data entries of every kind ("[spec]", "/file",
// "'literal'"), MC_OFF and PATCHED. Its processor jars are served below `mavenPrefix`
// (e.g. "/forge-maven") and listed in the install profile with their SHA-1.
ForgeInstallerSpec defaultForgeInstaller(InstallerServices& services,
                                         const std::string& mavenPrefix,
                                         const std::string& gameVersion,
                                         const std::string& loaderVersion);

// Serves the installer jar at `path`.
void publishForgeInstaller(InstallerServices& services, const std::string& path,
                           const ForgeInstallerSpec& spec);

// A zip archive in memory (libarchive), entries in the order given.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace velmor::testing
