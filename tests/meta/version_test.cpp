/*
 * Decodes launcher version documents from JSON text and checks the resulting fields, the game jar
 * derived from them, and the merge of a loader profile into a game version. The two sample
 * documents are shared, but each test decodes its own copy, so changes to a decoded value stay
 * local. Merging runs on decoded values, game first and loader second. The last test feeds small
 * documents of several types through the same decoder to check the limits of integer fields.
 */
#include "internal/meta/minecraft/version.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/json_fields.h"
#include "base/os.h"
#include "internal/meta/fabric/fabric.h"
#include "internal/meta/forge/forge.h"
#include "internal/meta/minecraft/assets.h"

namespace velmor::meta {
namespace {

// Several tests depend on details here: one conditional entry in each argument list, a library
// limited to "osx", a key the decoder does not know, and the asm 9.6 library that the loader
// profile below also names. Changing the library list also changes the counts and the order
// expected after a merge.
const char* kGameMeta = R"({
  "arguments": {
    "game": ["--username", "${auth_player_name}",
             {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"}],
    "jvm": [{"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
            "-cp", "${classpath}"]
  },
  "assetIndex": {"id": "19", "sha1": "a1", "size": 450, "totalSize": 800000, "url": "https://m.example/19.json"},
  "assets": "19",
  "complianceLevel": 1,
  "downloads": {
    "client": {"sha1": "c1", "size": 100, "url": "https://m.example/client.jar"},
    "client_mappings": {"sha1": "c2", "size": 101, "url": "https://m.example/client.txt"},
    "server": {"sha1": "s1", "size": 102, "url": "https://m.example/server.jar"},
    "server_mappings": {"sha1": "s2", "size": 103, "url": "https://m.example/server.txt"}
  },
  "id": "1.21.4",
  "javaVersion": {"component": "java-runtime-delta", "majorVersion": 21},
  "libraries": [
    {"name": "org.ow2.asm:asm:9.6", "downloads": {"artifact": {"path": "org/ow2/asm/asm/9.6/asm-9.6.jar", "sha1": "x", "size": 1, "url": "https://l.example/asm-9.6.jar"}}},
    {"name": "com.mojang:brigadier:1.3.10", "downloads": {"artifact": {"path": "com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar", "sha1": "y", "size": 2, "url": "https://l.example/b.jar"}}},
    {"name": "ca.weblite:java-objc-bridge:1.1", "rules": [{"action": "allow", "os": {"name": "osx"}}]}
  ],
  "logging": {"client": {"argument": "-Dlog4j.configurationFile=${path}", "file": {"id": "client-1.21.2.xml", "sha1": "l1", "size": 5, "url": "https://m.example/log.xml"}, "type": "log4j2-xml"}},
  "mainClass": "net.minecraft.client.main.Main",
  "minimumLauncherVersion": 21,
  "releaseTime": "2024-12-03T10:12:57+00:00",
  "time": "2024-12-03T10:12:57+00:00",
  "type": "release",
  "unknownKey": {"ignored": true}
})";

// Overlaps the game document in one artifact, asm, with a newer version. The spaces inside the JVM
// argument are deliberate test data: they must survive decoding and merging unchanged.
const char* kFabricProfile = R"({
  "id": "fabric-loader-0.18.0-1.21.4",
  "inheritsFrom": "1.21.4",
  "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
  "arguments": {"game": [], "jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "]},
  "libraries": [
    {"name": "org.ow2.asm:asm:9.9", "url": "https://maven.fabricmc.example/", "sha1": "n1", "size": 3},
    {"name": "net.fabricmc:fabric-loader:0.18.0", "url": "https://maven.fabricmc.example/"}
  ]
})";

// Uses EXPECT because ASSERT macros return without a value and cannot be used in a function that
// returns one. On a decoding error the test is marked failed and continues with an empty
// VersionMeta, so the error result is never dereferenced.
VersionMeta decode(const char* text) {
  base::Result<VersionMeta> meta = base::decodeJson<VersionMeta>(base::Json::parse(text));
  EXPECT_TRUE(meta.ok()) << meta.error().message();
  return meta.ok() ? *meta : VersionMeta{};
}

TEST(VersionMeta, DecodesEveryKey) {
  VersionMeta m = decode(kGameMeta);
  // The size counts the conditional object as an entry, while StringArguments passes over it and
  // returns just the plain strings. So three game entries give two strings, and "--demo" is
  // absent.
  EXPECT_EQ(m.Arguments.Game.size(), 3u);
  EXPECT_EQ(StringArguments(m.Arguments.Game),
            (std::vector<std::string>{"--username", "${auth_player_name}"}));
  EXPECT_EQ(StringArguments(m.Arguments.Jvm), (std::vector<std::string>{"-cp", "${classpath}"}));
  EXPECT_EQ(m.AssetIndex.ID, "19");
  EXPECT_EQ(m.AssetIndex.Sha1, "a1");
  EXPECT_EQ(m.AssetIndex.Size, 450);
  EXPECT_EQ(m.AssetIndex.TotalSize, 800000);
  EXPECT_EQ(m.AssetIndex.URL, "https://m.example/19.json");
  EXPECT_EQ(m.Assets, "19");
  EXPECT_EQ(m.ComplianceLevel, 1);
  EXPECT_EQ(m.Downloads.Client.URL, "https://m.example/client.jar");
  EXPECT_EQ(m.Downloads.ClientMappings.Size, 101);
  EXPECT_EQ(m.Downloads.Server.Sha1, "s1");
  EXPECT_EQ(m.Downloads.ServerMappings.URL, "https://m.example/server.txt");
  EXPECT_EQ(m.ID, "1.21.4");
  // The document has no loader key, so this stays empty until a caller sets it.
  EXPECT_EQ(m.LoaderID, "");
  EXPECT_EQ(m.JavaVersion.Component, "java-runtime-delta");
  EXPECT_EQ(m.JavaVersion.MajorVersion, 21);
  ASSERT_EQ(m.Libraries.size(), 3u);
  EXPECT_EQ(m.Libraries[0].Specifier.String(), "org.ow2.asm:asm:9.6");
  // The rule in the document says "osx" while base::osName() reports "darwin", so the decoder has
  // to map one to the other. On other systems the library stays in the list with ShouldInstall
  // false, which is why the count above is the same everywhere.
  EXPECT_EQ(m.Libraries[2].ShouldInstall, base::osName() == "darwin");
  EXPECT_EQ(m.Logging.Client.Argument, "-Dlog4j.configurationFile=${path}");
  EXPECT_EQ(m.Logging.Client.File.ID, "client-1.21.2.xml");
  EXPECT_EQ(m.Logging.Client.File.Size, 5);
  EXPECT_EQ(m.Logging.Client.Type, "log4j2-xml");
  EXPECT_EQ(m.MainClass, "net.minecraft.client.main.Main");
  EXPECT_EQ(m.MinimumLauncherVersion, 21);
  EXPECT_EQ(m.ReleaseTime, "2024-12-03T10:12:57+00:00");
  EXPECT_EQ(m.Time, "2024-12-03T10:12:57+00:00");
  EXPECT_EQ(m.Type, "release");
}

TEST(VersionMeta, BadDocumentsFailWhole) {
  // In order: a library name with two parts, an id that climbs out of its directory, a number
  // where a string belongs, a string where a list belongs, and a list as the root. The id matters
  // because Client() builds a file path from it.
  for (std::string text : {R"({"libraries":[{"name":"a:b"}]})", R"({"id":"../../x"})",
                           R"({"mainClass":5})", R"({"arguments":{"game":"x"}})", R"([])"}) {
    base::Result<VersionMeta> meta = base::decodeJson<VersionMeta>(base::Json::parse(text));
    EXPECT_FALSE(meta.ok()) << text;
    if (!meta.ok() && text.find("a:b") != std::string::npos) {
      // The specifier parser's message arrives unchanged, even though the error arose inside a
      // nested library entry.
      EXPECT_EQ(meta.error().message(), "specifier too short");
    }
  }
}

TEST(VersionMeta, ClientIsTheGameJar) {
  Library client = decode(kGameMeta).Client();
  // The file name is the id alone, "1.21.4.jar". The usual Maven layout for this specifier would
  // give "minecraft-1.21.4.jar", so the path cannot be taken from Specifier.Path().
  EXPECT_EQ(client.Artifact.Path, "com/mojang/minecraft/1.21.4/1.21.4.jar");
  EXPECT_EQ(client.Artifact.Sha1, "c1");
  EXPECT_EQ(client.Artifact.Size, 100);
  EXPECT_EQ(client.Artifact.URL, "https://m.example/client.jar");
  EXPECT_EQ(client.Specifier, (LibrarySpecifier{"com.mojang", "minecraft", "1.21.4", ""}));
  EXPECT_TRUE(client.ShouldInstall);
  EXPECT_FALSE(client.SkipOnClasspath);
  EXPECT_TRUE(client.Natives.empty());
}

TEST(MergeVersionMeta, LoaderLibrariesReplaceTheGamesOfTheSameArtifact) {
  VersionMeta game = decode(kGameMeta);
  VersionMeta fabric = decode(kFabricProfile);
  // Set by hand, since the profile text carries no such value; the merge then has to copy it from
  // the loader.
  fabric.LoaderID = "0.18.0";
  VersionMeta merged = MergeVersionMeta(game, fabric);

  std::vector<std::string> names;
  for (const auto& l : merged.Libraries) names.push_back(l.Specifier.String());
  // Loader libraries come first in their own order, followed by the game's remaining ones. Two
  // loader entries plus three game entries, less the replaced asm 9.6, give four. The replacement
  // happens although the versions differ, 9.9 against 9.6.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "org.ow2.asm:asm:9.9", "net.fabricmc:fabric-loader:0.18.0",
                       "com.mojang:brigadier:1.3.10", "ca.weblite:java-objc-bridge:1.1"}));
  EXPECT_EQ(merged.MainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(merged.LoaderID, "0.18.0");
  // The argument lists come from the loader alone: its game list is empty, so the game's three
  // entries do not reappear.
  EXPECT_TRUE(merged.Arguments.Game.empty());
  EXPECT_EQ(StringArguments(merged.Arguments.Jvm),
            (std::vector<std::string>{"-DFabricMcEmu= net.minecraft.client.main.Main "}));
  // Everything else stays the game's.
  EXPECT_EQ(merged.ID, "1.21.4");
  EXPECT_EQ(merged.Type, "release");
  EXPECT_EQ(merged.AssetIndex.ID, "19");
  EXPECT_EQ(merged.Downloads.Client.Sha1, "c1");
  EXPECT_EQ(merged.JavaVersion.MajorVersion, 21);
}

TEST(MergeVersionMeta, PlainGameAndInstallerOnlyLibraries) {
  VersionMeta game = decode(kGameMeta);
  // Without a loader the game's own arguments are dropped and nothing else changes.
  VersionMeta plain = MergeVersionMeta(game, VersionMeta{});
  EXPECT_TRUE(plain.Arguments.Game.empty());
  EXPECT_TRUE(plain.Arguments.Jvm.empty());
  EXPECT_EQ(plain.Libraries.size(), 3u);
  // An empty main class in the loader means "keep the game's" and does not overwrite it.
  EXPECT_EQ(plain.MainClass, game.MainClass);

  // A library that is not on the classpath replaces nothing.
  VersionMeta loader;
  Library installerOnly;
  installerOnly.Specifier = {"other.group", "asm", "9.7", ""};
  installerOnly.SkipOnClasspath = true;
  loader.Libraries.push_back(installerOnly);
  VersionMeta merged = MergeVersionMeta(game, loader);
  // One loader entry plus all three of the game's: the 9.7 entry goes to the front and asm 9.6
  // stays behind it.
  ASSERT_EQ(merged.Libraries.size(), 4u);
  EXPECT_EQ(merged.Libraries[0].Specifier.Version, "9.7");
  EXPECT_EQ(merged.Libraries[1].Specifier.String(), "org.ow2.asm:asm:9.6");
}

// A number that does not fit its field fails the document instead of turning into whatever
// the conversion makes of it.
TEST(DocumentNumbers, OutOfRangeNumbersFailTheDocument) {
  struct Case {
    const char* name;
    // Hides the document type behind one signature, so rows for different types fit in a single
    // table.
    std::function<base::Status(const base::Json&)> decode;
    const char* text;
    bool ok;
  };
  // Only the type of the sample is used, through decltype; its value is ignored. The returned
  // function decodes into that type, drops the result and keeps just success or the error.
  auto as = [](auto sample) {
    return [](const base::Json& json) -> base::Status {
      auto decoded = base::decodeJson<decltype(sample)>(json);
      if (!decoded) return decoded.error();
      return {};
    };
  };
  // Some of these would look plausible if merely converted: 4294967317 is 2^32 + 21, so cutting it
  // to 32 bits leaves 21, a believable Java version, and 18446744073709551615 is 2^64 - 1, which
  // wraps to -1 as a signed 64-bit value. The last row shows that both int64 limits are themselves
  // accepted.
  const std::vector<Case> cases = {
      {"int from a huge float", as(VersionMeta{}), R"({"complianceLevel": 1e99})", false},
      {"int from a large integer", as(VersionMeta{}),
       R"({"javaVersion": {"majorVersion": 4294967317}})", false},
      {"int64 from a huge float", as(AssetIndex{}), R"({"objects": {"a": {"size": 1e300}}})",
       false},
      {"int64 from a too large integer", as(FabricVersionList{}),
       R"([{"build": 18446744073709551615}])", false},
      {"int from a negative float", as(ForgeInstallProfile{}), R"({"spec": -3e10})", false},
      {"int in range", as(VersionMeta{}), R"({"complianceLevel": 1, "minimumLauncherVersion": 21})",
       true},
      {"int64 at its bounds", as(AssetIndex{}),
       R"({"objects": {"a": {"size": 9223372036854775807}, "b": {"size": -9223372036854775808}}})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status st = c.decode(base::Json::parse(c.text));
    // The message is read only on failure, as a successful status has no error to report.
    EXPECT_EQ(st.ok(), c.ok) << (st.ok() ? "" : st.error().message());
  }
}

}  // namespace
}  // namespace velmor::meta
