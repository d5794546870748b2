#include "internal/meta/fabric/fabric.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/env/env.h"
#include "internal/network/cache.h"
#include "internal/network/download_file.h"
#include "tests/support/installer_services.h"
#include "tests/support/temp_dir.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;
using testing::InstallerServices;
using testing::TempDir;

// The two libraries differ on purpose: one base URL ends in a slash and has a hash beside it, the
// other has neither.
base::Json profile(const std::string& loader) {
  return {
      {"id", "fabric-loader-" + loader + "-1.21.4"},
      {"inheritsFrom", "1.21.4"},
      {"type", "release"},
      {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
      {"arguments",
       {{"game", base::Json::array()},
        {"jvm", {"-DFabricMcEmu= net.minecraft.client.main.Main "}}}},
      {"libraries",
       {{{"name", "org.ow2.asm:asm:9.9"}, {"url", "https://maven.fabricmc.net/"}, {"sha1", "aa"}},
        {{"name", "net.fabricmc:fabric-loader:" + loader},
         {"url", "https://maven.fabricmc.net"}}}}};
}

class LoaderServiceTest : public ::testing::Test {
 protected:
  // The timing is set through a free function, not on the fixture, so it is put back here; later
  // tests in the same process would otherwise run with the short waits.
  void TearDown() override { network::setRetryTiming({}); }
  void SetUp() override {
    // A document with nothing stored is retried; the waits shrink to milliseconds here.
    network::setRetryTiming({.backoff = std::chrono::milliseconds(10)});
    // A fatal failure here makes googletest skip the test body, so no test writes into folders
    // outside the temporary root.
    ASSERT_TRUE(env::SetDirs(root_.path()).ok());
    // The order matters: the unstable version comes first, so taking the first entry and taking
    // the first stable one give different answers. The second entry has only two fields, so the
    // list must also be readable without the others.
    services_.putJson("/fabric/v2/versions/loader",
                      base::Json::array({{{"separator", "."},
                                          {"build", 2},
                                          {"maven", "net.fabricmc:fabric-loader:0.19.0-beta.1"},
                                          {"version", "0.19.0-beta.1"},
                                          {"stable", false}},
                                         {{"version", "0.18.0"}, {"stable", true}}}));
    for (const char* v : {"0.19.0-beta.1", "0.18.0"}) {
      services_.putJson(std::string("/fabric/v2/versions/loader/1.21.4/") + v + "/profile/json",
                        profile(v));
    }
  }

  // Members are destroyed in reverse order, so the services go away before the folder does.
  TempDir root_;
  InstallerServices services_;
};

// "latest" is first resolved through the list and then fetched as a profile, which is why both
// documents are expected in the cache at the end.
TEST_F(LoaderServiceTest, LatestIsTheFirstListedEvenWhenUnstable) {
  LoaderService fabric = FabricService(services_.deployment());
  auto meta = fabric.FetchMeta("1.21.4", "latest");
  ASSERT_TRUE(meta.ok()) << meta.error().message();
  // The ID is the bare loader version, not the profile's own "id", which would be
  // "fabric-loader-0.19.0-beta.1-1.21.4".
  EXPECT_EQ(meta->LoaderID, "0.19.0-beta.1");
  EXPECT_EQ(meta->MainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  // Fatal, because the entries are indexed below.
  ASSERT_EQ(meta->Libraries.size(), 2u);
  // Maven-style entries: the path comes from the name, the base URL is joined as given.
  EXPECT_EQ(meta->Libraries[0].Artifact.URL,
            "https://maven.fabricmc.net//org/ow2/asm/asm/9.9/asm-9.9.jar");
  EXPECT_EQ(meta->Libraries[1].Artifact.Path,
            "net/fabricmc/fabric-loader/0.19.0-beta.1/fabric-loader-0.19.0-beta.1.jar");
  EXPECT_TRUE(fs::exists(env::CachesDir / "fabric" / "versions.json"));
  EXPECT_TRUE(fs::exists(env::CachesDir / "fabric" / "0.19.0-beta.1-1.21.4.json"));
}

// Profile and list are stored under different rules: a stored profile is used without asking,
// while the list is requested each time and its stored copy serves only when that fails.
TEST_F(LoaderServiceTest, StoredProfileAndListServeWhileOffline) {
  LoaderService fabric = FabricService(services_.deployment());
  ASSERT_TRUE(fabric.FetchMeta("1.21.4", "0.18.0").ok());
  ASSERT_TRUE(fabric.FetchVersions().ok());
  // Read after the first list request, so the difference below counts one call alone.
  int listHits = services_.hits("/fabric/v2/versions/loader");
  ASSERT_TRUE(fabric.FetchVersions().ok());
  // The list is asked for on every use.
  EXPECT_EQ(services_.hits("/fabric/v2/versions/loader"), listHits + 1);

  services_.setDown(true);
  int before = services_.totalHits();
  auto stored = fabric.FetchMeta("1.21.4", "0.18.0");
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  EXPECT_EQ(stored->LoaderID, "0.18.0");
  EXPECT_EQ(services_.totalHits(), before);  // the stored profile needs no request
  auto list = fabric.FetchVersions();
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_EQ(list->front().Version, "0.19.0-beta.1");
  EXPECT_FALSE(list->front().Stable);
}

TEST_F(LoaderServiceTest, RefusedPairsAndOtherFailures) {
  // The message is a prefix. Statuses 404 and 400 mean the pair was refused, for Quilt with the
  // same wording; 500 counts as an ordinary failed request.
  struct Case {
    std::string service;
    int status;
    std::string message;
  };
  for (const Case& c : {
           Case{"fabric", 404, "invalid or unsuitable game/Fabric version"},
           Case{"fabric", 400, "invalid or unsuitable game/Fabric version"},
           Case{"quilt", 404, "invalid or unsuitable game/Fabric version"},
           Case{"quilt", 500, "data not cached and request failed: GET "},
       }) {
    SCOPED_TRACE(c.service + " " + std::to_string(c.status));
    LoaderService service = c.service == "fabric" ? FabricService(services_.deployment())
                                                  : QuiltService(services_.deployment());
    // The request path has the game version before the loader version; the cache file name checked
    // below has them the other way round.
    std::string path = (c.service == "fabric" ? "/fabric/v2" : "/quilt/v3") +
                       std::string("/versions/loader/1.0/9.9/profile/json");
    services_.put(path, "refused", c.status);
    auto meta = service.FetchMeta("1.0", "9.9");
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error().message().rfind(c.message, 0), 0u) << meta.error().message();
    // A refused answer must not be stored, since a stored profile is used without a new request.
    EXPECT_FALSE(fs::exists(env::CachesDir / c.service / "9.9-1.0.json"));
  }
}

TEST_F(LoaderServiceTest, LatestWithoutListAndUnsafeVersions) {
  // The fixture publishes nothing for Quilt, so the list request fails with no stored copy to fall
  // back on.
  LoaderService quilt = QuiltService(services_.deployment());
  auto noList = quilt.FetchMeta("1.21.4", "latest");
  ASSERT_FALSE(noList.ok());
  EXPECT_EQ(
      noList.error().message().rfind("fetch versions: data not cached and request failed: ", 0), 0u)
      << noList.error().message();

  // A list that is valid but empty has no first entry to take and must give an error.
  services_.putJson("/quilt/v3/versions/loader", base::Json::array());
  auto empty = quilt.FetchMeta("1.21.4", "latest");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "fetch versions: no loader versions listed");

  LoaderService fabric = FabricService(services_.deployment());
  int before = services_.totalHits();
  // The version becomes part of a request path and of a file name: the first would climb out of
  // the folder, the second adds a level, the third would start a query.
  for (std::string version : {"../../x", "a/b", "1?x=y"}) {
    auto meta = fabric.FetchMeta("1.21.4", version);
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(meta.error().message().rfind("invalid loader version ", 0), 0u)
        << meta.error().message();
  }
  // An unchanged count shows that the versions are refused before a request is sent.
  EXPECT_EQ(services_.totalHits(), before);
}

}  // namespace
}  // namespace velmor::meta
