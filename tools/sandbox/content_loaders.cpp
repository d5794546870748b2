// The Fabric (v2) and Quilt (v3) meta services and the mavens their profiles point at.
#include <string>
#include <vector>

#include "tools/sandbox/content.h"
#include "tools/sandbox/content_parts.h"

namespace velmor::sandbox {

namespace {

using OJ = base::OrderedJson;

// Generates what the two loader meta services answer, driven by one table row per service. For
// each row it writes the list of loader versions, then one launch profile for every pair of game
// version and loader version. Building a profile also puts the jars it names into the maven they
// are fetched from, so a profile never refers to a library that was not published. Profiles share
// many libraries, and a jar already served at its path is reused rather than generated again.
struct LoaderService {
  std::string name;         // "fabric" or "quilt"
  std::string metaPrefix;   // where the meta service lives
  std::string mavenPrefix;  // where its maven lives
  std::string loaderGroup;  // maven coordinates of the loader itself
  std::string loaderArtifact;
  std::string mainClass;
  std::vector<std::string> loaderVersions;  // newest first
  bool listsStable;  // Fabric's list says which builds are stable; Quilt's does not
};

// Fabric stands first, so by the time Quilt's profiles are built the intermediary jars in Fabric's
// maven exist and are reused.
const std::vector<LoaderService>& services() {
  static const std::vector<LoaderService> list = {
      {"fabric",
       std::string(kFabricMetaPrefix),
       std::string(kFabricMavenPrefix),
       "net.fabricmc",
       "fabric-loader",
       "net.fabricmc.loader.impl.launch.knot.KnotClient",
       {std::string(kFabricLoaderVersion), "0.17.3", "0.16.14"},
       true},
      {"quilt",
       std::string(kQuiltMetaPrefix),
       std::string(kQuiltMavenPrefix),
       "org.quiltmc",
       "quilt-loader",
       "org.quiltmc.loader.impl.launch.knot.KnotClient",
       {"0.29.1", std::string(kFabricLoaderVersion)},
       false},
  };
  return list;
}

// A library entry in the loader profiles' Maven style: coordinates and repository.
base::Result<OJ> mavenLibrary(Content& c, const std::string& mavenPrefix,
                              const std::string& specifier) {
  std::string path = mavenPath(specifier);
  std::string requestPath = mavenPrefix + "/" + path;
  // Every profile of a service asks for the same asm and mixin jars, and the loader jar returns
  // for each game version. The lookup uses the full request path, so one specifier in two mavens
  // is two separate resources.
  const Resource* existing = c.find(requestPath);
  PublishedFile f;
  if (existing == nullptr) {
    auto jar = libraryJar(c, specifier);
    if (!jar) return jar.error();
    f = publish(c, requestPath, std::move(*jar), kJarType);
  } else {
    // Publishing the same body again is how the digests and size are obtained for the entry. The
    // body is passed by value, so publish works on its own copy and not on the stored resource it
    // may replace.
    f = publish(c, requestPath, existing->body, existing->contentType);
  }
  // Like the real services, the repository address ends in "/".
  return OJ{{"name", specifier},
            {"url", c.url(mavenPrefix) + "/"},
            {"sha1", f.sha1},
            {"sha256", f.sha256},
            {"size", f.size}};
}

base::Result<OJ> profile(Content& c, const LoaderService& s, const GameVersionInfo& game,
                         const std::string& loaderVersion) {
  const std::string fabricMaven(kFabricMavenPrefix);
  std::vector<std::pair<std::string, std::string>> libs = {
      {s.mavenPrefix, "org.ow2.asm:asm:9.9"},
      {s.mavenPrefix, "org.ow2.asm:asm-tree:9.9"},
      {s.mavenPrefix, "net.fabricmc:sponge-mixin:0.16.5+mixin.0.8.7"},
      // Quilt, too, takes the intermediary mappings from Fabric's maven.
      {fabricMaven, "net.fabricmc:intermediary:" + game.id},
      {s.mavenPrefix, s.loaderGroup + ":" + s.loaderArtifact + ":" + loaderVersion},
  };
  OJ libraries = OJ::array();
  for (const auto& [maven, spec] : libs) {
    auto lib = mavenLibrary(c, maven, spec);
    if (!lib) return lib.error();
    libraries.push_back(std::move(*lib));
  }
  // For Fabric 0.18.0 on 1.21.4 the id is fabric-loader-0.18.0-1.21.4. The profile holds only what
  // the loader adds; inheritsFrom names the game version that supplies the rest, so game.id must
  // match an id in the publisher's manifest.
  return OJ{{"id", s.name + "-loader-" + loaderVersion + "-" + game.id},
            {"inheritsFrom", game.id},
            {"releaseTime", "2025-10-07T19:41:26+0000"},
            {"time", "2025-10-07T19:41:26+0000"},
            {"type", game.type},
            {"mainClass", s.mainClass},
            {"arguments",
             {{"game", OJ::array()},
              {"jvm", OJ::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
            {"libraries", std::move(libraries)}};
}

}  // namespace

base::Status generateLoaders(Content& c) {
  for (const LoaderService& s : services()) {
    OJ list = OJ::array();
    // Build numbers fall along the newest-first list and start afresh for each service: Fabric's
    // three versions get 200, 199 and 198.
    int build = 200;
    for (const std::string& v : s.loaderVersions) {
      OJ item = {{"separator", "."},
                 {"build", build--},
                 {"maven", s.loaderGroup + ":" + s.loaderArtifact + ":" + v},
                 {"version", v}};
      // Fabric marks all its builds stable; for Quilt the key is absent, not false, so a reader
      // must cope without it.
      if (s.listsStable) item["stable"] = true;
      list.push_back(std::move(item));
    }
    c.add(s.metaPrefix + "/versions/loader", jsonText(list), kJsonType);

    for (const GameVersionInfo& game : gameVersions()) {
      for (const std::string& v : s.loaderVersions) {
        auto doc = profile(c, s, game, v);
        if (!doc) return doc.error();
        // The game version comes before the loader version in the path, as in
        // /fabric/v2/versions/loader/1.21.4/0.18.0/profile/json.
        c.add(s.metaPrefix + "/versions/loader/" + game.id + "/" + v + "/profile/json",
              jsonText(*doc), kJsonType);
      }
    }
  }
  return {};
}

}  // namespace velmor::sandbox
