#include "backend/mods/mod_check.h"

#include <gtest/gtest.h>

#include "internal/meta/fabric/mod_metadata.h"

namespace velmor::backend {
namespace {

// A jar's facts as the reader gives them, from its fabric.mod.json text.
ModJar fabricJar(const std::string& fileName, const std::string& json, int classMajor = 65) {
  ModJar jar{fileName, {}};
  jar.facts.zip = true;
  jar.facts.fabricMod = true;
  jar.facts.metadata = meta::parseModMetadata(json);
  jar.facts.classMajor = classMajor;
  return jar;
}

ModJar mod(const std::string& id, const std::string& version, const std::string& extra = "") {
  return fabricJar(id + ".jar", R"({"schemaVersion": 1, "id": ")" + id + R"(", "version": ")" +
                                    version + R"(", "name": "Mod )" + id + "\"" + extra + "}");
}

const std::vector<meta::BuiltinMod> kBuiltin = {
    {"minecraft", "1.21.4"}, {"fabricloader", "0.18.0"}, {"java", "21"}, {"mixinextras", "0.4.1"}};

struct ExpectedIssue {
  std::string fileName;
  std::string level;
  std::string phrase;  // part of the message
};

struct CheckCase {
  const char* name;
  std::vector<ModJar> own;
  std::vector<ModJar> server;
  std::vector<ExpectedIssue> complete;  // after the server's mods are in place
  // Before any download: what stops a start then, and the warnings already known.
  std::vector<ExpectedIssue> beforeDownloads;
  bool serverKnown = true;
};

ModJar notZip() {
  ModJar jar{"page.jar", {}};
  return jar;
}
ModJar forge() {
  ModJar jar{"forgemod.jar", {}};
  jar.facts.zip = true;
  jar.facts.forgeMod = true;
  return jar;
}
ModJar pack() {
  ModJar jar{"pack.jar", {}};
  jar.facts.zip = true;
  jar.facts.resourcePack = true;
  return jar;
}
// A mod that carries the library "lib" 2.1 inside it.
ModJar bundle() {
  ModJar jar = mod("bundle", "1", R"(, "jars": [{"file": "META-INF/jars/lib.jar"}])");
  jar.facts.nested.push_back({"META-INF/jars/lib.jar", mod("lib", "2.1").facts});
  return jar;
}
ModJar brokenJson() {
  return fabricJar("broken.jar", "{\"schemaVersion\": 1, \"id\": ");
}

const std::vector<CheckCase> kCheckCases = {
    {"a clean mod", {mod("zoom", "1.0", R"(, "depends": {"minecraft": "1.21.x"})")}, {}, {}, {}},
    {"no zip at all: nothing loads",
     {notZip()},
     {},
     {{"page.jar", "error", "zip arşivi değil"}},
     {{"page.jar", "error", "zip arşivi değil"}}},
    {"broken metadata",
     {brokenJson()},
     {},
     {{"broken.jar", "error", "fabric.mod.json"}},
     {{"broken.jar", "error", "fabric.mod.json"}}},
    {"an id with path characters",
     {fabricJar("evil.jar", R"({"schemaVersion": 1, "id": "../evil", "version": "1"})")},
     {},
     {{"evil.jar", "error", "geçersiz"}},
     {{"evil.jar", "error", "geçersiz"}}},
    {"made for another game version",
     {mod("old", "2.0", R"(, "depends": {"minecraft": ">=1.20 <1.21"})")},
     {},
     {{"old.jar", "error", "Minecraft >=1.20 <1.21 için yapılmış; burada Minecraft 1.21.4"}},
     {{"old.jar", "error", "Minecraft >=1.20 <1.21"}}},
    {"a newer loader needed",
     {mod("new", "1", R"(, "depends": {"fabricloader": ">=0.19.0"})")},
     {},
     {{"new.jar", "error", "Fabric Loader >=0.19.0"}},
     {{"new.jar", "error", "Fabric Loader"}}},
    {"a garbage predicate is an unmet need, quoted",
     {mod("odd", "1", R"(, "depends": {"minecraft": ">=>= banana"})")},
     {},
     {{"odd.jar", "error", ">=>= banana"}},
     {{"odd.jar", "error", ">=>= banana"}}},
    {"classes for a newer Java",
     {fabricJar("j25.jar", R"({"schemaVersion":1,"id":"javamod","version":"1"})", 69)},
     {},
     {{"j25.jar", "error", "Java 25"}},
     {{"j25.jar", "error", "Java 25"}}},
    {"a missing library mod, decided after the sync",
     {mod("extra", "1", R"(, "depends": {"sodium": ">=0.6"})")},
     {},
     {{"extra.jar", "error", "\"sodium\" modu yüklü değil"}},
     {}},
    {"a library mod the server brings",
     {mod("extra", "1", R"(, "depends": {"sodium": ">=0.6"})")},
     {mod("sodium", "0.6.5")},
     {},
     {}},
    {"the server's library at the wrong version",
     {mod("extra", "1", R"(, "depends": {"sodium": "~0.5"})")},
     {mod("sodium", "0.6.5")},
     {{"extra.jar", "error", "~0.5 sürümünü istiyor; yüklü olan 0.6.5"}},
     {}},
    {"a dependency provided under another id",
     {mod("extra", "1", R"(, "depends": {"fabric-api-base": "*"})")},
     {mod("fabric-api", "0.114.0", R"(, "provides": ["fabric-api-base"])")},
     {},
     {}},
    {"a dependency the loader carries",
     {mod("mixinuser", "1", R"(, "depends": {"mixinextras": ">=0.4"})")},
     {},
     {},
     {}},
    {"a dependency met by a jar nested in another",
     {mod("user", "1", R"(, "depends": {"lib": ">=2"})"), bundle()},
     {},
     {},
     {}},
    {"breaks among own mods stops before downloads",
     {mod("alpha", "1", R"(, "breaks": {"beta": "*"})"), mod("beta", "2")},
     {},
     {{"alpha.jar", "error", "ile birlikte çalışmaz"}},
     {{"alpha.jar", "error", "ile birlikte çalışmaz"}}},
    {"breaks against a server mod only after the sync",
     {mod("alpha", "1", R"(, "breaks": {"sodium": "<1"})")},
     {mod("sodium", "0.6.5")},
     {{"alpha.jar", "error", "Bu modu kapatın"}},
     {}},
    {"breaks that does not match the version present",
     {mod("alpha", "1", R"(, "breaks": {"sodium": ">=1"})")},
     {mod("sodium", "0.6.5")},
     {},
     {}},
    {"recommends and conflicts only warn",
     {mod("alpha", "1", R"(, "recommends": {"modmenu": "*"}, "conflicts": {"sodium": "*"})")},
     {mod("sodium", "0.6.5")},
     {{"alpha.jar", "warning", "öneriyor"}, {"alpha.jar", "warning", "sorun çıkarabilir"}},
     {}},
    {"a copy of a server mod",
     {mod("sodium", "0.6.0")},
     {mod("sodium", "0.6.5")},
     {{"sodium.jar", "error", "sunucunun \"Mod sodium\" moduyla aynı mod"}},
     {}},
    {"a server mod's alias",
     {mod("indium", "1.0", R"(, "provides": ["sodium"])")},
     {mod("sodium", "0.6.5")},
     {{"indium.jar", "error", "aynı mod (sodium)"}},
     {}},
    {"two own copies: the newer one is used",
     {fabricJar("zoom-1.jar", R"({"schemaVersion":1,"id":"zoom","version":"1.0.0"})"),
      fabricJar("zoom-2.jar", R"({"schemaVersion":1,"id":"zoom","version":"2.0.0"})")},
     {},
     {{"zoom-1.jar", "warning", "yalnızca zoom-2.jar dosyasını kullanır"}},
     {}},
    {"a Forge mod, a resource pack and a server-only mod only warn",
     {forge(), pack(), mod("srv", "1", R"(, "environment": "server")")},
     {},
     {{"forgemod.jar", "warning", "Forge modu"},
      {"pack.jar", "warning", "kaynak paketi"},
      {"srv.jar", "warning", "yalnızca sunucu"}},
     {{"forgemod.jar", "warning", "Forge modu"},
      {"pack.jar", "warning", "kaynak paketi"},
      {"srv.jar", "warning", "yalnızca sunucu"}}},
    {"before the first sync a missing dependency is a warning",
     {mod("extra", "1", R"(, "depends": {"sodium": "*"})")},
     {},
     {{"extra.jar", "warning", "ilk başlatmada"}},
     {},
     false},
};

TEST(ModCheck, EveryRuleAtItsLevelAndStage) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.name);
    const ModSet set{c.own, c.server, kBuiltin, c.serverKnown};
    for (const auto stage : {ModCheckStage::kComplete, ModCheckStage::kBeforeDownloads}) {
      const auto& expected = stage == ModCheckStage::kComplete ? c.complete : c.beforeDownloads;
      const auto issues = checkOwnMods(set, stage);
      SCOPED_TRACE(stage == ModCheckStage::kComplete ? "complete" : "before downloads");
      ASSERT_EQ(issues.size(), expected.size()) << [&] {
        std::string all;
        for (const auto& i : issues) all += i.fileName + " " + i.level + ": " + i.message + "\n";
        return all;
      }();
      for (size_t k = 0; k < issues.size(); ++k) {
        EXPECT_EQ(issues[k].fileName, expected[k].fileName);
        EXPECT_EQ(issues[k].level, expected[k].level);
        EXPECT_NE(issues[k].message.find(expected[k].phrase), std::string::npos)
            << issues[k].message;
      }
    }
  }
}

// Every message names the mod as the player knows it: its name, else its file name.
TEST(ModCheck, MessagesNameTheMod) {
  const ModSet set{
      {mod("old", "1", R"(, "depends": {"minecraft": "1.20.x"})"), notZip()}, {}, kBuiltin, true};
  const auto issues = checkOwnMods(set, ModCheckStage::kComplete);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].name, "Mod old");
  EXPECT_EQ(issues[0].modId, "old");
  EXPECT_NE(issues[0].message.find("\"Mod old\""), std::string::npos);
  EXPECT_EQ(issues[1].name, "page.jar");
  EXPECT_EQ(issues[1].modId, "");
}

// The server's mods are never the player's problems; what is wrong with them goes to the log.
TEST(ModCheck, ServerModsAreOnlyLogged) {
  const ModSet set{
      {}, {mod("srv", "1", R"(, "depends": {"minecraft": "1.20.x"})")}, kBuiltin, true};
  EXPECT_TRUE(checkOwnMods(set, ModCheckStage::kComplete).empty());
  const auto findings = serverModFindings(set);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_NE(findings[0].find("srv.jar"), std::string::npos);
}

}  // namespace
}  // namespace velmor::backend
