// The game publisher's stand-in: version metadata, libraries, assets and Java runtimes.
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

// Follows the publisher's chain as a launcher would: the manifest leads to each version's
// metadata, which leads to the client, logging file and libraries, and for one version to the
// assets. At each step the digest given by the parent is checked against the bytes served.
TEST_F(SandboxService, PublisherDigestsMatchTheServedBytes) {
  base::Json manifest =
      fetchJson(dep().VersionManifestBaseUrl + "/mc/game/version_manifest_v2.json");
  EXPECT_EQ(manifest["latest"]["release"], "1.21.4");
  bool sawLatestRelease = false;
  std::set<std::string> checkedLibraries;
  for (const auto& v : manifest["versions"]) {
    std::string body = fetch(v["url"]);
    // The hash is taken over the raw body, since parsing and writing the JSON again could change
    // its bytes. A mismatch ends the test, because everything below is read from this body.
    ASSERT_EQ(base::sha1Hex(body), v["sha1"]) << v["id"];
    base::Json meta = base::parseJson(body).value();
    EXPECT_EQ(meta["id"], v["id"]);
    EXPECT_EQ(meta["javaVersion"]["component"], "java-runtime-delta");
    expectSha1(meta["downloads"]["client"]["url"], meta["downloads"]["client"]["sha1"]);
    expectSha1(meta["logging"]["client"]["file"]["url"], meta["logging"]["client"]["file"]["sha1"]);

    bool natives = false;
    bool disallowed = false;
    for (const auto& lib : meta["libraries"]) {
      const auto& downloads = lib["downloads"];
      std::string url = downloads["artifact"]["url"];
      EXPECT_EQ(downloads["artifact"]["path"], specifierPath(lib["name"]));
      // insert().second is true only the first time a URL is seen, so a library shared by several
      // versions is downloaded once. Its path is still checked for every version.
      if (checkedLibraries.insert(url).second) expectSha1(url, downloads["artifact"]["sha1"]);
      if (lib.contains("natives")) {
        natives = lib["natives"].contains("linux") && lib["natives"].contains("osx");
        for (const auto& [os, classifier] : lib["natives"].items()) {
          // The value under natives is the name of a classifier, which has to be looked up in the
          // same library's downloads.
          const auto& a = downloads["classifiers"][classifier.get<std::string>()];
          expectSha1(a["url"], a["sha1"]);
        }
      }
      if (lib.contains("rules") && lib["rules"][0]["action"] == "disallow") disallowed = true;
    }
    EXPECT_TRUE(natives);
    EXPECT_TRUE(disallowed);

    // Only the latest release goes on to its assets. The flag set next makes the test fail if that
    // version vanishes from the manifest, which would otherwise skip these checks unnoticed.
    if (v["id"] != "1.21.4") continue;
    sawLatestRelease = true;
    EXPECT_EQ(meta["assetIndex"]["id"], "19");
    std::string indexBody = fetch(meta["assetIndex"]["url"]);
    ASSERT_EQ(base::sha1Hex(indexBody), meta["assetIndex"]["sha1"]);
    base::Json objects = base::parseJson(indexBody).value()["objects"];
    EXPECT_GE(objects.size(), 200u);
    // Asset names that share content share a hash, so collecting the hashes in a set downloads
    // each object once.
    std::set<std::string> hashes;
    for (const auto& [name, object] : objects.items())
      hashes.insert(object["hash"].get<std::string>());
    EXPECT_LT(hashes.size(), objects.size()) << "some objects share their content";
    for (const std::string& h : hashes) {
      // An object is stored under the first two digits of its hash: one starting with "ab12" is
      // found in the folder "ab" under its full hash.
      std::string data = fetch(dep().ResourcesBaseUrl + "/" + h.substr(0, 2) + "/" + h);
      ASSERT_EQ(base::sha1Hex(data), h);
    }
  }
  EXPECT_TRUE(sawLatestRelease);
}

TEST_F(SandboxService, JavaRuntimeListAndFilesMatch) {
  base::Json all = fetchJson(dep().JavaRuntimeBaseUrl + kRuntimeList);
  for (const char* platform : {"linux", "mac-os", "mac-os-arm64", "windows-x64"}) {
    ASSERT_TRUE(all.contains(platform)) << platform;
    const auto& entries = all[platform]["java-runtime-delta"];
    ASSERT_FALSE(entries.empty()) << platform;
    // The first entry's manifest is verified for every platform, but only the Linux one is opened
    // below and has its files checked.
    expectSha1(entries[0]["manifest"]["url"], entries[0]["manifest"]["sha1"]);
  }
  EXPECT_TRUE(all["linux"]["jre-legacy"].empty());

  base::Json files = fetchJson(all["linux"]["java-runtime-delta"][0]["manifest"]["url"])["files"];
  bool executable = false;
  bool link = false;
  for (const auto& [path, entry] : files.items()) {
    if (entry["type"] == "file") {
      expectSha1(entry["downloads"]["raw"]["url"], entry["downloads"]["raw"]["sha1"]);
      // Once found, the flag stays true through the remaining entries.
      executable = executable || (path == "bin/java" && entry["executable"] == true);
    } else if (entry["type"] == "link") {
      // A target is relative to the folder of the link: a link "a/b" with target "c" must have
      // "a/c" among the files. The parts are simply joined, so a target with ".." would not be
      // resolved.
      link = files.contains(fs::path(path).parent_path().string() + "/" +
                            entry["target"].get<std::string>());
    }
  }
  EXPECT_TRUE(executable);
  EXPECT_TRUE(link) << "a link whose target is one of the files";
}

}  // namespace
}  // namespace velmor::sandbox
