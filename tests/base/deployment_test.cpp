/*
 * Checks how deployment settings are put together: the build's values come first, and a JSON file
 * read by loadDeploymentFile replaces just the fields it names. Addresses are expected without a
 * trailing slash from either source, and apply must refuse JSON that does not fit the known
 * fields.
 */
#include "base/deployment.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace velmor::base {
namespace {

TEST(Deployment, BuildValuesHaveNoTrailingSlash) {
  Json all = Deployment::fromBuild().toJson();
  for (const auto& [key, value] : all.items()) {
    // Values that are not text, such as a map of checksums, have no last character to test.
    if (!value.is_string()) continue;
    EXPECT_FALSE(value.get<std::string>().empty()) << key;
    EXPECT_NE(value.get<std::string>().back(), '/') << key;
  }
}

TEST(Deployment, FileOverridesOnlyTheNamedFields) {
  testing::TempDir dir;
  testing::writeText(dir / "d.json", R"({"ServerApiBaseUrl": "http://127.0.0.1:5555/",
      "OpenJdkArchiveSha256": {"linux_amd64": "abc"}})");
  auto d = loadDeploymentFile(dir / "d.json");
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->ServerApiBaseUrl, "http://127.0.0.1:5555");
  EXPECT_EQ(d->OpenJdkArchiveSha256, (std::map<std::string, std::string>{{"linux_amd64", "abc"}}));
  EXPECT_EQ(d->FabricMetaBaseUrl, Deployment::fromBuild().FabricMetaBaseUrl);
}

TEST(Deployment, ModLibrarySettingsComeFromTheBuildAndTheFile) {
  const Deployment build = Deployment::fromBuild();
  // A build whose server address is on the loopback host is expected to find the mod library on
  // that same server.
  const bool sandbox = build.ServerApiBaseUrl.rfind("http://127.0.0.1:", 0) == 0;
  EXPECT_EQ(build.ModLibraryBaseUrl,
            sandbox ? build.ServerApiBaseUrl + "/modrinth/v2" : "https://api.modrinth.com/v2");
  EXPECT_EQ(build.ModLibraryFileHosts,
            sandbox ? build.ServerApiBaseUrl.substr(7) : "cdn.modrinth.com");

  testing::TempDir dir;
  testing::writeText(dir / "d.json", R"({"ModLibraryBaseUrl": "http://127.0.0.1:7000/v2/",
      "ModLibraryFileHosts": "127.0.0.1:7000,cdn.example"})");
  auto d = loadDeploymentFile(dir / "d.json");
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(d->ModLibraryBaseUrl, "http://127.0.0.1:7000/v2");
  EXPECT_EQ(d->ModLibraryFileHosts, "127.0.0.1:7000,cdn.example");
  EXPECT_EQ(d->toJson()["ModLibraryFileHosts"], "127.0.0.1:7000,cdn.example");
}

TEST(Deployment, RefusesUnknownKeysAndWrongTypes) {
  // In order: a key that differs from a known one only in letter case, a number for a text, a text
  // for a map, and a root that is not an object.
  const char* bad[] = {R"({"ServerApiBaseURL": "x"})", R"({"WebSiteBaseUrl": 5})",
                       R"({"OpenJdkArchiveSha256": "x"})", R"([1])"};
  for (const char* text : bad) {
    Deployment d = Deployment::fromBuild();
    EXPECT_FALSE(d.apply(*parseJson(text)).ok()) << text;
  }
}

}  // namespace
}  // namespace velmor::base
