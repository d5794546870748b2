/*
 * Runs Prepare and Launch against fake services and a temporary data root, then checks the
 * resulting command, the events and the files on disk. Each fixture publishes a game version and
 * fills options_ in SetUp; a test changes the options or the services, calls Prepare and compares
 * what Recorded collected. Download events show what was fetched, and the hit counts of the
 * services show what was asked for. Where Java has to run, a shell script takes its place and
 * leaves a trace in a file. The env directories are global, so they are set before a path is taken
 * from them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <variant>

#include "base/digest.h"
#include "base/os.h"
#include "internal/env/env.h"
#include "internal/meta/minecraft/java_runtime.h"
#include "pkg/launcher/launcher/launcher.h"
#include "tests/support/fifo_releaser.h"
#include "tests/support/installer_services.h"
#include "tests/support/temp_dir.h"

namespace velmor::launcher {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

using Strings = std::vector<std::string>;

// The events of one Prepare, in a form that compares and prints well.
struct Recorded {
  // Holds one entry per event, with a run of download events folded into one, so the list shows
  // the order of the phases whatever the number of files.
  std::vector<std::string> kinds;
  std::vector<int64_t> totals;  // of the two resolved events, in order
  std::vector<std::pair<int64_t, int64_t>> downloads;

  // The returned function keeps a pointer to this object, so the Recorded must stay in place until
  // Prepare has returned.
  EventCallback callback() {
    return [this](const Event& event) {
      std::visit(
          [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            // e is a reference to const, and the decay above strips that; without it no comparison
            // with a plain event type would match.
            if constexpr (std::is_same_v<T, MetadataResolvedEvent>) {
              kinds.push_back("metadata");
            } else if constexpr (std::is_same_v<T, LibrariesResolvedEvent>) {
              kinds.push_back("libraries");
              totals.push_back(e.Total);
            } else if constexpr (std::is_same_v<T, AssetsResolvedEvent>) {
              kinds.push_back("assets");
              totals.push_back(e.Total);
            } else if constexpr (std::is_same_v<T, DownloadingEvent>) {
              // Adds the name when a run of downloads starts and not again within it: 12 files in
              // a row give one "downloading" but 12 pairs in downloads.
              if (kinds.empty() || kinds.back() != "downloading") kinds.push_back("downloading");
              downloads.emplace_back(e.Completed, e.Total);
            } else {
              // Takes every event type that has no branch above, so a further type needs its own
              // branch to be told apart from post-processing.
              kinds.push_back("post-processing");
            }
          },
          event);
    };
  }
};

// Version metadata calls macOS "osx" where base::osName() says "darwin"; other system names are
// used unchanged.
std::string nativesKey() {
  return base::osName() == "darwin" ? "osx" : std::string(base::osName());
}

// The permissions come after the write, since the file has to exist first. They replace the old
// mode with read, write and execute for the owner, as a script must be executable to stand in for
// Java.
void writeScript(const fs::path& path, const std::string& body) {
  writeText(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// Sets up a Fabric instance on 1.21.4 that can be prepared as it is. A test that wants something
// else changes options_ or the services before calling prepare.
class PrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env::SetDirs(root_ / "data").ok());
    testing::GameVersionSpec spec = testing::GameVersionSpec::of("1.21.4");
    base::Json lwjgl = publisher_.servedLibrary("org.lwjgl:lwjgl:3.3.3", "lwjgl jar");
    // The native is served as a library of its own just to get an artifact entry, which the next
    // line moves under the classifiers of the main library.
    base::Json native = publisher_.servedLibrary("org.lwjgl:lwjgl:3.3.3:natives-x", "natives");
    lwjgl["downloads"]["classifiers"]["natives-x"] = native["downloads"]["artifact"];
    // The second system names a classifier that has no download entry, so choosing the wrong key
    // would not go unnoticed.
    lwjgl["natives"] = {{nativesKey(), "natives-x"}, {"some-other-os", "natives-y"}};
    base::Json foreign = publisher_.servedLibrary("org.example:foreign:1.0", "foreign jar");
    // The single rule allows a system that no test machine reports, so this library must be
    // neither fetched nor put on the classpath.
    foreign["rules"] = {{{"action", "allow"}, {"os", {{"name", "some-other-os"}}}}};
    spec.extraLibraries = {lwjgl, foreign};
    version_ = publisher_.add(spec);

    // Kept in the order of the profile's library list, because expectedClasspath relies on that
    // order.
    fabricLibs_ = {"org/ow2/asm/asm/9.9/asm-9.9.jar",
                   "net/fabricmc/fabric-loader/0.18.0/fabric-loader-0.18.0.jar"};
    base::Json libs = base::Json::array();
    for (const auto& [name, path] :
         {std::pair{"org.ow2.asm:asm:9.9", fabricLibs_[0]},
          std::pair{"net.fabricmc:fabric-loader:0.18.0", fabricLibs_[1]}}) {
      // The name goes into the content so that the two files have different digests, and a swap
      // between them would fail the check against sha1.
      std::string content = std::string("fabric ") + name;
      services_.put("/fabric-maven/" + path, content);
      // The entry gives a repository and a coordinate, not a file path. The path follows from the
      // coordinate: org.ow2.asm:asm:9.9 becomes org/ow2/asm/asm/9.9/asm-9.9.jar below the url.
      libs.push_back({{"name", name},
                      {"url", services_.url("/fabric-maven")},
                      {"sha1", base::sha1Hex(content)}});
    }
    // The arguments mix plain strings with objects that carry rules. Plain strings are expected in
    // the command, and the objects are expected to be left out even though their rule lists are
    // empty. Three of the placeholders get a value; natives_directory does not.
    services_.putJson(
        "/fabric/v2/versions/loader/1.21.4/0.18.0/profile/json",
        {{"id", "fabric-loader-0.18.0-1.21.4"},
         {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
         {"arguments",
          {{"game", {"--fabricFlag", {{"rules", base::Json::array()}, {"value", "ruled"}}}},
           {"jvm",
            {"-DFabricMcEmu= net.minecraft.client.main.Main ",
             "-Dlib=${library_directory}",
             "-Dv=${version_name}",
             "-Dsep=${classpath_separator}",
             "-Dother=${natives_directory}",
             {{"rules", base::Json::array()}, {"value", "-Druled"}}}}}},
         {"libraries", libs}});

    // Launch refuses a Java path that does not exist, so a real file is placed here even though
    // the starters in these tests run nothing.
    java_ = root_ / "fakejava";
    writeScript(java_, "exit 0\n");

    options_.Instance.Name = "Velmor";
    options_.Instance.GameVersion = "1.21.4";
    options_.Instance.Loader = "fabric";
    options_.Instance.LoaderVersion = "0.18.0";
    options_.PlayerSession = {"0f1e2d3c-aaaa-5bbb-8ccc-123456789abc", "Steve", "offline-token"};
    options_.Config.WindowResolution = {854, 480};
    options_.Config.Java = java_.string();
    options_.Config.JavaArgs = "-Da=1 -Db=2";
    options_.Config.MaxMemory = 2048;
    options_.QuickPlayMultiplayer = "play.example:25565";
    // The record in options_ is filled by hand and not through CreateInstance, so the game folder
    // has to be made here.
    fs::create_directories(env::InstancesDir / "Velmor");
  }

  // Uses options_ as it stands at the time of the call, so a test can change it between two runs
  // over the same data directories.
  base::Result<LaunchEnvironment> prepare(Recorded& events) {
    return Prepare(services_.deployment(), events.callback(), options_);
  }

  std::string lib(const std::string& path) const { return (env::LibrariesDir / path).string(); }

  // Loader libraries come first, then those of the game, then lwjgl with its native, and the game
  // jar last. The order holds when all of them are present or all are missing; in a mixed state
  // the missing ones move behind the present ones.
  Strings expectedClasspath() const {
    Strings cp;
    for (const auto& p : fabricLibs_) cp.push_back(lib(p));
    for (const auto& p : version_.libraryPaths) cp.push_back(lib(p));
    cp.push_back(lib("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"));
    cp.push_back(lib("org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-x.jar"));
    cp.push_back(lib(version_.clientPath));
    return cp;
  }

  TempDir root_;
  testing::InstallerServices services_;
  // Declared after services_, which it is built from.
  testing::FakePublisher publisher_{services_};
  testing::PublishedVersion version_;
  Strings fabricLibs_;
  fs::path java_;
  LaunchOptions options_;
};

TEST_F(PrepareTest, FirstPrepareDownloadsEverythingAndBuildsTheCommand) {
  Recorded events;
  auto env = prepare(events);
  ASSERT_TRUE(env.ok()) << env.error().message();

  // 3 + lwjgl + its native + 2 loader libraries + the game jar; the foreign one is skipped.
  EXPECT_EQ(events.kinds, (Strings{"metadata", "libraries", "assets", "downloading"}));
  EXPECT_EQ(events.totals, (std::vector<int64_t>{8, 4}));
  // The 8 files counted as libraries and the 4 assets make 12 downloads. The asset index is
  // fetched too but does not count as one of them.
  ASSERT_EQ(events.downloads.size(), 12u);
  // The completed count rises by one per event, from 1 to 12, while the total is already final in
  // the first event.
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(events.downloads[i], (std::pair<int64_t, int64_t>(i + 1, 12)));
  }

  const std::string gameDir = (env::InstancesDir / "Velmor").string();
  EXPECT_EQ(env->GameDir, gameDir);
  EXPECT_EQ(env->JavaPath, java_.string());
  EXPECT_EQ(env->MainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(env->Classpath, expectedClasspath());
  for (const auto& entry : env->Classpath) EXPECT_TRUE(fs::exists(entry)) << entry;
  EXPECT_FALSE(fs::exists(env::LibrariesDir / "org/example/foreign/1.0/foreign-1.0.jar"));
  // Assets are filed by hash in a folder named after its first two characters: a hash that starts
  // with "ab" is found in objects/ab under its full name.
  for (const auto& hash : version_.assetHashes) {
    EXPECT_TRUE(fs::exists(env::AssetsDir / "objects" / hash.substr(0, 2) / hash));
  }

  // Compared whole, so the order counts as well. The loader's own argument ends the list, and
  // "ruled" is missing because it sits in an object with rules.
  EXPECT_EQ(env->GameArgs, (Strings{"--username",
                                    "Steve",
                                    "--accessToken",
                                    "offline-token",
                                    "--userType",
                                    "msa",
                                    "--gameDir",
                                    gameDir,
                                    "--assetsDir",
                                    env::AssetsDir.string(),
                                    "--assetIndex",
                                    "1.21.4-assets",
                                    "--version",
                                    "1.21.4",
                                    "--versionType",
                                    "release",
                                    "--width",
                                    "854",
                                    "--height",
                                    "480",
                                    "--quickPlayMultiplayer",
                                    "play.example:25565",
                                    "--uuid",
                                    "0f1e2d3c-aaaa-5bbb-8ccc-123456789abc",
                                    "--fabricFlag"}));
  Strings jvm;
  // macOS handles windows on the first thread of a process, so the JVM needs this flag there; on
  // other systems it must not appear.
  if (base::osName() == "darwin") jvm.push_back("-XstartOnFirstThread");
  // Config.JavaArgs is split at the space into two arguments, while the loader's argument keeps
  // its inner and trailing spaces because it is not split. No -Xms appears, as SetUp sets no
  // minimum.
  for (std::string a :
       {"-Xmx2048m", "-Da=1", "-Db=2", "-DFabricMcEmu= net.minecraft.client.main.Main "}) {
    jvm.push_back(a);
  }
  // From here on come the loader's placeholders after replacement, in the order of the profile.
  jvm.push_back("-Dlib=" + env::LibrariesDir.string());
  jvm.push_back("-Dv=1.21.4");
  jvm.push_back("-Dsep=:");
  // A placeholder without a value is passed on as it was written, not emptied and not refused.
  jvm.push_back("-Dother=${natives_directory}");
  EXPECT_EQ(env->JavaArgs, jvm);

  // The caller appends its own arguments, then the starter gets the whole command.
  env->JavaArgs.push_back("-Dvelmor.play=1");
  // The starter stores the command instead of running it, so the test can inspect what would have
  // been started.
  ProcessCommand started;
  ASSERT_TRUE(Launch(
                  [&](const ProcessCommand& command) {
                    started = command;
                    return base::Status();
                  },
                  *env)
                  .ok());
  EXPECT_EQ(started.Path, java_.string());
  EXPECT_EQ(started.Dir, gameDir);
  // By the usual convention the argument list starts with the program itself, so the Java path
  // appears here as well as in Path.
  Strings args{java_.string()};
  args.insert(args.end(), env->JavaArgs.begin(), env->JavaArgs.end());
  std::string cp;
  // Only the first entry goes without a separator in front: a, b and c become a:b:c.
  for (const auto& entry : expectedClasspath()) cp += (cp.empty() ? "" : ":") + entry;
  args.insert(args.end(), {"-cp", cp, env->MainClass});
  args.insert(args.end(), env->GameArgs.begin(), env->GameArgs.end());
  EXPECT_EQ(started.Args, args);
  // Counts from the end, which pins the main class directly before the game arguments however many
  // JVM arguments there are.
  EXPECT_EQ(started.Args[args.size() - env->GameArgs.size() - 1], env->MainClass);

  // An error from the starter comes back unchanged, without a prefix from Launch.
  auto refused =
      Launch([](const ProcessCommand&) { return base::Status(base::Error("boom")); }, *env);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "boom");
}

TEST_F(PrepareTest, SecondPrepareQueuesNothingAndRepairsWhatChanged) {
  Recorded first;
  ASSERT_TRUE(prepare(first).ok());
  // The baseline for the second run: whatever goes beyond this number was requested by a repeated
  // Prepare.
  int requests = services_.totalHits();

  Recorded second;
  auto env = prepare(second);
  ASSERT_TRUE(env.ok()) << env.error().message();
  // No "downloading" entry, because nothing was queued. The totals still match the first run, as
  // they count what the version needs and not what is missing.
  EXPECT_EQ(second.kinds, (Strings{"metadata", "libraries", "assets"}));
  EXPECT_EQ(second.totals, first.totals);
  EXPECT_EQ(env->Classpath, expectedClasspath());
  // Only the manifest is asked for again (it is refreshed on every use).
  EXPECT_EQ(services_.totalHits(), requests + 1);

  // A damaged library and a lost asset are fetched again; the library moves to the end of
  // the classpath with the missing ones.
  writeText(env::LibrariesDir / version_.libraryPaths[0], "damaged");
  fs::remove(env::AssetsDir / "objects" / version_.assetHashes[1].substr(0, 2) /
             version_.assetHashes[1]);
  Recorded third;
  env = prepare(third);
  ASSERT_TRUE(env.ok()) << env.error().message();
  // One library and one asset make a total of 2; the ten intact files are not counted again.
  EXPECT_EQ(third.downloads, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 2}}));
  Strings cp = expectedClasspath();
  std::string repaired = lib(version_.libraryPaths[0]);
  // Builds the expected order by moving the entry: a, b, c with a repaired becomes b, c, a.
  cp.erase(std::find(cp.begin(), cp.end(), repaired));
  cp.push_back(repaired);
  EXPECT_EQ(env->Classpath, cp);
  EXPECT_EQ(readText(repaired), "1.21.4 library 0");
}

// A FIFO where a library or an asset should be is never waited on: the check finds it
// missing at once, and the repair puts the file in its place.
TEST_F(PrepareTest, AFifoWhereAFileShouldBeIsReplaced) {
  Recorded first;
  ASSERT_TRUE(prepare(first).ok());
  const fs::path library = env::LibrariesDir / version_.libraryPaths[0];
  const std::string& hash = version_.assetHashes[1];
  const fs::path asset = env::AssetsDir / "objects" / hash.substr(0, 2) / hash;
  // Saved before the file is removed, to compare with the repaired copy at the end.
  const std::string assetContent = readText(asset);
  for (const fs::path& path : {library, asset}) {
    fs::remove(path);
    // Opening a FIFO for reading blocks until someone opens it for writing, and no one does here.
    // Code that opens the path without looking at its type would hang.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
  }

  Recorded second;
  // Runs on a second thread so that a hang shows up as a timeout here instead of stopping the
  // whole test program.
  auto running = std::async(std::launch::async, [&] { return prepare(second); });
  // The 20 seconds are an upper limit; the wait returns as soon as Prepare has ended.
  const bool ended = running.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the check waits on a FIFO";
  // A future from std::async waits for its thread when it is destroyed, so a blocked Prepare has
  // to be released even though the test has already failed.
  if (!ended) {
    // Writers that come and go let the waiting readers see empty streams.
    testing::FifoReleaser releaseLibrary(library);
    testing::FifoReleaser releaseAsset(asset);
    running.wait();
  }
  auto env = running.get();
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_EQ(second.downloads, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 2}}));
  // symlink_status looks at the entry itself, so neither a FIFO nor a link to a regular file would
  // pass.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(library)));
  EXPECT_EQ(readText(library), "1.21.4 library 0");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(asset)));
  EXPECT_EQ(readText(asset), assetContent);
}

TEST_F(PrepareTest, ExactlyOneEventPerDownloadedFile) {
  testing::GameVersionSpec spec = testing::GameVersionSpec::of("1.21.5");
  spec.libraries = 4;
  spec.assets = 5;  // + the game jar = 10 files
  publisher_.add(spec);
  options_.Instance.GameVersion = "1.21.5";
  // An empty loader means the plain game. The loader version from SetUp stays set and must have no
  // effect.
  options_.Instance.Loader = "";
  Recorded events;
  auto env = prepare(events);
  ASSERT_TRUE(env.ok()) << env.error().message();
  ASSERT_EQ(events.downloads.size(), 10u);
  EXPECT_EQ(events.downloads.back(), (std::pair<int64_t, int64_t>(10, 10)));
  // The plain game: no loader arguments, and the game's own lists are never used.
  Strings jvm;
  if (base::osName() == "darwin") jvm.push_back("-XstartOnFirstThread");
  // The -D arguments of the Fabric profile are gone, and what remains comes from the
  // configuration.
  jvm.insert(jvm.end(), {"-Xmx2048m", "-Da=1", "-Db=2"});
  EXPECT_EQ(env->JavaArgs, jvm);
  EXPECT_EQ(env->MainClass, "net.minecraft.client.main.Main");
}

TEST_F(PrepareTest, ArgumentChoices) {
  // One change to the options or to options.txt, with the arguments it must bring in and those it
  // must keep out. They are compared as whole arguments, so "--width" does not match a longer one.
  struct Case {
    std::string name;
    std::function<void(LaunchOptions&)> change;
    std::string optionsTxt;  // "" = no options.txt
    Strings mustHave;
    Strings mustNotHave;
  };
  // The game's own options.txt decides about the window size: with fullscreen on, width and height
  // are left out even though the configuration sets them.
  const std::vector<Case> cases = {
      {"fullscreen",
       [](LaunchOptions&) {},
       "version:1\nfullscreen:true\n",
       {},
       {"--width", "--height"}},
      {"windowed", [](LaunchOptions&) {}, "fullscreen:false\n", {"--width", "--height"}, {}},
      {"memory zero",
       [](LaunchOptions& o) { o.Config.MaxMemory = 0; },
       "",
       {},
       {"-Xmx2048m", "-Xms0m", "-Xmx0m"}},
      {"memory both",
       [](LaunchOptions& o) {
         // Each limit has its own flag, -Xms for the minimum and -Xmx for the maximum. As the case
         // above shows, a zero leaves the flag out instead of giving -Xms0m or -Xmx0m.
         o.Config.MinMemory = 512;
         o.Config.MaxMemory = 2048;
       },
       "",
       {"-Xms512m", "-Xmx2048m"},
       {}},
      {"single player only",
       [](LaunchOptions& o) {
         // SetUp sets a multiplayer address, which has to be cleared here because it wins over the
         // single player world, as the next case shows.
         o.QuickPlayMultiplayer = "";
         o.QuickPlaySingleplayer = "World";
       },
       "",
       {"--quickPlaySingleplayer"},
       {"--quickPlayMultiplayer"}},
      {"both quick plays",
       [](LaunchOptions& o) { o.QuickPlaySingleplayer = "World"; },
       "",
       {"--quickPlayMultiplayer"},
       {"--quickPlaySingleplayer", "World"}},
      {"no uuid, flags",
       [](LaunchOptions& o) {
         // An empty UUID drops the option altogether, so that no "--uuid" is left without a value
         // behind it.
         o.PlayerSession.UUID = "";
         o.Demo = o.DisableChat = o.DisableMultiplayer = true;
       },
       "",
       {"--demo", "--disableChat", "--disableMultiplayer"},
       {"--uuid"}},
  };
  // Every case starts from this copy, so the changes of one case do not reach the next.
  LaunchOptions original = options_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_ = original;
    c.change(options_);
    // The file lies on disk and is not covered by restoring options_. Removing a file that does
    // not exist is no error, so the first case needs no special treatment.
    fs::remove(env::InstancesDir / "Velmor" / "options.txt");
    if (!c.optionsTxt.empty())
      writeText(env::InstancesDir / "Velmor" / "options.txt", c.optionsTxt);
    Recorded events;
    auto env = prepare(events);
    ASSERT_TRUE(env.ok()) << env.error().message();
    // Game and JVM arguments go into one list, so a case can name either kind.
    Strings all = env->GameArgs;
    all.insert(all.end(), env->JavaArgs.begin(), env->JavaArgs.end());
    for (const auto& a : c.mustHave)
      EXPECT_NE(std::find(all.begin(), all.end(), a), all.end()) << a;
    for (const auto& a : c.mustNotHave)
      EXPECT_EQ(std::find(all.begin(), all.end(), a), all.end()) << a;
    if (c.name == "no uuid, flags") {
      auto demo = std::find(env->GameArgs.begin(), env->GameArgs.end(), "--demo");
      // Makes sure three arguments are left from "--demo" on before a range of that length is
      // built.
      ASSERT_LE(demo + 3, env->GameArgs.end());
      EXPECT_EQ(Strings(demo, demo + 3),
                (Strings{"--demo", "--disableChat", "--disableMultiplayer"}));
    }
  }
}

TEST_F(PrepareTest, CustomJarReplacesTheGameJar) {
  // No file is written at this path. Prepare takes it as configured and does not ask for it to
  // exist.
  options_.Config.CustomJar = (root_ / "custom.jar").string();
  Recorded events;
  auto env = prepare(events);
  ASSERT_TRUE(env.ok()) << env.error().message();
  // The game jar is no longer resolved, so 8 becomes 7, and 7 with the 4 assets gives 11
  // downloads.
  EXPECT_EQ(events.totals[0], 7);
  EXPECT_EQ(events.downloads.size(), 11u);
  EXPECT_FALSE(fs::exists(env::LibrariesDir / version_.clientPath));
  Strings cp = expectedClasspath();
  // The game jar is the last entry of the expected list, so replacing the back puts the custom jar
  // in the same position.
  cp.back() = options_.Config.CustomJar;
  EXPECT_EQ(env->Classpath, cp);
}

TEST_F(PrepareTest, SkippedDownloadsAreNotQueued) {
  options_.SkipAssets = true;
  Recorded assetsSkipped;
  ASSERT_TRUE(prepare(assetsSkipped).ok());
  // The totals tell what was resolved, not what will be fetched: 4 assets are still reported
  // although just the 8 library files are downloaded.
  EXPECT_EQ(assetsSkipped.totals, (std::vector<int64_t>{8, 4}));
  EXPECT_EQ(assetsSkipped.downloads.size(), 8u);
  EXPECT_FALSE(fs::exists(env::AssetsDir / "objects"));

  // Makes every library missing again, so the second run shows that they are neither fetched nor
  // reported as an error.
  fs::remove_all(env::LibrariesDir);
  options_.SkipAssets = false;
  options_.SkipLibraries = true;
  Recorded librariesSkipped;
  auto env = prepare(librariesSkipped);
  ASSERT_TRUE(env.ok()) << env.error().message();
  // These are the 4 assets, which the first run had left out and which are therefore still
  // missing.
  EXPECT_EQ(librariesSkipped.downloads.size(), 4u);
  EXPECT_FALSE(fs::exists(env::LibrariesDir));
  // The missing libraries are still on the classpath, after the present ones.
  EXPECT_EQ(env->Classpath, expectedClasspath());
}

TEST_F(PrepareTest, ConfiguredJavaPathIsNeverCheckedAgainstTheRuntimeLists) {
  // Neither the folder nor the file exists. Prepare succeeds all the same, because the check for
  // the file belongs to Launch.
  options_.Config.Java = (root_ / "no" / "java").string();
  Recorded events;
  auto env = prepare(events);
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_EQ(services_.hits("/piston-meta/v1/products/java-runtime/"
                           "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json"),
            0);
  // Shows that Launch looks for the executable before it calls the starter, and not the other way
  // round.
  bool called = false;
  auto launched = Launch(
      [&](const ProcessCommand&) {
        called = true;
        return base::Status();
      },
      *env);
  ASSERT_FALSE(launched.ok());
  EXPECT_EQ(launched.error().message(), "Java executable does not exist");
  EXPECT_FALSE(called);
}

TEST_F(PrepareTest, RuntimeFromThePublisherWhenNoJavaIsConfigured) {
  // Computed for the machine that runs the test, so that the published runtime is the one Prepare
  // looks for there.
  std::string platform = meta::JavaPlatformKey(base::osName(), base::archName());
  publisher_.addJavaRuntime(platform, "java-runtime-delta",
                            {{"bin/java", "#!/bin/sh\nexit 0\n"}, {"lib/modules", "modules"}},
                            {{"lib/modules-link", "modules"}});
  // With no path configured and options_.Java not set either, the runtime has to come from the
  // publisher.
  options_.Config.Java = "";
  Recorded events;
  auto env = prepare(events);
  ASSERT_TRUE(env.ok()) << env.error().message();
  const fs::path runtime = env::JavaDir / "java-runtime-delta";
  EXPECT_EQ(env->JavaPath, (runtime / "bin" / "java").string());
  EXPECT_EQ(events.downloads.size(), 14u);  // 12 game files + 2 runtime files
  // Java has to be executable to be launched, which a downloaded file is not by itself; the mode
  // must come from the installation.
  struct stat info {};
  ASSERT_EQ(::stat(env->JavaPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // The first check sees the link itself with its relative target, the second follows it to the
  // content. A copy of the file would pass the second but not the first.
  EXPECT_EQ(fs::read_symlink(runtime / "lib" / "modules-link"), "modules");
  EXPECT_EQ(readText(runtime / "lib" / "modules-link"), "modules");
  EXPECT_TRUE(Launch([](const ProcessCommand&) { return base::Status(); }, *env).ok());

  // Everything present: the second run fetches nothing and keeps the link.
  Recorded again;
  ASSERT_TRUE(prepare(again).ok());
  EXPECT_TRUE(again.downloads.empty());
}

// A Java checked beside the preparation is waited for only where its path is needed: after
// every file is in place, never through the publisher's runtime lists.
TEST_F(PrepareTest, JavaCheckedBesideIsAskedForOnlyAtTheEnd) {
  options_.Config.Java = "";
  Recorded events;
  // Copied inside the callback, since events.kinds goes on changing; the copy shows how far
  // Prepare had come when it asked.
  std::vector<std::string> kindsWhenAsked;
  int asked = 0;
  options_.Java = [&]() -> base::Result<std::string> {
    ++asked;
    kindsWhenAsked = events.kinds;
    // No file exists at this path, and Prepare hands it on as given, just as it does with a
    // configured one.
    return (root_ / "checked" / "java").string();
  };
  auto env = prepare(events);
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_EQ(env->JavaPath, (root_ / "checked" / "java").string());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(kindsWhenAsked,
            (std::vector<std::string>{"metadata", "libraries", "assets", "downloading"}));
  EXPECT_EQ(services_.hits("/piston-meta/v1/products/java-runtime/"
                           "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json"),
            0);

  // The files are in place from the first run, so the error of the callback is what decides the
  // result. It comes back behind the prefix "check Java: ".
  options_.Java = []() -> base::Result<std::string> { return base::Error("no Java here"); };
  Recorded failed;
  auto failure = prepare(failed);
  ASSERT_FALSE(failure.ok());
  EXPECT_EQ(failure.error().message(), "check Java: no Java here");
}

TEST_F(PrepareTest, RuntimeLinksNeverPlaceAFileOutsideTheRuntime) {
  std::string platform = meta::JavaPlatformKey(base::osName(), base::archName());
  // "a/b" is the runtime's own folder; "a/b/c" would then be its parent.
  publisher_.addJavaRuntime(platform, "java-runtime-delta",
                            {{"bin/java", "#!/bin/sh\nexit 0\n"}, {"a/b/c/escape", "escaped"}},
                            {{"a/b", ".."}, {"a/b/c", ".."}});
  options_.Config.Java = "";
  Recorded events;
  auto env = prepare(events);
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().message(),
            "download files: runtime link \"a/b/c\" points outside the runtime");
  // The link is refused before the downloads start, so the file behind it is not even requested.
  EXPECT_EQ(services_.hits("/java/java-runtime-delta/a/b/c/escape"), 0);
  EXPECT_TRUE(events.downloads.empty());
  std::vector<std::string> inJavaDir;
  // A file that got out through the links would lie beside the runtime folder, so the whole
  // directory is listed and not just one expected name.
  for (const auto& entry : fs::directory_iterator(env::JavaDir)) {
    inJavaDir.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(inJavaDir, Strings{"java-runtime-delta"});
  // Not even "a/b" has been made, although it stays inside the runtime, so the links are judged
  // before one is created. symlink_status would report the link itself, whatever it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(env::JavaDir / "java-runtime-delta" / "a" / "b")));
}

TEST_F(PrepareTest, Failures) {
  struct Case {
    std::string name;
    // Takes no argument, unlike the cases of ArgumentChoices, because some changes concern the
    // services or the disk and not the options.
    std::function<void()> change;
    std::string prefix;
  };
  // This library is not on disk when its case runs, because the cases before it fail ahead of the
  // downloads. A cached copy would hide the missing one on the server.
  const std::string libraryPath = "/libraries/" + version_.libraryPaths[1];
  const std::string indexPath = "/piston-meta/indexes/1.21.4-assets.json";
  const std::vector<Case> cases = {
      {"unknown version", [&] { options_.Instance.GameVersion = "0.0.1"; },
       "retrieve metadata: retrieve version metadata: invalid version"},
      {"unknown loader version", [&] { options_.Instance.LoaderVersion = "9.9.9"; },
       "retrieve metadata: retrieve Fabric/Quilt metadata: invalid or unsuitable game/Fabric "
       "version"},
      {"no runtime list", [&] { options_.Config.Java = ""; },
       "fetch Java manifest: retrieve java manifest list: data not cached and request failed: "},
      // The last two break the services for good.
      {"missing library", [&] { services_.remove(libraryPath); },
       "download files: GET " + services_.url(libraryPath) + " (404)"},
      {"missing asset index",
       [&] {
         // Both copies have to go: an earlier case may have stored the index on disk, and then it
         // would be read from there without a request.
         services_.remove(indexPath);
         fs::remove(env::AssetsDir / "indexes" / "1.21.4-assets.json");
       },
       "retrieve asset index: data not cached and request failed: "},
  };
  // Restores the options between cases but not the services, which is why the order of the cases
  // matters.
  LaunchOptions original = options_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_ = original;
    c.change();
    Recorded events;
    auto env = prepare(events);
    ASSERT_FALSE(env.ok());
    // Compares the beginning only, since some messages go on with the details of the failed
    // request.
    EXPECT_EQ(env.error().message().rfind(c.prefix, 0), 0u) << env.error().message();
  }
}

// Sets up a Forge instance, whose installer brings two processors that Prepare has to run with
// Java after the downloads.
class ForgePrepareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env::SetDirs(root_ / "data").ok());
    publisher_.add(testing::GameVersionSpec::of("1.20.1"));
    testing::ForgeInstallerSpec spec =
        testing::defaultForgeInstaller(services_, "/forge-maven", "1.20.1", "1.20.1-47.3.0");
    testing::publishForgeInstaller(
        services_,
        "/forge-maven/net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-installer.jar",
        spec);
    options_.Instance = {"Forge", "1.20.1", "forge", "1.20.1-47.3.0", {}};
    options_.PlayerSession = {"", "Steve", "t"};
    // Just a path at this point. Each test writes its own script there before calling Prepare,
    // because the processors start it.
    options_.Config.Java = (root_ / "java").string();
    fs::create_directories(env::InstancesDir / "Forge");
  }

  TempDir root_;
  testing::InstallerServices services_;
  testing::FakePublisher publisher_{services_};
  LaunchOptions options_;
};

TEST_F(ForgePrepareTest, FailingProcessorStopsTheLaunch) {
  // Every start appends one line with its arguments to the file "runs", so the number of lines is
  // the number of processors started.
  writeScript(root_ / "java", "echo \"ran $*\" >> \"" + (root_ / "runs").string() +
                                  "\"\necho processor failed >&2\nexit 1\n");
  Recorded events;
  auto env = Prepare(services_.deployment(), events.callback(), options_);
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().message(), "run post processors: exit status 1");
  // The event is sent before the processors have finished, so it is seen even when one of them
  // fails.
  EXPECT_EQ(events.kinds.back(), "post-processing");
  // The first processor failed, so the second never ran.
  std::string runs = readText(root_ / "runs");
  EXPECT_EQ(std::count(runs.begin(), runs.end(), '\n'), 1) << runs;
  EXPECT_NE(runs.find("net.minecraftforge.installertools.ConsoleTool"), std::string::npos);
}

TEST_F(ForgePrepareTest, ProcessorsRunWithTheJavaCheckedBeside) {
  // Writes one line per start and ends with status 0, so two processors leave exactly two lines.
  writeScript(root_ / "java", "echo ran >> \"" + (root_ / "runs").string() + "\"\n");
  options_.Config.Java = "";
  // Unlike a launch without processors, this one needs the path while Prepare is still working, as
  // the scripts are started with it.
  options_.Java = [this]() -> base::Result<std::string> { return (root_ / "java").string(); };
  Recorded events;
  auto env = Prepare(services_.deployment(), events.callback(), options_);
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_EQ(env->JavaPath, (root_ / "java").string());
  EXPECT_EQ(readText(root_ / "runs"), "ran\nran\n");
}

TEST_F(ForgePrepareTest, ProcessorsRunOnceInTheGameDirectory) {
  // Stands in for java: records where it ran and writes the file named after "--out".
  writeScript(root_ / "java", "pwd >> \"" + (root_ / "runs").string() +
                                  "\"\n"
                                  "while [ $# -gt 0 ]; do\n"
                                  "  if [ \"$1\" = --out ]; then mkdir -p \"$(dirname \"$2\")\"; "
                                  "echo patched > \"$2\"; fi\n"
                                  "  shift\n"
                                  "done\n");
  Recorded events;
  auto env = Prepare(services_.deployment(), events.callback(), options_);
  ASSERT_TRUE(env.ok()) << env.error().message();
  EXPECT_EQ(events.kinds,
            (Strings{"metadata", "libraries", "assets", "downloading", "post-processing"}));
  std::string gameDir = (env::InstancesDir / "Forge").string();
  // Two lines, one for each processor, and both name the game folder and not the directory the
  // test was started in.
  EXPECT_EQ(readText(root_ / "runs"), gameDir + "\n" + gameDir + "\n");
  const std::string patched =
      (env::LibrariesDir / "net/minecraftforge/forge/1.20.1-47.3.0/forge-1.20.1-47.3.0-client.jar")
          .string();
  EXPECT_EQ(readText(patched), "patched\n");

  // Installer-only libraries stay off the classpath; the official and patched jars are on it.
  const Strings& cp = env->Classpath;
  // Looks for a part of the path, because the entries are full paths below a temporary root.
  auto has = [&](const std::string& part) {
    return std::any_of(cp.begin(), cp.end(),
                       [&](const std::string& e) { return e.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(has("forge-1.20.1-47.3.0-client.jar"));
  EXPECT_TRUE(has("client-1.20.1-official.jar"));
  EXPECT_TRUE(has("fmlloader-1.20.1-47.3.0.jar"));
  EXPECT_FALSE(has("installertools"));
  EXPECT_FALSE(has("binarypatcher"));
  EXPECT_EQ(env->MainClass, "cpw.mods.bootstraplauncher.BootstrapLauncher");
  EXPECT_NE(std::find(env->JavaArgs.begin(), env->JavaArgs.end(),
                      "-DlibraryDirectory=" + env::LibrariesDir.string()),
            env->JavaArgs.end());

  Recorded again;
  ASSERT_TRUE(Prepare(services_.deployment(), again.callback(), options_).ok());
  // With the output of the processors in place, the second run has neither a download nor a
  // post-processing phase.
  EXPECT_EQ(again.kinds, (Strings{"metadata", "libraries", "assets"}));
  // Still the two lines of the first run; a third would mean that a processor had been started
  // again.
  EXPECT_EQ(readText(root_ / "runs"), gameDir + "\n" + gameDir + "\n");
}

}  // namespace
}  // namespace velmor::launcher
