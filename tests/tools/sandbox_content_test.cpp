// The sandbox's generated content, in process: deterministic, scalable, and a stand-in
// Java that answers "-version" and plays as it was told.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "base/process.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/archive_reader.h"
#include "tools/sandbox/content.h"

namespace velmor::sandbox {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The key under which the content holds the Linux runtime; several tests below look it up
// directly.
const std::string kLinuxJdk = std::string(kOpenJdkPrefix) + std::string(kOpenJdkArchivePath) +
                              "openjdk-21.0.2_linux-x64_bin.tar.gz";

// Turns a failed generation into an exception, so a test stops with the error's message instead of
// using a result that holds no content.
Content generated(const ContentOptions& options) {
  auto c = Content::generate(options);
  if (!c) throw std::runtime_error(c.error().message());
  return std::move(*c);
}

// An absent path throws with its name; a body that does not parse fails in value().
base::Json jsonAt(const Content& c, const std::string& path) {
  const Resource* r = c.find(path);
  if (r == nullptr) throw std::runtime_error("missing " + path);
  return base::parseJson(r->body).value();
}

// The version metadata of a game version, through the manifest.
base::Json versionMeta(const Content& c, const std::string& id) {
  base::Json manifest =
      jsonAt(c, std::string(kPistonMetaPrefix) + "/mc/game/version_manifest_v2.json");
  for (const auto& v : manifest["versions"]) {
    if (v["id"] == id) {
      std::string url = v["url"];
      return jsonAt(c, url.substr(c.options().baseUrl.size()));
    }
  }
  throw std::runtime_error("no version " + id);
}

// Unpacks the Linux runtime of the content and gives its java.
fs::path unpackJava(const Content& c, const TempDir& dir) {
  const Resource* jdk = c.find(kLinuxJdk);
  if (jdk == nullptr) throw std::runtime_error("no linux archive");
  testing::unpackArchive(jdk->body, dir.path());
  return dir / "jdk-21.0.2/bin/java";
}

TEST(SandboxContent, SameOptionsGiveTheSameBytes) {
  Content a = generated({});
  Content b = generated({});
  // The loop looks up only the paths of `a`, so without equal counts an extra resource in `b`
  // would go unnoticed.
  ASSERT_EQ(a.resources().size(), b.resources().size());
  for (const auto& [path, resource] : a.resources()) {
    const Resource* other = b.find(path);
    ASSERT_NE(other, nullptr) << path;
    // Compared inside EXPECT_TRUE, so a mismatch names the path without printing two whole bodies.
    EXPECT_TRUE(resource.body == other->body) << path;
    EXPECT_EQ(resource.contentType, other->contentType) << path;
  }
  EXPECT_EQ(a.openJdkArchiveSha256(), b.openJdkArchiveSha256());
}

TEST(SandboxContent, GameBehaviourChangesOnlyTheRuntimes) {
  Content plain = generated({});
  ContentOptions crashing;
  crashing.gameExit = 7;
  Content crash = generated(crashing);
  EXPECT_NE(plain.find(kLinuxJdk)->body, crash.find(kLinuxJdk)->body);
  EXPECT_NE(plain.openJdkArchiveSha256(), crash.openJdkArchiveSha256());
  for (const char* same : {"/mods.json", "/news", "/site/cdn/version.json"}) {
    EXPECT_EQ(plain.find(same)->body, crash.find(same)->body) << same;
  }
}

TEST(SandboxContent, CountsAndSizesFollowTheOptions) {
  ContentOptions large;
  large.assetCount = 1200;
  large.extraLibraryCount = 25;
  large.libraryPayloadSize = 8192;
  Content small = generated({});
  Content big = generated(large);

  base::Json meta = versionMeta(big, std::string(kGameVersion));
  base::Json index =
      jsonAt(big, std::string(meta["assetIndex"]["url"]).substr(big.options().baseUrl.size()));
  EXPECT_EQ(index["objects"].size(), 1200u);
  // Measured against the default content, so the test does not depend on how many libraries that
  // has: the difference must be exactly the 25 asked for.
  EXPECT_EQ(meta["libraries"].size(),
            versionMeta(small, std::string(kGameVersion))["libraries"].size() + 25);
  std::string clientUrl = meta["downloads"]["client"]["url"];
  // The payload size reaches the client jar too, which must exceed 4 * 8192 = 32768 bytes.
  EXPECT_GT(big.find(clientUrl.substr(big.options().baseUrl.size()))->body.size(), 4u * 8192);
  base::Json defaultIndex =
      jsonAt(small, std::string(versionMeta(small, "1.21.4")["assetIndex"]["url"])
                        .substr(small.options().baseUrl.size()));
  EXPECT_EQ(defaultIndex["objects"].size(), 300u);
}

TEST(SandboxContent, FindReadsRepeatedSlashesAsOne) {
  Content c = generated({});
  const std::string jar = std::string(kFabricMavenPrefix) +
                          "/net/fabricmc/fabric-loader/0.18.0/fabric-loader-0.18.0.jar";
  ASSERT_NE(c.find(jar), nullptr);
  // Compares pointers: both spellings must lead to the same stored resource, not merely to equal
  // bytes.
  EXPECT_EQ(c.find(std::string(kFabricMavenPrefix) +
                   "//net/fabricmc/fabric-loader/0.18.0/fabric-loader-0.18.0.jar"),
            c.find(jar));
  EXPECT_EQ(c.find("/no/such/file"), nullptr);
}

TEST(SandboxContent, DeploymentPointsAtTheBaseUrl) {
  ContentOptions o;
  o.baseUrl = "http://127.0.0.1:1234/";
  Content c = generated(o);
  base::Deployment d = c.deployment();
  EXPECT_EQ(d.ServerApiBaseUrl, "http://127.0.0.1:1234");
  EXPECT_EQ(d.WebSiteBaseUrl, "http://127.0.0.1:1234/site");
  EXPECT_EQ(d.FabricMetaBaseUrl, "http://127.0.0.1:1234/fabric/v2");
  EXPECT_EQ(d.OpenJdkArchiveSha256, c.openJdkArchiveSha256());
  EXPECT_EQ(d.OpenJdkArchiveSha256.count("darwin_amd64"), 1u);
}

TEST(SandboxContent, StandInJavaExitsCleanlyWithoutACrashReport) {
  ContentOptions o;
  o.gameSeconds = 1;
  o.gameExit = 0;
  Content c = generated(o);
  TempDir jdk;
  // A folder apart from the unpacked runtime, so that anything found in it afterwards was written
  // by the run itself.
  TempDir game;
  fs::path java = unpackJava(c, jdk);

  // Taken before the launch, so the measured time includes the start-up; only the lower bound of
  // one second, from gameSeconds, is checked, and the 60 seconds below merely end a hung run.
  auto started = std::chrono::steady_clock::now();
  base::ProcessSpec spec;
  spec.argv = {java.string(), "-Xmx2G", "-cp", "a.jar", "Main"};
  spec.workDir = game.path();
  auto run = base::runWithTimeout(spec, std::chrono::seconds(60));
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->status.success()) << run->status.text();
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_NE(run->output.find("Stopping!"), std::string::npos) << run->output;
  // The run used this as its working folder, so a crash report written there would make it
  // non-empty.
  EXPECT_TRUE(fs::is_empty(game.path()));
}

}  // namespace
}  // namespace velmor::sandbox
