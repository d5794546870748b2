/*
 * Drives UserMods through its public calls and checks the answers, the files left on disk and the
 * exact text of "mod_config.json". Each test builds its own fixture over a temporary folder, so
 * tests share no state and can run in any order. Two sources feed a listing: the jars in
 * "user_mods" decide what is listed, and the config decides only whether a listed jar is enabled.
 * Installing, toggling and removing change those two, and a sync then carries the result into the
 * game's "mods" folder. Several cases put a link, pipe, folder or unreadable file where a plain
 * jar is expected.
 */
#include "backend/mods/user_mods.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "internal/env/env.h"
#include "tests/support/fifo_releaser.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::readText;
using testing::writeText;

struct UserModsFixture {
  // Members are built in declaration order, so the folder and the shell must stand above "mods",
  // whose initializer uses both. Destruction runs the other way, so the folder outlives the object
  // working in it.
  testing::TempDir dir;
  testing::FakeShellPort shell;
  UserMods mods{env::foldersUnder(dir.path()), shell};
  // These three paths have to match the layout that foldersUnder gives UserMods. If they drift
  // apart, the tests prepare files that the calls do not look at.
  fs::path userDir() const { return dir / "user_mods"; }
  fs::path gameMods() const { return dir / "instances" / "Velmor" / "mods"; }
  fs::path configFile() const { return dir / "mod_config.json"; }
};

// Answers are compared as whole objects, so a failure that carries an extra key beside these two
// also fails the test.
Json failure(const char* message) {
  return Json{{"success", false}, {"message", message}};
}

// A result without what the jars declare and what is wrong with them (tested on their own
// with real jars): the keys these tests are about.
Json core(Json result) {
  // The answer is taken by value, so this trims a copy. Erasing a key that is absent changes
  // nothing, which lets one helper serve listings and install answers alike.
  result.erase("problems");
  for (const char* list : {"userMods", "serverMods"}) {
    // The contains check has to come first: indexing a missing key would insert a null under it
    // and spoil the later comparison. Failure answers carry neither list and pass through.
    if (!result.contains(list) || !result[list].is_array()) continue;
    for (Json& entry : result[list]) {
      for (const char* key : {"modId", "name", "version", "problems"}) entry.erase(key);
    }
  }
  return result;
}

// Names are matched with case, so the disabled "A.jar" entry leaves "a.jar" at its default,
// enabled. "b.jar" has two entries and the first, disabled, wins. Sizes come from the files:
// "bbbb" gives 4 although its entry says 0. Order is by byte, so "C.jar" (0x43) precedes "a.jar"
// (0x61). The folder, the text file, the ".JAR" file and the entry without a file are left out.
TEST(UserMods, ListingStartsFromTheFolderAndTakesStatesFromTheFirstEntry) {
  UserModsFixture f;
  writeText(f.userDir() / "b.jar", "bbbb");
  writeText(f.userDir() / "a.jar", "a");
  writeText(f.userDir() / "C.jar", "cc");
  writeText(f.userDir() / "upper.JAR", "x");
  writeText(f.userDir() / "notes.txt", "x");
  fs::create_directories(f.userDir() / "folder.jar");
  writeText(f.configFile(), R"({"userMods":[{"fileName":"b.jar","enabled":false,"size":0},)"
                            R"({"fileName":"b.jar","enabled":true,"size":0},)"
                            R"({"fileName":"A.jar","enabled":false,"size":0},)"
                            R"({"fileName":"gone.jar","enabled":false,"size":7}]})");
  Json result = core(f.mods.GetUserMods());
  EXPECT_EQ(result, (Json{{"success", true},
                          {"userMods",
                           {{{"fileName", "C.jar"}, {"enabled", true}, {"size", 2}},
                            {{"fileName", "a.jar"}, {"enabled", true}, {"size", 1}},
                            {{"fileName", "b.jar"}, {"enabled", false}, {"size", 4}}}}}));
}

TEST(UserMods, BrokenConfigCountsAsEmptyAndEmptyFolderListsNothing) {
  UserModsFixture f;
  // Nothing exists yet at this point; the listing itself creates the folder, which the next check
  // confirms.
  EXPECT_EQ(f.mods.GetUserMods(), (Json{{"success", true}, {"userMods", Json::array()}}));
  EXPECT_TRUE(fs::is_directory(f.userDir()));
  writeText(f.userDir() / "a.jar", "a");
  // One config is cut off, one has text where a boolean belongs, and one has null for the list.
  // None of them makes the listing fail; the jar falls back to enabled, as if it had no entry.
  for (const char* config :
       {"{", R"({"userMods":[{"fileName":"a.jar","enabled":"no"}]})", R"({"userMods":null})"}) {
    writeText(f.configFile(), config);
    Json mods = f.mods.GetUserMods()["userMods"];
    ASSERT_EQ(mods.size(), 1u) << config;
    EXPECT_EQ(mods[0]["enabled"], true) << config;
  }
}

TEST(UserMods, GetUserModsReportsAFolderThatCannotBeMade) {
  UserModsFixture f;
  // A regular file already holds the folder's name, so creating the directory fails whatever
  // rights the test runs with.
  writeText(f.userDir(), "a file where the folder belongs");
  EXPECT_EQ(f.mods.GetUserMods(), failure("Failed to create user mods directory"));
}

TEST(UserMods, ToggleAddsOrChangesTheFirstEntryOnly) {
  UserModsFixture f;
  EXPECT_EQ(f.mods.ToggleUserMod("ghost.jar", false),
            (Json{{"success", true}, {"message", "Mod toggled successfully"}}));
  // The stored text is compared byte for byte: no spaces, and the keys in the order fileName,
  // enabled, size. An entry added by a toggle gets size 0, and the mod file need not exist.
  EXPECT_EQ(readText(f.configFile()),
            R"({"userMods":[{"fileName":"ghost.jar","enabled":false,"size":0}]})");
  // No file, no listing.
  EXPECT_EQ(f.mods.GetUserMods()["userMods"], Json::array());

  writeText(f.configFile(), R"({"userMods":[{"fileName":"x.jar","enabled":true,"size":5},)"
                            R"({"fileName":"x.jar","enabled":true,"size":6}]})");
  // With a duplicated name only the first entry changes. That is also the one a listing obeys, so
  // the switch takes effect while the second entry keeps its state and size.
  ASSERT_EQ(f.mods.ToggleUserMod("x.jar", false)["success"], true);
  EXPECT_EQ(readText(f.configFile()),
            R"({"userMods":[{"fileName":"x.jar","enabled":false,"size":5},)"
            R"({"fileName":"x.jar","enabled":true,"size":6}]})");
}

// Switches changed at once from many threads are all kept: each change reads and writes
// "mod_config.json" under the file's one lock.
TEST(UserMods, SwitchesChangedAtOnceAreAllKept) {
  UserModsFixture f;
  // Five rounds of eight threads add 40 different names. If two threads read the same old config,
  // the later write would drop the earlier entry and the final count would fall below 40.
  constexpr int kThreads = 8;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&f, round, i] {
        EXPECT_EQ(f.mods.ToggleUserMod(fmt::format("m-{}-{}.jar", round, i), true)["success"],
                  true);
      });
    }
    // Joining is required before the vector goes away: destroying a joinable std::thread ends the
    // program, and the lambdas still refer to the fixture.
    for (auto& t : threads) t.join();
  }
  auto config = f.mods.loadModConfig();
  ASSERT_TRUE(config.ok()) << config.error().message();
  EXPECT_EQ(config->size(), 5u * kThreads);
}

TEST(UserMods, ToggleReportsAConfigThatCannotBeWritten) {
  UserModsFixture f;
  // A directory at the config's path blocks writing even for root, which a read-only permission
  // bit would not.
  fs::create_directories(f.configFile());
  EXPECT_EQ(f.mods.ToggleUserMod("a.jar", true), failure("Failed to save mod config"));
}

TEST(UserMods, RemoveRefusesEveryPathOutsideTheFolder) {
  UserModsFixture f;
  writeText(f.dir / "settings.json", "{}");
  // "user_mods2" begins with the same text as "user_mods", so a check that compares bare string
  // prefixes without a separator would let this path through.
  writeText(f.dir / "user_mods2" / "x.jar", "x");
  writeText(f.userDir() / "keep.jar", "k");
  // Some of these names lead outside the folder; "", "." and "/" come down to the folder itself,
  // which must not be removed either. The last one has a zero byte inside, so its length of 4 is
  // given explicitly; built from the literal alone the string would stop after "..".
  const std::string cases[] = {
      "../settings.json",  "../user_mods2/x.jar",  "", ".", "/", "sub/../..",
      "/../settings.json", std::string("..\0x", 4)};
  for (const auto& name : cases) {
    EXPECT_EQ(f.mods.RemoveUserMod(name), failure("Invalid file path")) << name;
  }
  // The messages alone do not prove that nothing was touched, so each possible victim is looked up
  // afterwards.
  EXPECT_TRUE(fs::exists(f.dir / "settings.json"));
  EXPECT_TRUE(fs::exists(f.dir / "user_mods2" / "x.jar"));
  EXPECT_TRUE(fs::exists(f.userDir() / "keep.jar"));
  EXPECT_TRUE(fs::is_directory(f.userDir()));
}

TEST(UserMods, RemoveDeletesTheFileAndItsFirstEntry) {
  UserModsFixture f;
  writeText(f.userDir() / "a.jar", "a");
  writeText(f.configFile(), R"({"userMods":[{"fileName":"a.jar","enabled":false,"size":1},)"
                            R"({"fileName":"b.jar","enabled":false,"size":1},)"
                            R"({"fileName":"a.jar","enabled":true,"size":1}]})");
  // "missing.jar" has neither file nor entry, while "b.jar" has an entry but no file. Both fail
  // alike, because success depends on deleting the file and the config is changed only after that.
  EXPECT_EQ(f.mods.RemoveUserMod("missing.jar"), failure("Failed to remove mod file"));
  EXPECT_EQ(f.mods.RemoveUserMod("b.jar"), failure("Failed to remove mod file"));
  // A failed removal keeps the config as it was.
  EXPECT_NE(readText(f.configFile()).find("b.jar"), std::string::npos);

  EXPECT_EQ(f.mods.RemoveUserMod("a.jar"),
            (Json{{"success", true}, {"message", "Mod removed successfully"}}));
  EXPECT_FALSE(fs::exists(f.userDir() / "a.jar"));
  // Only the first "a.jar" entry is dropped. The later duplicate stays and becomes the first, so
  // it would decide the state if a file of that name came back.
  EXPECT_EQ(readText(f.configFile()),
            R"({"userMods":[{"fileName":"b.jar","enabled":false,"size":1},)"
            R"({"fileName":"a.jar","enabled":true,"size":1}]})");
}

// Cleaning works on the text, not on the disk: "sub/../x.jar" is accepted though no "sub" folder
// exists, where the file system itself would fail to resolve it.
TEST(UserMods, RemoveJoinsAndCleansTheNameAsText) {
  UserModsFixture f;
  writeText(f.dir / "settings.json", "{}");
  // Each spelling names "x.jar" in the folder; its entry goes with the file.
  for (const std::string name : {"/x.jar", "x.jar/", "./x.jar", "sub/../x.jar", "//x.jar//"}) {
    writeText(f.userDir() / "x.jar", "x");
    // The entry is put back in every round, so an empty list afterwards shows that the cleaned
    // name, not the raw spelling, was used to find it.
    ASSERT_EQ(f.mods.ToggleUserMod("x.jar", false)["success"], true);
    EXPECT_EQ(f.mods.RemoveUserMod(name),
              (Json{{"success", true}, {"message", "Mod removed successfully"}}))
        << name;
    EXPECT_FALSE(fs::exists(f.userDir() / "x.jar")) << name;
    EXPECT_EQ(readText(f.configFile()), R"({"userMods":[]})") << name;
  }
  // An absolute path names a file below the folder, so the one outside stays.
  EXPECT_EQ(f.mods.RemoveUserMod((f.dir / "settings.json").string()),
            failure("Failed to remove mod file"));
  EXPECT_EQ(readText(f.dir / "settings.json"), "{}");
}

TEST(UserMods, RemoveNeverDeletesThroughALink) {
  UserModsFixture f;
  writeText(f.dir / "elsewhere" / "inner.jar", "not ours");
  writeText(f.dir / "elsewhere" / "target.jar", "not ours either");
  fs::create_directories(f.userDir());
  fs::create_directory_symlink(f.dir / "elsewhere", f.userDir() / "linkdir");
  fs::create_symlink(f.dir / "elsewhere" / "target.jar", f.userDir() / "link.jar");

  // As text this path stays below the folder, so the check for outside paths accepts it. The
  // refusal has to come from not following the linked directory, hence the different message.
  EXPECT_EQ(f.mods.RemoveUserMod("linkdir/inner.jar"), failure("Failed to remove mod file"));
  EXPECT_EQ(readText(f.dir / "elsewhere" / "inner.jar"), "not ours");
  // A mod that is itself a link: the link goes, what it points at stays.
  EXPECT_EQ(f.mods.RemoveUserMod("link.jar")["success"], true);
  // symlink_status examines the link itself. A plain exists follows it and would report false for
  // a leftover link whose target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.userDir() / "link.jar")));
  EXPECT_EQ(readText(f.dir / "elsewhere" / "target.jar"), "not ours either");
}

TEST(UserMods, FailedReinstallKeepsTheInstalledFile) {
  UserModsFixture f;
  writeText(f.userDir() / "mod.jar", "version 1");
  // A regular file whose reading fails at the first byte.
  fs::create_directories(f.dir / "drop");
  // Opening this file works and it counts as regular, but address 0 is not mapped, so the first
  // read fails. This reaches the copy step after the earlier checks have passed. It relies on
  // Linux.
  fs::create_symlink("/proc/self/mem", f.dir / "drop" / "mod.jar");
  EXPECT_EQ(f.mods.InstallModFromPath((f.dir / "drop" / "mod.jar").string()),
            failure("Dosya kopyalanamadı"));
  f.shell.answerDialog((f.dir / "drop" / "mod.jar").string());
  // Both ways of installing are tried with the same unreadable source. Their messages differ in
  // wording and language, so each is matched on its own.
  EXPECT_EQ(f.mods.OpenModFilePicker(), failure("Failed to copy file"));
  EXPECT_EQ(readText(f.userDir() / "mod.jar"), "version 1");
  // Exactly one directory entry means that the failed copies left no partial or temporary file
  // beside the installed jar.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.userDir()), fs::directory_iterator()), 1);
}

TEST(UserMods, InstallOverALinkReplacesTheLinkNotItsTarget) {
  UserModsFixture f;
  writeText(f.dir / "elsewhere" / "target.jar", "not ours");
  writeText(f.dir / "drop" / "over.jar", "new mod");
  fs::create_directories(f.userDir());
  // Opening this name for writing would follow the link and overwrite the target. The install
  // therefore has to put a new file in place of the link.
  fs::create_symlink(f.dir / "elsewhere" / "target.jar", f.userDir() / "over.jar");
  EXPECT_EQ(f.mods.InstallModFromPath((f.dir / "drop" / "over.jar").string())["success"], true);
  EXPECT_EQ(readText(f.dir / "elsewhere" / "target.jar"), "not ours");
  EXPECT_FALSE(fs::is_symlink(f.userDir() / "over.jar"));
  EXPECT_EQ(readText(f.userDir() / "over.jar"), "new mod");
}

TEST(UserMods, SyncSkipsWhatIsNotARegularFile) {
  UserModsFixture f;
  writeText(f.userDir() / "on.jar", "on");
  fs::create_directories(f.gameMods());
  // Opening a pipe for reading waits until a writer appears, so a sync that opened it before
  // checking its type would hang instead of failing.
  ASSERT_EQ(::mkfifo((f.userDir() / "pipe.jar").c_str(), 0600), 0);
  testing::FifoReleaser releaser(f.userDir() / "pipe.jar");
  ASSERT_TRUE(f.mods.syncUserMods().ok());
  // "on.jar" has no config entry and is still copied, since a jar without an entry counts as
  // enabled.
  EXPECT_EQ(readText(f.gameMods() / "on.jar"), "on");
  EXPECT_FALSE(fs::exists(f.gameMods() / "pipe.jar"));
}

TEST(UserMods, InstallFromPathChecksAndCopies) {
  UserModsFixture f;
  writeText(f.dir / "drop" / "Fancy.jar", "new content");
  writeText(f.dir / "drop" / "Other.JAR", "upper");
  writeText(f.dir / "drop" / "readme.txt", "x");

  EXPECT_EQ(f.mods.InstallModFromPath(""), failure("No file path provided"));
  EXPECT_EQ(f.mods.InstallModFromPath((f.dir / "drop" / "readme.txt").string()),
            failure("Sadece .jar dosyaları yüklenebilir"));
  Json missing = f.mods.InstallModFromPath((f.dir / "drop" / "nope.jar").string());
  EXPECT_EQ(missing["success"], false);
  // rfind with position 0 can match only at the start, so this tests for a prefix. The rest of the
  // message is left open and is printed if the check fails.
  EXPECT_EQ(missing["message"].get<std::string>().rfind("Dosya açılamadı: ", 0), 0u)
      << missing.dump();
  EXPECT_FALSE(fs::exists(f.userDir() / "nope.jar"));

  // An earlier file and a disabled entry of that name: replaced and enabled.
  writeText(f.userDir() / "Fancy.jar", "old");
  ASSERT_EQ(f.mods.ToggleUserMod("Fancy.jar", false)["success"], true);
  EXPECT_EQ(core(f.mods.InstallModFromPath((f.dir / "drop" / "Fancy.jar").string())),
            (Json{{"success", true},
                  {"message", "Mod başarıyla eklendi"},
                  {"fileName", "Fancy.jar"},
                  {"kind", "mod"}}));
  EXPECT_EQ(readText(f.userDir() / "Fancy.jar"), "new content");
  // Size 11 is the length of "new content", so the listing reflects the replaced file and not the
  // three bytes of "old".
  EXPECT_EQ(core(f.mods.GetUserMods())["userMods"],
            (Json{{{"fileName", "Fancy.jar"}, {"enabled", true}, {"size", 11}}}));

  // A capital suffix is accepted and copied, but only lower-case ".jar" is listed.
  EXPECT_EQ(f.mods.InstallModFromPath((f.dir / "drop" / "Other.JAR").string())["success"], true);
  EXPECT_EQ(readText(f.userDir() / "Other.JAR"), "upper");
  EXPECT_EQ(f.mods.GetUserMods()["userMods"].size(), 1u);
}

TEST(UserMods, AddingAFileThatIsItsOwnDestinationKeepsIt) {
  UserModsFixture f;
  writeText(f.userDir() / "self.jar", "precious bytes");
  ASSERT_EQ(f.mods.ToggleUserMod("self.jar", false)["success"], true);
  // Source and destination are one file here. A copy that emptied the destination before reading
  // the source would lose the contents.
  EXPECT_EQ(core(f.mods.InstallModFromPath((f.userDir() / "self.jar").string())),
            (Json{{"success", true},
                  {"message", "Mod başarıyla eklendi"},
                  {"fileName", "self.jar"},
                  {"kind", "mod"}}));
  EXPECT_EQ(readText(f.userDir() / "self.jar"), "precious bytes");

  // Through a different spelling of the same path, from the dialog.
  f.shell.answerDialog((f.userDir() / "." / "self.jar").string());
  EXPECT_EQ(core(f.mods.OpenModFilePicker()), (Json{{"success", true},
                                                    {"message", "Mod added successfully"},
                                                    {"fileName", "self.jar"},
                                                    {"kind", "mod"}}));
  EXPECT_EQ(readText(f.userDir() / "self.jar"), "precious bytes");
  // The entry was switched off at the start, so finding it enabled shows that an install turns the
  // mod on even when no bytes need copying.
  EXPECT_EQ(f.mods.GetUserMods()["userMods"][0]["enabled"], true);
}

TEST(UserMods, FilePickerUsesTheDialogAndCopies) {
  UserModsFixture f;
  // No answer has been set on the fake shell, which stands for a dialog closed without a choice.
  // The dialog is still asked for, so its options can be inspected next.
  EXPECT_EQ(f.mods.OpenModFilePicker(), failure("No file selected"));
  auto options = f.shell.lastOptions();
  EXPECT_EQ(options.title, "Mod Seç");
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].displayName, "Minecraft Mods (*.jar, *.zip)");
  EXPECT_EQ(options.filters[0].pattern, "*.jar;*.zip");

  f.shell.answerDialog((f.dir / "missing.jar").string());
  EXPECT_EQ(f.mods.OpenModFilePicker(), failure("Failed to open source file"));

  writeText(f.dir / "picked" / "pick.jar", "picked");
  f.shell.answerDialog((f.dir / "picked" / "pick.jar").string());
  EXPECT_EQ(core(f.mods.OpenModFilePicker()), (Json{{"success", true},
                                                    {"message", "Mod added successfully"},
                                                    {"fileName", "pick.jar"},
                                                    {"kind", "mod"}}));
  EXPECT_EQ(readText(f.userDir() / "pick.jar"), "picked");
  // The new entry stores size 0 although the file holds six bytes; listings take the size from the
  // file, so the stored number does not matter there.
  EXPECT_EQ(readText(f.configFile()),
            R"({"userMods":[{"fileName":"pick.jar","enabled":true,"size":0}]})");

  // A folder is not a file: refused before anything is read.
  fs::create_directories(f.dir / "dir.jar");
  f.shell.answerDialog((f.dir / "dir.jar").string());
  EXPECT_EQ(f.mods.OpenModFilePicker(), failure("Failed to open source file"));
  EXPECT_FALSE(fs::exists(f.userDir() / "dir.jar"));
}

TEST(UserMods, SyncCopiesEnabledAndRemovesDisabledCopies) {
  UserModsFixture f;
  writeText(f.userDir() / "on.jar", "on");
  writeText(f.userDir() / "off.jar", "off");
  writeText(f.userDir() / "hand.jar", "by hand");
  writeText(f.userDir() / "readme.txt", "not a mod");
  writeText(f.gameMods() / "off.jar", "stale copy");
  writeText(f.gameMods() / "server.jar", "server");
  // This copy is longer than the new one on purpose: overwriting without cutting the rest off
  // would leave old bytes after "on".
  writeText(f.gameMods() / "on.jar", "older copy that is longer");
  ASSERT_EQ(f.mods.ToggleUserMod("on.jar", true)["success"], true);
  ASSERT_EQ(f.mods.ToggleUserMod("off.jar", false)["success"], true);

  ASSERT_TRUE(f.mods.syncUserMods().ok());
  EXPECT_EQ(readText(f.gameMods() / "on.jar"), "on");
  // "hand.jar" was put in the folder without a toggle and has no entry, so it is treated as
  // enabled and copied.
  EXPECT_EQ(readText(f.gameMods() / "hand.jar"), "by hand");
  EXPECT_FALSE(fs::exists(f.gameMods() / "off.jar"));
  EXPECT_FALSE(fs::exists(f.gameMods() / "readme.txt"));
  // "server.jar" has no counterpart in the user folder. The sync must leave such files alone and
  // delete only copies of mods that are switched off.
  EXPECT_EQ(readText(f.gameMods() / "server.jar"), "server");

  EXPECT_EQ(core(f.mods.GetServerMods()),
            (Json{{"success", true},
                  {"serverMods",
                   {{{"fileName", "hand.jar"}, {"size", 7}, {"locked", true}},
                    {{"fileName", "on.jar"}, {"size", 2}, {"locked", true}},
                    {{"fileName", "server.jar"}, {"size", 6}, {"locked", true}}}}}));

  // Switched off and launched again: the copy is gone from the game.
  ASSERT_EQ(f.mods.ToggleUserMod("on.jar", false)["success"], true);
  ASSERT_TRUE(f.mods.syncUserMods().ok());
  EXPECT_FALSE(fs::exists(f.gameMods() / "on.jar"));
  // "hand.jar" and "server.jar" are the two that remain.
  EXPECT_EQ(f.mods.GetServerMods()["serverMods"].size(), 2u);
}

TEST(UserMods, ServerModsNeedsTheGameFolder) {
  UserModsFixture f;
  // Unlike GetUserMods, this call does not create its folder; a missing one is an error, while an
  // existing empty one gives an empty list.
  EXPECT_EQ(f.mods.GetServerMods(), failure("Failed to read mods directory"));
  fs::create_directories(f.gameMods());
  EXPECT_EQ(f.mods.GetServerMods(), (Json{{"success", true}, {"serverMods", Json::array()}}));
}

TEST(UserMods, SafeModeStyleRoundTripKeepsTheConfigExactly) {
  UserModsFixture f;
  std::vector<UserMod> mods = {{"a.jar", true, 10}, {"b <&>.jar", false, 0}, {"c.jar", true, 3}};
  ASSERT_TRUE(f.mods.saveModConfig(mods).ok());
  const std::string original = readText(f.configFile());
  EXPECT_EQ(original, R"({"userMods":[{"fileName":"a.jar","enabled":true,"size":10},)"
                      R"({"fileName":"b \u003c\u0026\u003e.jar","enabled":false,"size":0},)"
                      R"({"fileName":"c.jar","enabled":true,"size":3}]})");

  auto loaded = f.mods.loadModConfig();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(*loaded, mods);
  // States are remembered by position, not by name, so restoring them relies on saving and loading
  // keeping both the order and the number of entries.
  std::vector<bool> remembered;
  auto off = *loaded;
  for (auto& m : off) {
    remembered.push_back(m.Enabled);
    m.Enabled = false;
  }
  ASSERT_TRUE(f.mods.saveModConfig(off).ok());
  auto during = f.mods.loadModConfig();
  ASSERT_TRUE(during.ok());
  for (auto& m : *during) EXPECT_FALSE(m.Enabled);
  for (size_t i = 0; i < during->size(); ++i) (*during)[i].Enabled = remembered[i];
  ASSERT_TRUE(f.mods.saveModConfig(*during).ok());
  // Comparing the text rather than the parsed list also catches changes in key order, spacing or
  // escaping.
  EXPECT_EQ(readText(f.configFile()), original);

  // An empty list is written as an empty array, not as null or a missing key.
  ASSERT_TRUE(f.mods.saveModConfig({}).ok());
  EXPECT_EQ(readText(f.configFile()), R"({"userMods":[]})");
}

}  // namespace
}  // namespace velmor::backend
