/*
 * Checks how Forge and NeoForge versions are looked up, how an installer jar is turned into
 * version metadata, and how its processors become Java command lines. The fixture holds a working
 * installer description that tests publish as it is or after changing a copy. Building command
 * lines needs the installer published and the processor jars already in the libraries folder,
 * because main classes come from those jars' manifests. A downloaded installer stays in the cache
 * and is used again, so a test that publishes a different one must clear that cache first.
 */
#include "internal/meta/forge/forge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/digest.h"
#include "internal/env/env.h"
#include "internal/network/download_file.h"
#include "tests/support/installer_services.h"
#include "tests/support/temp_dir.h"

namespace velmor::meta {
namespace {

namespace fs = std::filesystem;
using testing::InstallerServices;
using testing::readText;
using testing::TempDir;
using testing::writeText;

constexpr const char* kPromotions = "/forge-files/net/minecraftforge/forge/promotions_slim.json";
// The loader version already contains the game version, and the installer's path repeats the whole
// string as folder and in the file name.
constexpr const char* kLoader = "1.20.1-47.3.0";
constexpr const char* kInstallerPath =
    "/forge-maven/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar";

std::string message(const base::Error& e) {
  return e.message();
}

class ForgeTest : public ::testing::Test {
 protected:
  // The installer is only described here, not published, so a test can begin with a version the
  // service does not know. The game version is published because building the processor list looks
  // up its metadata.
  void SetUp() override {
    ASSERT_TRUE(env::SetDirs(root_.path()).ok());
    publisher_.add(testing::GameVersionSpec::of("1.20.1"));
    spec_ = testing::defaultForgeInstaller(services_, "/forge-maven", "1.20.1", kLoader);
  }

  // Packs spec_ as it is at the time of the call; changes made afterwards need another call.
  void publish() { testing::publishForgeInstaller(services_, kInstallerPath, spec_); }

  // The processor jars in LibrariesDir, as the download step of a launch leaves them.
  void placeProcessorJars() {
    for (const auto& library : spec_.installProfile["libraries"]) {
      const auto& artifact = library["downloads"]["artifact"];
      std::string path = artifact["path"];
      // A fatal assertion in a helper returns from the helper only; the calling test is marked
      // failed but goes on.
      ASSERT_TRUE(network::DownloadFile({artifact["url"], env::LibrariesDir / path, "", 0}).ok());
    }
  }

  // Returns a path, which converts to std::string by itself on POSIX systems; the expected
  // argument lists below rely on that.
  fs::path lib(const std::string& path) const { return env::LibrariesDir / path; }

  // The order is needed: publisher_ is initialized with services_, so services_ must be declared
  // before it.
  TempDir root_;
  InstallerServices services_;
  testing::FakePublisher publisher_{services_};
  testing::ForgeInstallerSpec spec_;
};

// The "latest" promotion wins over "recommended", and the game version is put in front: "1.20.1"
// and "47.3.0" give "1.20.1-47.3.0". Each later step replaces the published document and expects
// the new answer.
TEST_F(ForgeTest, PromotedForgeVersion) {
  const base::Deployment& d = services_.deployment();
  services_.put(
      kPromotions,
      R"({"homepage":"x","promos":{"1.20.1-latest":"47.3.0","1.20.1-recommended":"47.2.0"}})");
  auto found = FetchForgeVersion(d, "1.20.1");
  ASSERT_TRUE(found.ok()) << message(found.error());
  EXPECT_EQ(*found, "1.20.1-47.3.0");

  auto missing = FetchForgeVersion(d, "1.21.4");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(message(missing.error()), "no version found for specified game version");

  services_.put(kPromotions, "<html>");
  auto garbage = FetchForgeVersion(d, "1.20.1");
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(message(garbage.error()).rfind("read promoted versions: ", 0), 0u);

  services_.put(kPromotions, "{}", 502);
  auto bad = FetchForgeVersion(d, "1.20.1");
  ASSERT_FALSE(bad.ok());
  // The HTTP status is looked up inside the error by its kind; the pointer is checked first
  // because the next line dereferences it.
  ASSERT_NE(bad.error().find(base::kErrHttpStatus), nullptr);
  EXPECT_EQ(bad.error().find(base::kErrHttpStatus)->code(), 502);
}

// The filter comes from the game version without its leading "1.": "1.21.4" asks for "21.4" and
// "1.21" for "21". Version 1.20.1 is the exception: it uses the older project path and the filter
// "1.20.1-".
TEST_F(ForgeTest, LatestNeoForgeVersionQueries) {
  const base::Deployment& d = services_.deployment();
  const std::string neo =
      "/neoforge-maven/api/maven/latest/version/releases/net/neoforged/neoforge";
  const std::string legacy =
      "/neoforge-maven/api/maven/latest/version/releases/net/neoforged/forge";
  services_.put(neo, R"({"isSnapshot":false,"version":"21.4.156"})");
  services_.put(legacy, R"({"version":"1.20.1-47.1.106"})");
  struct Case {
    std::string game;
    std::string path;
    std::string filter;
  };
  for (const Case& c : {Case{"1.21.4", neo, "filter=21.4"}, Case{"1.21", neo, "filter=21"},
                        Case{"1.20.1", legacy, "filter=1.20.1-"}}) {
    SCOPED_TRACE(c.game);
    auto v = FetchNeoforgeVersion(d, c.game);
    ASSERT_TRUE(v.ok()) << message(v.error());
    // The published answer is the same whatever the query, so "1.21" also yields 21.4.156. Only
    // the recorded query shows that the right filter was sent.
    EXPECT_EQ(*v, c.path == neo ? "21.4.156" : "1.20.1-47.1.106");
    EXPECT_EQ(services_.lastQuery(c.path), c.filter);
  }

  // "1" has no second part from which a filter could be made.
  auto format = FetchNeoforgeVersion(d, "1");
  ASSERT_FALSE(format.ok());
  EXPECT_EQ(message(format.error()), "invalid version format");

  services_.put(neo, "{}", 404);
  auto none = FetchNeoforgeVersion(d, "1.21.4");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(message(none.error()), "no version found for specified game version");

  // Valid JSON whose version is a number rather than a string is refused, not converted.
  services_.put(neo, R"({"version": 21})");
  auto invalid = FetchNeoforgeVersion(d, "1.21.4");
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(message(invalid.error()), "invalid data");
}

TEST_F(ForgeTest, InstallerIsDownloadedOnceAndReadWithLibarchive) {
  publish();
  InstallerSource forge = ForgeInstaller(services_.deployment());
  auto meta = forge.FetchMeta(kLoader);
  ASSERT_TRUE(meta.ok()) << message(meta.error());
  EXPECT_EQ(meta->Version.LoaderID, kLoader);
  EXPECT_EQ(meta->Version.MainClass, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  EXPECT_TRUE(fs::exists(env::CachesDir / "forge" / "forge-1.20.1-47.3.0-installer.jar"));

  // version.json's libraries, then the profile's (off the classpath), then the official jar.
  const auto& libs = meta->Version.Libraries;
  // Two libraries from version.json sit at 0 and 1, three from the profile at 2 to 4, and the
  // official jar at 5.
  ASSERT_EQ(libs.size(), 2u + 3u + 1u);
  EXPECT_FALSE(libs[0].SkipOnClasspath);
  for (size_t i = 2; i < 5; ++i) EXPECT_TRUE(libs[i].SkipOnClasspath) << i;
  const Library& official = libs.back();
  EXPECT_EQ(official.Specifier.String(), "net.minecraft:client:1.20.1:official");
  EXPECT_EQ(official.Artifact.Path, "net/minecraft/client/1.20.1/client-1.20.1-official.jar");
  // There is no URL to download this jar from, yet it is marked for installing and stays on the
  // classpath, unlike the profile's libraries.
  EXPECT_TRUE(official.Artifact.URL.empty());
  EXPECT_TRUE(official.ShouldInstall);
  EXPECT_FALSE(official.SkipOnClasspath);
  // All three processors are kept at this stage; the one for the server is dropped only when the
  // command lines are built.
  EXPECT_EQ(meta->Profile.Processors.size(), 3u);

  // The second call must be served from the stored jar, so the request count stays at one.
  ASSERT_TRUE(forge.FetchMeta(kLoader).ok());
  EXPECT_EQ(services_.hits(kInstallerPath), 1);
}

TEST_F(ForgeTest, InstallerFailures) {
  InstallerSource forge = ForgeInstaller(services_.deployment());
  // Nothing has been published yet, so the missing installer is reported as an invalid version.
  auto unknown = forge.FetchMeta(kLoader);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(message(unknown.error()), "fetch installer: invalid version");

  // Each case changes a copy of the working description; the message is compared as a prefix,
  // since a parser's own text may follow it.
  struct Case {
    std::string name;
    std::function<void(testing::ForgeInstallerSpec&)> change;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no version.json", [](auto& s) { s.versionJson = nullptr; },
       "version metadata not present in installer"},
      {"no profile", [](auto& s) { s.installProfile = nullptr; },
       "install profile not present in installer"},
      {"bad version.json",
       [](auto& s) {
         // "a:b" has a group and a name but no version, so it cannot be read as a library
         // specifier.
         s.versionJson = {{"libraries", {{{"name", "a:b"}}}}};
       },
       "parse version metadata: specifier too short"},
      {"bad profile", [](auto& s) { s.installProfile["processors"] = 5; },
       "parse install profile: "},
      {"bad MC_OFF", [](auto& s) { s.installProfile["data"]["MC_OFF"]["client"] = "[a:b]"; },
       "invalid official client specifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the jar stored by the previous case would be read again and the newly published
    // one never fetched.
    fs::remove_all(env::CachesDir / "forge");
    testing::ForgeInstallerSpec spec = spec_;
    c.change(spec);
    testing::publishForgeInstaller(services_, kInstallerPath, spec);
    auto meta = forge.FetchMeta(kLoader);
    ASSERT_FALSE(meta.ok());
    EXPECT_EQ(message(meta.error()).rfind(c.message, 0), 0u) << message(meta.error());
  }
  // A damaged jar in the cache is not fetched again.
  writeText(env::CachesDir / "forge" / "forge-1.20.1-47.3.0-installer.jar", "not a zip");
  // Taken after the loop's downloads, so an equal count later proves that the damaged file caused
  // no new request.
  int hits = services_.hits(kInstallerPath);
  auto damaged = forge.FetchMeta(kLoader);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(message(damaged.error()).rfind("fetch installer: read: ", 0), 0u)
      << message(damaged.error());
  EXPECT_EQ(services_.hits(kInstallerPath), hits);

  // A version that would climb out of the cache folder gets the same answer as an unknown one.
  auto traversal = forge.FetchMeta("../../../etc");
  ASSERT_FALSE(traversal.ok());
  EXPECT_EQ(message(traversal.error()), "fetch installer: invalid version");
}

// Follows the processors from the installer to finished argument lists, then checks that an
// existing patched client makes the work unnecessary.
TEST_F(ForgeTest, PostProcessorsResolveEveryArgumentKind) {
  publish();
  placeProcessorJars();
  InstallerSource forge = ForgeInstaller(services_.deployment());
  auto list = forge.FetchPostProcessors(services_.deployment(), "1.20.1", kLoader);
  ASSERT_TRUE(list.ok()) << message(list.error());
  ASSERT_EQ(list->size(), 2u);  // the server-only processor is skipped

  const std::string tools = lib("net/minecraftforge/installertools/1.4.1/installertools-1.4.1.jar");
  const std::string jopt = lib("net/sf/jopt-simple/jopt-simple/5.0.4/jopt-simple-5.0.4.jar");
  const std::string patcher = lib("net/minecraftforge/binarypatcher/1.1.1/binarypatcher-1.1.1.jar");
  // A file embedded in the installer is unpacked below the temporary folder under its own path, so
  // the argument is the unpacked file's path.
  const fs::path patch = env::TmpDir / "data" / "client.lzma";
  // The classpath comes first, with the processor's dependencies before its own jar and colons
  // between them, then the main class, then the arguments. Library coordinates turn into paths:
  // org.example, x and 2.0 become org/example/x/2.0/x-2.0.jar. Plain text passes through
  // unchanged.
  EXPECT_EQ(
      (*list)[0].JavaArgs,
      (std::vector<std::string>{
          "-cp", jopt + ":" + tools, "net.minecraftforge.installertools.ConsoleTool", "--task",
          "MCP_DATA", "--input", lib("com/mojang/minecraft/1.20.1/1.20.1.jar"), "--output",
          lib("de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1-mappings.txt"), "--side",
          "client", "--patch", patch.string(), "--key", "abc123", "--lib",
          lib("org/example/x/2.0/x-2.0.jar"), "--plain", "value"}));
  EXPECT_EQ((*list)[1].JavaArgs,
            (std::vector<std::string>{
                "-cp", patcher, "net.minecraftforge.binarypatcher.ConsoleTool", "--out",
                lib("net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar")}));
  EXPECT_EQ(readText(patch), "client binary patches");
  // Only the client's files are unpacked, so the server's counterpart must not appear.
  EXPECT_FALSE(fs::exists(env::TmpDir / "data" / "server.lzma"));

  // Once the patched client exists nothing runs again and nothing is extracted.
  fs::remove_all(env::TmpDir);
  // One byte is enough: here the file's presence decides, not its content.
  writeText(lib("net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar"), "p");
  auto done = forge.FetchPostProcessors(services_.deployment(), "1.20.1", kLoader);
  ASSERT_TRUE(done.ok()) << message(done.error());
  EXPECT_TRUE(done->empty());
  EXPECT_FALSE(fs::exists(env::TmpDir));
}

TEST_F(ForgeTest, PostProcessorFailures) {
  InstallerSource forge = ForgeInstaller(services_.deployment());
  const std::string patcherPath = "net/minecraftforge/binarypatcher/1.1.1/binarypatcher-1.1.1.jar";
  // A case can break things at two points: change edits the installer's description before it is
  // packed, and tamper damages a processor jar on disk after it was placed.
  struct Case {
    std::string name;
    std::function<void(testing::ForgeInstallerSpec&)> change;
    std::function<void()> tamper;  // after the jars are in place
    std::string message;
  };
  auto noop = [] {};
  const std::vector<Case> cases = {
      {"unknown data key",
       [](auto& s) { s.installProfile["processors"][2]["args"].push_back("{NOPE}"); }, noop,
       "unknown processor argument"},
      {"no main class", [](auto&) {},
       [&] {
         // The manifest has the Main-Class line but with a blank value, which must count as no
         // main class.
         writeText(
             lib(patcherPath),
             testing::makeZip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: \n"}}));
       },
       "no main class found in processor manifest"},
      {"no manifest", [](auto&) {},
       [&] {
         // A readable archive without a manifest gives its own message, distinct from a manifest
         // that names no main class.
         writeText(lib(patcherPath), testing::makeZip({{"x.class", "x"}}));
       },
       "processor manifest not present"},
      {"not a jar", [](auto&) {}, [&] { writeText(lib(patcherPath), "plain text"); },
       "read processor JAR: "},
      {"jar not listed", [](auto& s) { s.installProfile["processors"][1]["jar"] = "a:b:1"; }, noop,
       "post processor library not found"},
      {"classpath not listed",
       [](auto& s) { s.installProfile["processors"][1]["classpath"].push_back("a:b:1"); }, noop,
       "post processor library not found"},
      {"bad library argument",
       [](auto& s) { s.installProfile["processors"][1]["args"].push_back("[a:b]"); }, noop,
       "processor argument library specifier: specifier too short"},
      {"library argument climbing out",
       [](auto& s) { s.installProfile["processors"][1]["args"].push_back("[a:..:..]"); }, noop,
       "processor argument \"[a:..:..]\" lies outside the libraries folder"},
      {"library argument with a rooted group",
       [](auto& s) {
         // Dots in a group become slashes, so the group ".." turns into "//" and the path would
         // start at the file system's root. It is reached through a data key, and the message
         // quotes the replaced value, so the check works on the result of the replacement.
         s.installProfile["data"]["ROOTED"] = {{"client", "[..:etc:x]"}};
         s.installProfile["processors"][1]["args"].push_back("{ROOTED}");
       },
       noop, "processor argument \"[..:etc:x]\" lies outside the libraries folder"},
      {"no patched key", [](auto& s) { s.installProfile["data"].erase("PATCHED"); }, noop,
       "invalid patched client specifier: specifier too short"},
      {"missing embedded file",
       [](auto& s) {
         // The case adds no argument that uses this key; the missing entry alone must make the
         // call fail.
         s.installProfile["data"]["EXTRA"] = {{"client", "/data/missing.bin"}};
       },
       noop, "embedded installer file not present"},
      {"embedded file outside",
       [](auto& s) {
         // The archive really contains an entry of that name, so the refusal is about where it
         // would be written, not about a missing file.
         s.installProfile["data"]["EVIL"] = {{"client", "/../../evil.txt"}};
         s.extraEntries.push_back({"../../evil.txt", "x"});
       },
       noop, "embedded installer file \"/../../evil.txt\" lies outside the temporary folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are emptied so that neither the stored installer nor a jar damaged by an
    // earlier case carries over.
    fs::remove_all(env::CachesDir / "forge");
    fs::remove_all(env::LibrariesDir);
    testing::ForgeInstallerSpec spec = spec_;
    c.change(spec);
    testing::publishForgeInstaller(services_, kInstallerPath, spec);
    // placeProcessorJars reads spec_, not the local copy, so the library list is handed over. The
    // other changes stay out of spec_, because the next case starts from a copy of it.
    spec_.installProfile["libraries"] = spec.installProfile["libraries"];
    placeProcessorJars();
    // Must come after the jars are placed, or the download would put an intact jar where the
    // damaged one should be.
    c.tamper();
    auto list = forge.FetchPostProcessors(services_.deployment(), "1.20.1", kLoader);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(message(list.error()).rfind(c.message, 0), 0u) << message(list.error());
  }
  // The error alone does not prove that nothing was written, so two places above the temporary
  // folder are checked as well.
  EXPECT_FALSE(fs::exists(root_.path().parent_path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(root_ / "evil.txt"));

  // Neither a stored nor a published installer is left, so the call fails at its first step.
  fs::remove_all(env::CachesDir / "forge");
  services_.remove(kInstallerPath);
  auto gone = forge.FetchPostProcessors(services_.deployment(), "1.20.1", kLoader);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(message(gone.error()), "fetch installer: invalid version");
  // With the installer back, only the unknown game version can fail; the message's prefix tells
  // the metadata lookup from the installer download.
  publish();
  auto unknownGame = forge.FetchPostProcessors(services_.deployment(), "0.0", kLoader);
  ASSERT_FALSE(unknownGame.ok());
  EXPECT_EQ(message(unknownGame.error()), "retrieve version metadata: invalid version");
}

}  // namespace
}  // namespace velmor::meta
