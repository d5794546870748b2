/*
 * Follows crash evidence to the jar files a player could act on. Mod sets are built in memory from
 * metadata strings, and crashSuspects matches clue ids against them, including aliases and nested
 * jars, then adds recently changed mods. One test runs the whole path: a log file on disk goes
 * through readGameLogTail and findCrashClues before its clues reach crashSuspects. The last test
 * covers LaunchHistory, which keeps the mods of the last good game in a folder and compares later
 * starts with them.
 */
#include "backend/play/crash_suspects.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/meta/fabric/mod_metadata.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

// Builds a jar without any file on disk: the facts that reading a real jar would give are set by
// hand, and only the metadata goes through the real parser.
ModJar suspectJar(const std::string& fileName, const std::string& json) {
  ModJar jar{fileName, {}};
  jar.facts.zip = true;
  jar.facts.fabricMod = true;
  jar.facts.metadata = meta::parseModMetadata(json);
  return jar;
}

TEST(CrashSuspects, CluesAreMatchedToTheJarsThatAnswerToTheirIds) {
  ModJar bundle = suspectJar("bundle.jar", R"({"schemaVersion":1,"id":"bundle","version":"1"})");
  // A nested jar is stored as its path inside the outer jar plus its facts, so the helper's file
  // name is left empty and dropped here.
  bundle.facts.nested.push_back(
      {"META-INF/jars/inner.jar",
       suspectJar("", R"({"schemaVersion":1,"id":"innerlib","version":"2"})").facts});
  // The first list holds the player's own mods and the second the server's, which is what decides
  // ownMod in the results.
  const ModSet set{
      {suspectJar("menu.jar",
                  R"({"schemaVersion":1,"id":"fancymenu","version":"3","name":"Fancy Menu"})"),
       bundle, suspectJar("new.jar", R"({"schemaVersion":1,"id":"newmod","version":"1"})")},
      {suspectJar("sodium-0.6.jar",
                  R"({"schemaVersion":1,"id":"sodium","version":"0.6","provides":["rubidium"]})")},
      {},
      true};
  const std::vector<CrashClue> clues = {
      {"fancymenu", CrashClue::Kind::kLoaderReport, "r1"},
      {"rubidium", CrashClue::Kind::kMixinFailure, "r2"},  // a server mod's alias
      {"innerlib", CrashClue::Kind::kStackFrame, "r3"},    // nested in an own mod
      {"ghost", CrashClue::Kind::kEntrypoint, "r4"},       // no jar declares it
  };
  // The second argument names changed own mods. Of its three entries only new.jar adds a suspect:
  // menu.jar is already named by a clue and gone.jar is not in the set.
  const auto suspects = crashSuspects(clues, {"new.jar", "menu.jar", "gone.jar"}, set);
  // Four clues and three changed files give four suspects: three matched clues and new.jar. The
  // clue for ghost matches no jar and disappears.
  ASSERT_EQ(suspects.size(), 4u);
  EXPECT_EQ(suspects[0].fileName, "menu.jar");
  EXPECT_EQ(suspects[0].name, "Fancy Menu");
  EXPECT_TRUE(suspects[0].ownMod);
  EXPECT_EQ(suspects[0].reason, "r1");
  EXPECT_EQ(suspects[1].fileName, "sodium-0.6.jar");
  EXPECT_FALSE(suspects[1].ownMod);
  EXPECT_EQ(suspects[2].fileName, "bundle.jar");
  // The file is the outer jar, the one that can be removed, while the id stays that of the nested
  // mod the clue named.
  EXPECT_EQ(suspects[2].modId, "innerlib");
  // A changed mod already named by a clue is not listed twice; one no longer there is left out.
  EXPECT_EQ(suspects[3].fileName, "new.jar");
  EXPECT_NE(suspects[3].reason.find("değişti"), std::string::npos);
  const base::Json json = crashSuspectsJson(suspects);
  EXPECT_EQ(json["suspects"].size(), 4u);
  EXPECT_EQ(json["suspects"][1]["ownMod"], false);
}

// Takes the jar by value and returns it, so calls can be wrapped around each other to nest several
// modules in one jar.
ModJar withNested(ModJar jar, const std::string& json) {
  jar.facts.nested.push_back({"META-INF/jars/module.jar", suspectJar("", json).facts});
  return jar;
}

// A row gives the words on disk and the files they must lead to. The log is written to a real
// file, while the report is passed on as a string.
struct SuspectCase {
  const char* name;
  std::string log;
  bool staleLog;  // latest.log was last written before the game started
  std::string report;
  std::vector<std::string> suspects;  // file names, strongest first
};

// From the game's words on disk to the jars named, with a set where two jars carry one
// Fabric API module.
TEST(CrashSuspects, TheGamesWordsNameTheJarTheLoaderLoaded) {
  const std::string kModule = "fabric-networking-api-v1";
  const std::string kScreen = "fabric-screen-api-v1";
  const auto mod = [](const std::string& id, const std::string& version) {
    return R"({"schemaVersion":1,"id":")" + id + R"(","version":")" + version + R"("})";
  };
  // Two modules are present twice. The networking module is 1.0.0 in bundler.jar and 4.2.0 in
  // fabric-api.jar, and the screen module is 9.0.0 in newscreen.jar and 2.0.0 in fabric-api.jar.
  // The higher version decides which jar is blamed, whether it is an own mod or the server's.
  const ModSet set{
      {suspectJar("sodium-extra.jar", mod("sodium-extra", "0.6")),
       suspectJar(
           "xaero.jar",
           R"({"schemaVersion":1,"id":"xaerominimap","version":"24","name":"Xaero's Minimap"})"),
       suspectJar("lazydfu.jar", mod("lazydfu", "0.1")),
       suspectJar("menu.jar", mod("fancymenu", "3.0")),
       withNested(suspectJar("bundler.jar", mod("bundler", "1.0")), mod(kModule, "1.0.0")),
       withNested(suspectJar("newscreen.jar", mod("newscreen", "1.0")), mod(kScreen, "9.0.0"))},
      {withNested(withNested(suspectJar("fabric-api.jar", mod("fabric-api", "0.110.0")),
                             mod(kModule, "4.2.0")),
                  mod(kScreen, "2.0.0"))},
      {},
      true};
  // Holds both the failed apply message, which ties the config to the mod, and the fatal error
  // that names that config.
  const std::string fatalMenu =
      "[main/ERROR]: Mixin apply for mod fancymenu failed fancymenu.mixins.json:MixinScreen from "
      "mod fancymenu -> net.minecraft.class_437: InvalidInjectionException\n"
      "Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin "
      "[fancymenu.mixins.json:MixinScreen from mod fancymenu] from phase [DEFAULT] in config "
      "[fancymenu.mixins.json] FAILED during APPLY\n";
  const SuspectCase cases[] = {
      {"a hyphenated id in a MixinExtras handler",
       "",
       false,
       "\tat net.minecraft.class_310.modifyExpressionValue$zbb000$sodium-extra$fps(x.java:9)\n",
       {"sodium-extra.jar"}},
      {"an apostrophe in the loader's report",
       "Incompatible mods found!\n"
       " - Mod 'Xaero's Minimap' (xaerominimap) 24 requires version 1.21.5 of minecraft\n",
       false,
       "",
       {"xaero.jar"}},
      {"a mixin warning beside an unrelated fatal error",
       "[main/WARN]: Mixin apply for mod lazydfu failed lazydfu.mixins.json:DataFixer from mod "
       "lazydfu -> net.minecraft.class_3551: InvalidInjectionException\n" +
           fatalMenu,
       false,
       "",
       {"menu.jar"}},
      {"a fresh latest.log", fatalMenu, false, "", {"menu.jar"}},
      {"a stale latest.log", fatalMenu, true, "", {}},
      {"a module an own mod bundles older: the server's Fabric API loads it",
       "",
       false,
       "\tat a.b.handler$zza000$" + kModule + "$onTick(b.java:1)\n",
       {"fabric-api.jar"}},
      {"a module an own mod bundles newer: the own mod loads it",
       "",
       false,
       "\tat a.b.wrapOperation$zza001$" + kScreen + "$render(b.java:1)\n",
       {"newscreen.jar"}},
  };
  testing::TempDir dir;
  const auto log = dir / "latest.log";
  // Lies a minute in the past, so a log written during the test counts as written after the game
  // started.
  const auto start = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
  for (const SuspectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Writing the file again for each row also renews its time, so the old time set for the stale
    // row does not carry over.
    testing::writeText(log, c.log);
    // An hour before the start, which is 61 minutes ago. The row then expects no suspects although
    // the text itself holds evidence.
    if (c.staleLog) std::filesystem::last_write_time(log, start - std::chrono::hours(1));
    const auto clues = findCrashClues(readGameLogTail(log, start), c.report);
    std::vector<std::string> names;
    // No changed mods are passed, so every name in the result comes from a clue.
    for (const CrashSuspect& s : crashSuspects(clues, {}, set)) names.push_back(s.fileName);
    EXPECT_EQ(names, c.suspects);
  }
  EXPECT_EQ(readGameLogTail(dir / "missing.log", start), "");
}

TEST(LaunchHistory, OwnModsAddedOrChangedSinceTheLastGoodGame) {
  testing::TempDir dir;
  // Writes the file and returns the name and path pair that recordStart takes.
  const auto mod = [&](const std::string& name, const std::string& content) {
    testing::writeText(dir / name, content);
    return std::pair<std::string, std::filesystem::path>(name, dir / name);
  };
  LaunchHistory history(dir.path());
  ASSERT_TRUE(history.recordStart({mod("a.jar", "a1"), mod("b.jar", "b1")}).ok());
  EXPECT_TRUE(history.changedSinceLastGood().empty()) << "no game ended well yet";
  ASSERT_TRUE(history.recordCleanExit().ok());
  EXPECT_TRUE(history.changedSinceLastGood().empty());

  // Compared with the good state, a.jar has new content and c.jar is new. The file b.jar is
  // written again with the same content and must not be reported.
  ASSERT_TRUE(
      history.recordStart({mod("a.jar", "a2-longer"), mod("b.jar", "b1"), mod("c.jar", "c")}).ok());
  // A second object on the same folder gives the answer, which shows that the history is read from
  // disk and survives a restart of the launcher.
  EXPECT_EQ(LaunchHistory(dir.path()).changedSinceLastGood(),
            (std::vector<std::string>{"a.jar", "c.jar"}));
  // A crash does not move the good state: the next start is still compared with it.
  ASSERT_TRUE(history.recordStart({mod("b.jar", "b1")}).ok());
  EXPECT_TRUE(history.changedSinceLastGood().empty());

  // An unreadable history gives no changes instead of an error, and the next start can still be
  // recorded over it.
  testing::writeText(dir / std::string(kLaunchHistoryFileName), "{broken");
  EXPECT_TRUE(history.changedSinceLastGood().empty());
  EXPECT_TRUE(history.recordStart({mod("b.jar", "b1")}).ok());
}

}  // namespace
}  // namespace velmor::backend
