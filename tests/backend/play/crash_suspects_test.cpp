#include "backend/play/crash_suspects.h"

#include <gtest/gtest.h>

#include "internal/meta/fabric/mod_metadata.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

ModJar suspectJar(const std::string& fileName, const std::string& json) {
  ModJar jar{fileName, {}};
  jar.facts.zip = true;
  jar.facts.fabricMod = true;
  jar.facts.metadata = meta::parseModMetadata(json);
  return jar;
}

TEST(CrashSuspects, CluesAreMatchedToTheJarsThatAnswerToTheirIds) {
  ModJar bundle = suspectJar("bundle.jar", R"({"schemaVersion":1,"id":"bundle","version":"1"})");
  bundle.facts.nested.push_back(
      {"META-INF/jars/inner.jar",
       suspectJar("", R"({"schemaVersion":1,"id":"innerlib","version":"2"})").facts});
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
  const auto suspects = crashSuspects(clues, {"new.jar", "menu.jar", "gone.jar"}, set);
  ASSERT_EQ(suspects.size(), 4u);
  EXPECT_EQ(suspects[0].fileName, "menu.jar");
  EXPECT_EQ(suspects[0].name, "Fancy Menu");
  EXPECT_TRUE(suspects[0].ownMod);
  EXPECT_EQ(suspects[0].reason, "r1");
  EXPECT_EQ(suspects[1].fileName, "sodium-0.6.jar");
  EXPECT_FALSE(suspects[1].ownMod);
  EXPECT_EQ(suspects[2].fileName, "bundle.jar");
  EXPECT_EQ(suspects[2].modId, "innerlib");
  // A changed mod already named by a clue is not listed twice; one no longer there is left out.
  EXPECT_EQ(suspects[3].fileName, "new.jar");
  EXPECT_NE(suspects[3].reason.find("değişti"), std::string::npos);
  const base::Json json = crashSuspectsJson(suspects);
  EXPECT_EQ(json["suspects"].size(), 4u);
  EXPECT_EQ(json["suspects"][1]["ownMod"], false);
}

TEST(LaunchHistory, OwnModsAddedOrChangedSinceTheLastGoodGame) {
  testing::TempDir dir;
  const auto mod = [&](const std::string& name, const std::string& content) {
    testing::writeText(dir / name, content);
    return std::pair<std::string, std::filesystem::path>(name, dir / name);
  };
  LaunchHistory history(dir.path());
  ASSERT_TRUE(history.recordStart({mod("a.jar", "a1"), mod("b.jar", "b1")}).ok());
  EXPECT_TRUE(history.changedSinceLastGood().empty()) << "no game ended well yet";
  ASSERT_TRUE(history.recordCleanExit().ok());
  EXPECT_TRUE(history.changedSinceLastGood().empty());

  ASSERT_TRUE(
      history.recordStart({mod("a.jar", "a2-longer"), mod("b.jar", "b1"), mod("c.jar", "c")}).ok());
  EXPECT_EQ(LaunchHistory(dir.path()).changedSinceLastGood(),
            (std::vector<std::string>{"a.jar", "c.jar"}));
  // A crash does not move the good state: the next start is still compared with it.
  ASSERT_TRUE(history.recordStart({mod("b.jar", "b1")}).ok());
  EXPECT_TRUE(history.changedSinceLastGood().empty());

  testing::writeText(dir / std::string(kLaunchHistoryFileName), "{broken");
  EXPECT_TRUE(history.changedSinceLastGood().empty());
  EXPECT_TRUE(history.recordStart({mod("b.jar", "b1")}).ok());
}

}  // namespace
}  // namespace velmor::backend
