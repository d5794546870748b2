// The Fabric and Quilt meta services.
#include <chrono>
#include <regex>
#include <set>

#include "base/digest.h"
#include "base/files.h"
#include "base/text.h"
#include "tests/tools/archive_reader.h"
#include "tests/tools/sandbox_service.h"
#include "tools/sandbox/png_image.h"

namespace velmor::sandbox {
namespace {

// Does what a launcher does with a loader profile: downloads every library it names, checks digest
// and size, and then lays the loader's libraries over those of the game.
TEST_F(SandboxService, FabricProfileResolvesOverTheGameMetadata) {
  base::Json loaders = fetchJson(dep().FabricMetaBaseUrl + "/versions/loader");
  ASSERT_FALSE(loaders.empty());
  // The newest loader is expected first in the list, and the profile request below names that same
  // version.
  EXPECT_EQ(loaders[0]["version"], "0.18.0");

  base::Json profile =
      fetchJson(dep().FabricMetaBaseUrl + "/versions/loader/1.21.4/0.18.0/profile/json");
  EXPECT_EQ(profile["mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotClient");
  std::set<std::string> names;
  for (const auto& lib : profile["libraries"]) {
    names.insert(lib["name"]);
    // As the launcher joins them: repository, "/", path (a double slash included).
    std::string url = lib["url"].get<std::string>() + "/" + specifierPath(lib["name"]);
    std::string jar = fetch(url);
    EXPECT_EQ(base::sha1Hex(jar), lib["sha1"]) << url;
    EXPECT_EQ(jar.size(), lib["size"].get<size_t>());
    // Matching digests only show that the bytes agree with the profile; opening the jar shows that
    // it is a readable archive as well.
    EXPECT_NO_THROW(testing::readArchive(jar)) << url;
  }
  EXPECT_EQ(names.count("net.fabricmc:fabric-loader:0.18.0"), 1u);
  EXPECT_EQ(names.count("net.fabricmc:intermediary:1.21.4"), 1u);

  // The merge: a loader library replaces every game library of the same artifact name.
  base::Json manifest =
      fetchJson(dep().VersionManifestBaseUrl + "/mc/game/version_manifest_v2.json");
  // Stays null if the manifest does not list 1.21.4; the count of replaced libraries below would
  // then be 0 and fail.
  base::Json game;
  for (const auto& v : manifest["versions"]) {
    if (v["id"] == "1.21.4") game = fetchJson(v["url"]);
  }
  // Holds names without versions, so "org.ow2.asm:asm:9.9" from the loader and
  // "org.ow2.asm:asm:9.6" from the game meet under one key.
  std::set<std::string> loaderArtifacts;
  for (const auto& lib : profile["libraries"]) loaderArtifacts.insert(artifactName(lib["name"]));
  std::vector<std::string> merged;
  for (const auto& lib : profile["libraries"]) merged.push_back(lib["name"]);
  int replaced = 0;
  for (const auto& lib : game["libraries"]) {
    // A game library whose name the loader also brings is dropped and only counted; the others are
    // added after the loader's.
    if (loaderArtifacts.count(artifactName(lib["name"])) != 0) {
      ++replaced;
    } else {
      merged.push_back(lib["name"]);
    }
  }
  EXPECT_EQ(replaced, 1) << "the game's asm gives way to the loader's";
  // Exactly one asm may remain, the loader's 9.9, because two versions on one class path would
  // clash.
  EXPECT_EQ(std::count(merged.begin(), merged.end(), "org.ow2.asm:asm:9.9"), 1);
  EXPECT_EQ(std::count(merged.begin(), merged.end(), "org.ow2.asm:asm:9.6"), 0);
}

TEST_F(SandboxService, QuiltProfilesAndUnknownPairs) {
  base::Json loaders = fetchJson(dep().QuiltMetaBaseUrl + "/versions/loader");
  ASSERT_FALSE(loaders.empty());
  // The first listed version is tried along with 0.18.0, so each must have a profile whose
  // libraries can be downloaded with the stated digest.
  for (std::string version : {loaders[0]["version"].get<std::string>(), std::string("0.18.0")}) {
    base::Json profile =
        fetchJson(dep().QuiltMetaBaseUrl + "/versions/loader/1.21.4/" + version + "/profile/json");
    EXPECT_EQ(profile["mainClass"], "org.quiltmc.loader.impl.launch.knot.KnotClient");
    for (const auto& lib : profile["libraries"]) {
      expectSha1(lib["url"].get<std::string>() + "/" + specifierPath(lib["name"]), lib["sha1"]);
    }
  }
  // An unknown game version, and below it an unknown loader version, are answered with 400, not
  // with the 404 used for paths that are not served.
  EXPECT_EQ(get(dep().FabricMetaBaseUrl + "/versions/loader/1.99.9/0.18.0/profile/json").status,
            400);
  EXPECT_EQ(get(dep().QuiltMetaBaseUrl + "/versions/loader/1.21.4/9.9.9/profile/json").status, 400);
  // Nothing is served for Forge and NeoForge: a promotions list, an installer and a version query
  // each give a plain 404.
  for (const std::string& base :
       {dep().ForgeFilesBaseUrl + "/net/minecraftforge/forge/promotions_slim.json",
        dep().ForgeMavenBaseUrl + "/net/minecraftforge/forge/x/forge-x-installer.jar",
        dep().NeoForgeMavenBaseUrl +
            "/api/maven/latest/version/releases/net/neoforged/neoforge?filter=21.4"}) {
    EXPECT_EQ(get(base).status, 404) << base;
  }
}

}  // namespace
}  // namespace velmor::sandbox
