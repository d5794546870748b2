/*
 * Covers the decoding of a library's JSON entry and the check of its jar on disk. DecodeLibrary
 * takes the system as an argument, so each platform's outcome can be tested on one host without
 * touching files. It settles whether the library is installed, where its artifact lives and which
 * natives belong to it. The resulting Artifact values resolve against env::LibrariesDir, so the
 * tests on them set the env folders first.
 */
#include "internal/meta/minecraft/library.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "internal/env/env.h"
#include "tests/support/temp_dir.h"

namespace velmor::meta {
namespace {

using testing::TempDir;
using testing::writeText;

base::Json parse(const std::string& text) {
  return base::Json::parse(text);
}

TEST(DecodeLibrary, OnlyTheFirstRuleDecides) {
  struct Case {
    std::string rules;
    std::string system;
    bool install;
  };
  // The system "darwin" matches the rule name "osx". An allow followed by a disallow for osx still
  // installs on darwin, because the second rule is not reached. A leading disallow for osx refuses
  // linux as well, even though an allow follows.
  const std::vector<Case> cases = {
      {"", "darwin", true},
      {R"([])", "linux", true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", "darwin", true},
      {R"([{"action":"allow","os":{"name":"osx"}}])", "darwin", true},
      {R"([{"action":"allow","os":{"name":"osx"}}])", "linux", false},
      {R"([{"action":"allow","os":{"name":"linux"}}])", "linux", true},
      {R"([{"action":"allow","os":{"name":"windows"}}])", "darwin", false},
      {R"([{"action":"disallow","os":{"name":"osx"}},{"action":"allow"}])", "linux", false},
      {R"([{"action":"disallow"}])", "darwin", false},
      // The architecture of a rule is not read.
      {R"([{"action":"allow","os":{"name":"osx","arch":"x86"}}])", "darwin", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules + " on " + c.system);
    std::string text = R"({"name":"org.lwjgl:lwjgl:3.3.3")";
    // An empty string leaves the key out altogether, which is a separate case from an empty array.
    if (!c.rules.empty()) text += R"(,"rules":)" + c.rules;
    text += "}";
    auto library = DecodeLibrary(parse(text), c.system);
    ASSERT_TRUE(library.ok()) << library.error().message();
    EXPECT_EQ(library->ShouldInstall, c.install);
  }
}

// Natives take two lookups: "natives" maps the system to a classifier name, and "classifiers" maps
// that name to a file. For osx this goes through "natives-osx" to the jar of size 20. The other
// two systems break off at different points.
const char* kNativesLibrary = R"({
  "name": "org.lwjgl:lwjgl-glfw:3.3.3",
  "downloads": {
    "artifact": {"path": "org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3.jar",
                 "sha1": "aa", "size": 10, "url": "https://libs.example/glfw.jar"},
    "classifiers": {
      "natives-osx": {"path": "org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3-natives-osx.jar",
                      "sha1": "bb", "size": 20, "url": "https://libs.example/glfw-osx.jar"},
      "natives-linux": {"path": "x/natives-linux.jar", "sha1": "cc", "size": 30, "url": ""}
    }
  },
  "natives": {"osx": "natives-osx", "linux": "natives-linux", "windows": "natives-windows"}
})";

TEST(DecodeLibrary, NativesForTheRunningSystem) {
  auto mac = DecodeLibrary(parse(kNativesLibrary), "darwin");
  ASSERT_TRUE(mac.ok()) << mac.error().message();
  EXPECT_TRUE(mac->ShouldInstall);
  EXPECT_EQ(mac->Artifact.URL, "https://libs.example/glfw.jar");
  EXPECT_EQ(mac->Artifact.Size, 10);
  ASSERT_EQ(mac->Natives.size(), 1u);
  const Library& native = mac->Natives[0];
  // The native keeps the library's group, name and version and gains the classifier as a fourth
  // part, so the two remain distinct.
  EXPECT_EQ(native.Specifier,
            (LibrarySpecifier{"org.lwjgl", "lwjgl-glfw", "3.3.3", "natives-osx"}));
  EXPECT_EQ(native.Artifact.Path, "org/lwjgl/lwjgl-glfw/3.3.3/lwjgl-glfw-3.3.3-natives-osx.jar");
  EXPECT_EQ(native.Artifact.Sha1, "bb");
  EXPECT_TRUE(native.ShouldInstall);
  EXPECT_FALSE(native.SkipOnClasspath);

  // Linux's classifier has no URL: skipped. Windows' has no artifact at all.
  for (std::string system : {"linux", "windows"}) {
    auto other = DecodeLibrary(parse(kNativesLibrary), system);
    ASSERT_TRUE(other.ok());
    EXPECT_TRUE(other->Natives.empty()) << system;
  }
}

// Without "downloads" the path is built from the name: the dots of the group become slashes, then
// come name, version and "asm-9.9.jar". The checksum and size are read from the top level of the
// entry.
TEST(DecodeLibrary, MavenStyleEntryTakesItsPathFromTheName) {
  auto library = DecodeLibrary(parse(R"({"name":"org.ow2.asm:asm:9.9",
      "url":"https://maven.example/","sha1":"abc","size":123,
      "rules":[{"action":"disallow"}]})"),
                               "linux");
  ASSERT_TRUE(library.ok()) << library.error().message();
  EXPECT_TRUE(library->ShouldInstall);  // rules are not looked at
  EXPECT_EQ(library->Artifact.Path, "org/ow2/asm/asm/9.9/asm-9.9.jar");
  // No slash is removed: a base ending in "/" gives a double slash.
  EXPECT_EQ(library->Artifact.URL, "https://maven.example//org/ow2/asm/asm/9.9/asm-9.9.jar");
  EXPECT_EQ(library->Artifact.Sha1, "abc");
  EXPECT_EQ(library->Artifact.Size, 123);
}

TEST(DecodeLibrary, BadEntriesFail) {
  struct Case {
    std::string json;
    std::string message;  // "" = any message
  };
  // A name needs at least three parts, and a missing name counts as too short. "..:..:.." has the
  // three parts but must still fail. A given artifact path may neither climb out nor be absolute,
  // since it is later joined to the libraries folder.
  const std::vector<Case> cases = {
      {R"({"name":"a:b"})", "specifier too short"},
      {R"({})", "specifier too short"},
      {R"({"name":"a:b:1","downloads":{"artifact":{"path":"../../etc/x.jar","url":"u"}}})",
       "unsafe library path \"../../etc/x.jar\""},
      {R"({"name":"a:b:1","downloads":{"artifact":{"path":"/etc/x.jar","url":"u"}}})",
       "unsafe library path \"/etc/x.jar\""},
      {R"({"name":"..:..:..","url":"https://m.example"})", ""},
      {R"({"name":"a:b:1","downloads":{"artifact":{"size":"big"}}})", ""},
      {R"([1])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto library = DecodeLibrary(parse(c.json), "linux");
    ASSERT_FALSE(library.ok());
    if (!c.message.empty()) {
      EXPECT_EQ(library.error().message(), c.message);
    }
  }
}

class ArtifactTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env::SetDirs(root_.path()).ok()); }
  TempDir root_;
};

// A checksum, when given, decides alone. Without one, being there is enough.
TEST_F(ArtifactTest, FilesOnDiskAreCheckedBySha1Only) {
  writeText(env::LibrariesDir / "a/good.jar", "good");
  // Four bytes, the same length as "good", so only the checksum can tell them apart.
  writeText(env::LibrariesDir / "a/bad.jar", "bad!");
  writeText(env::LibrariesDir / "a/any.jar", "whatever");
  const std::vector<Artifact> artifacts = {
      {"a/good.jar", base::sha1Hex("good"), 999999, "u"},  // size differs: still downloaded
      {"a/bad.jar", base::sha1Hex("good"), 4, "u"},
      {"a/any.jar", "", 0, "u"},
      {"a/missing.jar", "", 0, "u"},
      {"a/missing2.jar", base::sha1Hex("good"), 4, "u"},
  };
  // Matches the artifacts by position. The fourth has no checksum but is absent, so it is not
  // downloaded.
  const std::vector<bool> expected = {true, false, true, false, false};
  for (size_t i = 0; i < artifacts.size(); ++i) {
    EXPECT_EQ(artifacts[i].IsDownloaded(), expected[i]) << artifacts[i].Path;
  }
  // The batch form must give one answer per artifact in the order of the input, the same as asking
  // one by one.
  EXPECT_EQ(ArtifactsDownloaded(artifacts), expected);
}

TEST_F(ArtifactTest, PathsAndEntriesLiveInTheLibrariesFolder) {
  // The relative path, joined to the libraries folder, is both where the jar is looked for and
  // where its download goes. The mode is 0, as no special permission is asked for.
  Artifact artifact{"org/ow2/asm/asm/9.9/asm-9.9.jar", "abc", 1, "https://m.example/asm.jar"};
  EXPECT_EQ(artifact.RuntimePath(), root_.path() / "libraries/org/ow2/asm/asm/9.9/asm-9.9.jar");
  network::DownloadEntry entry = artifact.DownloadEntry();
  EXPECT_EQ(entry.URL, "https://m.example/asm.jar");
  EXPECT_EQ(entry.Path, artifact.RuntimePath());
  EXPECT_EQ(entry.Sha1, "abc");
  EXPECT_EQ(entry.FileMode, 0u);
}

}  // namespace
}  // namespace velmor::meta
