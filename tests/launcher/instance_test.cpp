/*
 * Exercises the life of an instance folder under a temporary root: refusing bad names, writing and
 * reading the TOML file, migrating from JSON, renaming and creating. Data goes from an Instance
 * record to instance.toml and back through FetchInstance, which also writes to disk, so the tests
 * look at the files as well as the returned record. The env directories are global and are set in
 * SetUp before a path is built from them. A second fixture adds fake services, because creation
 * has to resolve versions before it can write a record.
 */
#include "pkg/launcher/instance/instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/env/env.h"
#include "tests/support/installer_services.h"
#include "tests/support/temp_dir.h"

namespace velmor::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// gtest builds a new fixture for each test, so instances made in one test are not seen by the
// next.
class InstanceTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with directories
  // that could not be set.
  void SetUp() override { ASSERT_TRUE(env::SetDirs(root_.path()).ok()); }

  fs::path dirOf(const std::string& name) const { return env::InstancesDir / name; }

  TempDir root_;
};

// A filled-in record whose values cover the awkward cases of the file format: an empty string, a
// zero, and text that needs escaping. It touches no disk; the tests that write it create
// inst.Dir() first.
Instance sampleInstance() {
  Instance inst;
  inst.Name = "Velmor";
  inst.GameVersion = "1.21.4";
  inst.Loader = "fabric";
  inst.LoaderVersion = "0.18.0";
  inst.Config.WindowResolution = {1280, 720};
  inst.Config.Java = "/opt/java/bin/java";
  // The stored text contains both double quotes and a backslash, so the round trip fails if the
  // writer and the reader disagree on escaping.
  inst.Config.JavaArgs = "-XX:+UseG1GC -Dname=\"quoted\\path\"";
  inst.Config.CustomJar = "";
  inst.Config.MinMemory = 0;
  inst.Config.MaxMemory = 4096;
  return inst;
}

TEST_F(InstanceTest, InvalidNamesAreRefusedEverywhere) {
  testing::InstallerServices services;
  // With folder "a" present, "a/b" has a valid parent, so its refusal is due to the name and not
  // to a missing directory.
  fs::create_directories(env::InstancesDir / "a");
  for (std::string name : {"", ".", "..", "a/b", "../escape", "a\\b/c"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(DoesInstanceExist(name));
    auto created = CreateInstance(services.deployment(), name, "1.21.4", "", "", {});
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message(), "invalid instance name");
    auto fetched = FetchInstance(name);
    ASSERT_FALSE(fetched.ok());
    EXPECT_EQ(fetched.error().message(), "invalid instance name");
  }
  // Nothing was asked of the services for a name refused up front.
  EXPECT_EQ(services.totalHits(), 0);
  // The source name is valid and its folder exists, which leaves the new name as the reason for
  // the refusal. The record must keep its old name afterwards.
  Instance inst = sampleInstance();
  inst.Name = "a";
  auto renamed = inst.Rename("..");
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.error().message(), "invalid instance name");
  EXPECT_EQ(inst.Name, "a");
  // Joining an empty name to InstancesDir gives InstancesDir itself, so a write that got through
  // would put instance.toml directly among the instance folders.
  inst.Name = "";
  auto written = inst.WriteConfig();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message(), "invalid instance name");
  EXPECT_FALSE(fs::exists(env::InstancesDir / "instance.toml"));
}

TEST_F(InstanceTest, TomlRoundTripWithCommentLines) {
  Instance inst = sampleInstance();
  fs::create_directories(inst.Dir());
  ASSERT_TRUE(inst.WriteConfig().ok());

  std::string text = readText(inst.Dir() / "instance.toml");
  // Each setting of [config] and the resolution table follow their comment line.
  for (const char* pair : {
           "# Path to a Java executable. If blank, a Mojang-provided JVM will be downloaded.\n"
           "java = ",
           "# Extra arguments to pass to the JVM\njava_args = ",
           "# Path to a custom JAR to use instead of the normal Minecraft client\ncustom_jar = ",
           "# Minimum game memory, in MB\nmin_memory = 0\n",
           "# Maximum game memory, in MB\nmax_memory = 4096\n",
           "# Game window resolution\n[config.resolution]\n",
           "mod_loader_version = '0.18.0'\n",
       }) {
    EXPECT_NE(text.find(pair), std::string::npos) << pair << "\n--- in ---\n" << text;
  }
  struct stat info {};
  // st_mode holds the file type as well, so the mask 0777 keeps just the permission bits for the
  // comparison.
  ASSERT_EQ(::stat((inst.Dir() / "instance.toml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  auto loaded = FetchInstance("Velmor");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(*loaded, inst);
  // The write-back of a file we wrote ourselves changes nothing.
  EXPECT_EQ(readText(inst.Dir() / "instance.toml"), text);
}

TEST_F(InstanceTest, PlainGameHasNoLoaderVersionKey) {
  Instance inst = sampleInstance();
  inst.Loader = "";
  inst.LoaderVersion = "";
  fs::create_directories(inst.Dir());
  ASSERT_TRUE(inst.WriteConfig().ok());
  std::string text = readText(inst.Dir() / "instance.toml");
  // The key is left out instead of being written empty, unlike mod_loader below. Nothing is lost
  // by that, since a file without the key reads back as an empty LoaderVersion.
  EXPECT_EQ(text.find("mod_loader_version"), std::string::npos) << text;
  EXPECT_NE(text.find("mod_loader = ''\n"), std::string::npos) << text;
  // Zero values are written like any other.
  EXPECT_NE(text.find("custom_jar = ''\n"), std::string::npos) << text;
}

TEST_F(InstanceTest, HandEditedTomlIsReadAndNormalised) {
  // Mixes both quote styles, an inline table and a key the program does not know, and leaves out
  // min_memory and the loader version to show what missing keys become.
  writeText(dirOf("Velmor") / "instance.toml",
            "game_version = '1.21.4'\n"
            "mod_loader = \"quilt\"\n"
            "unknown_key = [1, 2]\n"
            "[config]\n"
            "max_memory = 2048\n"
            "resolution = { width = 800, height = 600 }\n");
  auto loaded = FetchInstance("Velmor");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  // The file holds no name, so this one comes from the name the instance was fetched by, which is
  // also its folder.
  EXPECT_EQ(loaded->Name, "Velmor");
  EXPECT_EQ(loaded->Loader, "quilt");
  EXPECT_EQ(loaded->LoaderVersion, "");
  EXPECT_EQ(loaded->Config.MaxMemory, 2048);
  EXPECT_EQ(loaded->Config.MinMemory, 0);
  EXPECT_EQ(loaded->Config.WindowResolution, (WindowResolution{800, 600}));
  // Read after the fetch because the fetch rewrites the file: settings gain their comment lines,
  // and keys that have no field in the record are dropped.
  std::string text = readText(dirOf("Velmor") / "instance.toml");
  EXPECT_NE(text.find("# Maximum game memory, in MB\nmax_memory = 2048"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("unknown_key"), std::string::npos) << text;
}

TEST_F(InstanceTest, MalformedTomlFailsAndStaysUntouched) {
  struct Case {
    std::string text;
    std::string reason;  // part of the message after the prefix
  };
  for (const Case& c : {
           // The first two texts are not valid TOML, so the reason gives a line. The other three
           // parse, but hold a value of the wrong type, so the reason gives the dotted path of the
           // key instead.
           Case{"game_version = \"1.21.4\n", "line 1"},
           Case{"game_version = 1.21.4.1\n", "line 1"},
           Case{"[config]\nmin_memory = \"lots\"\n", "config.min_memory: expected an integer"},
           Case{"[config]\nresolution = 5\n", "config.resolution: expected a table"},
           Case{"mod_loader = 3\n", "mod_loader: expected a string"},
       }) {
    SCOPED_TRACE(c.text);
    writeText(dirOf("Broken") / "instance.toml", c.text);
    auto loaded = FetchInstance("Broken");
    ASSERT_FALSE(loaded.ok());
    const std::string& message = loaded.error().message();
    // rfind with position 0 can match at the start of the string and nowhere else, so this tests
    // for a prefix.
    EXPECT_EQ(message.rfind("parse instance configuration: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // The write-back must not follow a failed parse, or the user's text would be replaced while it
    // still holds the mistake to correct.
    EXPECT_EQ(readText(dirOf("Broken") / "instance.toml"), c.text);
  }
}

TEST_F(InstanceTest, JsonOnlyInstanceIsMigratedToToml) {
  // Every field is given a value other than zero or empty, except custom_jar, so a field lost in
  // the migration would show.
  writeText(dirOf("Old") / "instance.json",
            R"({"game_version":"1.20.1","mod_loader":"forge","mod_loader_version":"47.3.0",
                "config":{"java":"/usr/bin/java","java_args":"-Xss2m","custom_jar":"",
                          "min_memory":512,"max_memory":3072,
                          "resolution":{"width":1920,"height":1080}}})");
  auto loaded = FetchInstance("Old");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->GameVersion, "1.20.1");
  EXPECT_EQ(loaded->LoaderVersion, "47.3.0");
  EXPECT_EQ(loaded->Config.JavaArgs, "-Xss2m");
  EXPECT_EQ(loaded->Config.WindowResolution, (WindowResolution{1920, 1080}));
  ASSERT_TRUE(fs::exists(dirOf("Old") / "instance.toml"));
  // Migration adds the TOML file and leaves the JSON beside it, so the next step can change the
  // JSON and see whether it still counts.
  EXPECT_TRUE(fs::exists(dirOf("Old") / "instance.json"));

  // From now on the TOML file wins.
  writeText(dirOf("Old") / "instance.json", "{\"game_version\":\"9.9\"}");
  auto again = FetchInstance("Old");
  ASSERT_TRUE(again.ok()) << again.error().message();
  // Had the JSON been read again, GameVersion would now be "9.9" and the records would differ.
  EXPECT_EQ(*again, *loaded);

  // A failure names the field by its path from the top of the record.
  struct Case {
    const char* text;
    const char* reason;
  };
  for (const Case& c : {
           // A wrong container is reported by what was expected in its place, a wrong scalar by
           // the type it should decode into. The path grows with the nesting: width inside
           // resolution inside config becomes config.resolution.width.
           Case{R"({"config": 5})", "cannot decode number into config: expected an object"},
           Case{R"({"config": {"resolution": [1]}})",
                "cannot decode array into config.resolution: expected an object"},
           Case{R"({"config": {"resolution": {"width": "wide"}}})",
                R"(cannot decode string into "config.resolution.width" of type int64)"},
           Case{R"({"config": {"max_memory": 2.5}})",
                R"(cannot decode number 2.5 into "config.max_memory" of type int64)"},
           Case{R"({"mod_loader": 3})", R"(cannot decode number into "mod_loader" of type string)"},
       }) {
    SCOPED_TRACE(c.text);
    writeText(dirOf("BadJson") / "instance.json", c.text);
    auto bad = FetchInstance("BadJson");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), std::string("parse instance configuration: ") + c.reason);
    // Also keeps the loop honest: a TOML file left by one case would win over the JSON of the next
    // one.
    EXPECT_FALSE(fs::exists(dirOf("BadJson") / "instance.toml"));
  }
}

TEST_F(InstanceTest, MissingInstanceAndMissingConfiguration) {
  auto absent = FetchInstance("Nobody");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message(), "instance does not exist");

  // The folder alone makes an instance exist; whether it holds a configuration matters first when
  // it is fetched. The failed fetch must not create a default file either.
  fs::create_directories(dirOf("Empty"));
  EXPECT_TRUE(DoesInstanceExist("Empty"));
  auto empty = FetchInstance("Empty");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "instance configuration missing");
  EXPECT_FALSE(fs::exists(dirOf("Empty") / "instance.toml"));

  // A file in place of the folder exists too, but its configuration cannot be read.
  writeText(dirOf("File"), "x");
  EXPECT_TRUE(DoesInstanceExist("File"));
  auto file = FetchInstance("File");
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message().rfind("read instance configuration: ", 0), 0u)
      << file.error().message();
}

TEST_F(InstanceTest, RenameMovesTheFolder) {
  Instance inst = sampleInstance();
  fs::create_directories(inst.Dir());
  ASSERT_TRUE(inst.WriteConfig().ok());
  std::string text = readText(inst.Dir() / "instance.toml");
  ASSERT_TRUE(inst.Rename("Velmor2").ok());
  EXPECT_EQ(inst.Name, "Velmor2");
  EXPECT_FALSE(fs::exists(dirOf("Velmor")));
  // The text is the same byte for byte, because the name is kept in the folder and not in the
  // file. A rename therefore needs no rewrite.
  EXPECT_EQ(readText(dirOf("Velmor2") / "instance.toml"), text);

  // Ghost has no folder, so there is nothing to move. Name may change only after the move has
  // worked, or the record would point at a folder that does not exist.
  Instance ghost = sampleInstance();
  ghost.Name = "Ghost";
  auto failed = ghost.Rename("Other");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(ghost.Name, "Ghost");
}

// Adds a publisher with two releases and a snapshot, and a Fabric service with one stable and one
// unstable loader, so that aliases have something to choose between.
class CreateInstanceTest : public InstanceTest {
 protected:
  void SetUp() override {
    // Runs first so that the directories are set before the tests create anything in them.
    InstanceTest::SetUp();
    publisher_.add(testing::GameVersionSpec::of("1.21.4"));
    publisher_.add(testing::GameVersionSpec::of("1.21.5"));
    publisher_.add(testing::GameVersionSpec::of("25w10a", "snapshot"));
    // These two are what the aliases "release" and "snapshot" stand for in the tests below.
    publisher_.publishManifest("1.21.5", "25w10a");
    // The beta is listed first and marked unstable, so taking the first entry and taking the first
    // stable one give different answers. The alias test expects "latest" to mean the first entry.
    services_.putJson("/fabric/v2/versions/loader",
                      base::Json::array({{{"version", "0.19.0-beta"}, {"stable", false}},
                                         {{"version", "0.18.0"}, {"stable", true}}}));
    // Profiles are served for 1.21.5 alone. Asking for either loader with 1.21.4 fails, which the
    // failure test relies on.
    for (const char* v : {"0.19.0-beta", "0.18.0"}) {
      services_.putJson(std::string("/fabric/v2/versions/loader/1.21.5/") + v + "/profile/json",
                        {{"id", "fabric-loader"}, {"mainClass", "net.fabricmc.Knot"}});
    }
  }

  testing::InstallerServices services_;
  // Takes services_ in its initialiser, so it has to be declared after it: members are built in
  // the order of declaration and destroyed in reverse.
  testing::FakePublisher publisher_{services_};
};

TEST_F(CreateInstanceTest, AliasesAreResolvedAtCreation) {
  InstanceConfig config;
  config.MaxMemory = 2048;
  config.WindowResolution = {854, 480};
  auto created =
      CreateInstance(services_.deployment(), "Velmor", "release", "fabric", "latest", config);
  ASSERT_TRUE(created.ok()) << created.error().message();
  // The record keeps the resolved versions and not the aliases, so an instance stays on 1.21.5
  // when the publisher later names another release.
  EXPECT_EQ(created->GameVersion, "1.21.5");
  EXPECT_EQ(created->LoaderVersion, "0.19.0-beta");
  EXPECT_EQ(created->Config, config);

  std::string text = readText(dirOf("Velmor") / "instance.toml");
  EXPECT_NE(text.find("game_version = '1.21.5'"), std::string::npos) << text;
  EXPECT_NE(text.find("mod_loader_version = '0.19.0-beta'"), std::string::npos) << text;
  auto loaded = FetchInstance("Velmor");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(*loaded, *created);

  // A different game version does not help: the name is what must be free.
  auto twice = CreateInstance(services_.deployment(), "Velmor", "1.21.4", "", "", config);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "instance already exists");
}

TEST_F(CreateInstanceTest, PlainGameAndFailures) {
  // The loader "none" is kept as given but means the plain game, so the loader version "x" is
  // dropped without being looked up.
  auto plain = CreateInstance(services_.deployment(), "Vanilla", "snapshot", "none", "x", {});
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_EQ(plain->GameVersion, "25w10a");
  EXPECT_EQ(plain->Loader, "none");
  EXPECT_EQ(plain->LoaderVersion, "");

  // A creation that fails while resolving versions must leave no folder, or the name would be
  // taken by an instance without a configuration.
  auto unknown = CreateInstance(services_.deployment(), "Unknown", "0.0.1", "", "", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "retrieve version metadata: invalid version");
  EXPECT_FALSE(DoesInstanceExist("Unknown"));

  auto badLoader = CreateInstance(services_.deployment(), "Bad", "1.21.4", "fabric", "0.18.0", {});
  ASSERT_FALSE(badLoader.ok());
  EXPECT_EQ(badLoader.error().message(),
            "retrieve Fabric/Quilt metadata: invalid or unsuitable game/Fabric version");
  EXPECT_FALSE(DoesInstanceExist("Bad"));
}

}  // namespace
}  // namespace velmor::launcher
