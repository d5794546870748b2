// What the mods screen learns of each jar before any start, from real jars in real folders.
#include "backend/mods/mod_facts_view.h"

#include <gtest/gtest.h>

#include "backend/mods/server_mods.h"
#include "backend/mods/user_mods.h"
#include "internal/env/env.h"
#include "tests/support/archive_builder.h"
#include "tests/support/png_file.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::ArchiveItem;
using testing::writeText;

// Members are built in the order written, so `dir` and `shell` have to stay above `mods`, whose
// initialiser uses both. Destruction runs the other way, and the folder outlives the object
// working in it.
struct Fixture {
  testing::TempDir dir;
  testing::FakeShellPort shell;
  UserMods mods{env::foldersUnder(dir.path()), shell};
  fs::path userDir() const { return dir / "user_mods"; }
  fs::path gameMods() const { return dir / "instances" / "Velmor" / "mods"; }
};

// A Fabric jar declaring `json` (merged over id, version and name), with more entries.
void writeMod(const fs::path& path, Json json, std::vector<ArchiveItem> more = {}) {
  fs::create_directories(path.parent_path());
  // `more` is a copy, so putting the declaration in front of it leaves the caller's list as it
  // was.
  more.insert(more.begin(), ArchiveItem::file("fabric.mod.json", json.dump()));
  testing::writeZip(path, more);
}

// `update` overwrites equal keys, so `extra` wins over the four defaults. An empty `name` is still
// written, as an empty string; the cases that expect the id in its place rely on that.
Json fabric(const std::string& id, const std::string& version, const std::string& name,
            Json extra = Json::object()) {
  Json json = {{"schemaVersion", 1}, {"id", id}, {"version", version}, {"name", name}};
  json.update(extra);
  return json;
}

// {"level": ..., "message" containing ...} for each problem, in order.
struct Problem {
  std::string level;
  std::string phrase;
};

// The ASSERT macros return from this helper alone, so a caller carries on after a mismatch.
// Comparing the sizes first keeps the loop from reading past the end of `problems`.
void expectProblems(const Json& problems, const std::vector<Problem>& expected,
                    const std::string& trace) {
  ASSERT_TRUE(problems.is_array()) << trace << problems.dump();
  ASSERT_EQ(problems.size(), expected.size()) << trace << problems.dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    // Exactly "level" and "message": a further field in a problem has to be added here on purpose.
    EXPECT_EQ(problems[i].size(), 2u) << trace;
    EXPECT_EQ(problems[i]["level"], expected[i].level) << trace;
    EXPECT_NE(problems[i]["message"].get<std::string>().find(expected[i].phrase), std::string::npos)
        << trace << problems[i]["message"];
  }
}

TEST(ModDoor, OwnModsShowWhatTheyDeclareAndWhatIsWrong) {
  Fixture f;
  writeMod(f.userDir() / "zoom.jar",
           fabric("zoom", "1.2.0", "Zoom", {{"depends", {{"minecraft", "1.21.x"}}}}));
  writeText(f.userDir() / "page.jar", "<html>not a jar</html>");
  writeMod(f.userDir() / "old.jar",
           fabric("oldmod", "2.0", "Old Mod", {{"depends", {{"minecraft", ">=1.20 <1.21"}}}}));
  writeMod(f.userDir() / "off.jar",
           fabric("offmod", "3.1", "", {{"depends", {{"minecraft", "1.19"}}}}));
  writeMod(f.userDir() / "needs.jar",
           fabric("needs", "1", "Needs", {{"depends", {{"fabric-api", "*"}}}}));
  // Switching off must leave the jar under its own name, for the size check below still reads
  // off.jar in `userDir()`.
  ASSERT_EQ(f.mods.ToggleUserMod("off.jar", false)["success"], true);

  struct Case {
    std::string fileName;
    bool enabled;
    std::string modId, name, version;
    std::vector<Problem> problems;
  };
  // Sorted by file name, not in the order the jars were written above, because the listing is
  // compared index by index.
  const std::vector<Case> cases = {
      {"needs.jar",
       true,
       "needs",
       "Needs",
       "1",
       // The server's mods were never synced: a missing need may still come with them.
       {{"warning", "\"fabric-api\" modu şimdilik yüklü değil"}}},
      // Disabled, yet it says what switching it on would bring; no name: its id.
      {"off.jar",
       false,
       "offmod",
       "offmod",
       "3.1",
       {{"error", "Minecraft 1.19 için yapılmış; burada Minecraft 1.21.4"}}},
      {"old.jar",
       true,
       "oldmod",
       "Old Mod",
       "2.0",
       {{"error", "Minecraft >=1.20 <1.21 için yapılmış; burada Minecraft 1.21.4"}}},
      {"page.jar", true, "", "page.jar", "", {{"error", "zip arşivi değil"}}},
      {"zoom.jar", true, "zoom", "Zoom", "1.2.0", {}},
  };
  for (int pass = 0; pass < 2; ++pass) {  // the second from the index
    Json result = f.mods.GetUserMods();
    ASSERT_EQ(result["success"], true);
    const Json& list = result["userMods"];
    ASSERT_EQ(list.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      const Json& m = list[i];
      const std::string trace = c.fileName + " pass " + std::to_string(pass) + ": ";
      EXPECT_EQ(m["fileName"], c.fileName) << trace;
      EXPECT_EQ(m["enabled"], c.enabled) << trace;
      EXPECT_EQ(m["size"], static_cast<int64_t>(fs::file_size(f.userDir() / c.fileName))) << trace;
      EXPECT_EQ(m["modId"], c.modId) << trace;
      EXPECT_EQ(m["name"], c.name) << trace;
      EXPECT_EQ(m["version"], c.version) << trace;
      expectProblems(m["problems"], c.problems, trace);
    }
    // Lies beside the user_mods folder, not in it. The first pass must leave it behind for the
    // second pass to have something to read.
    EXPECT_TRUE(fs::exists(f.dir / "mod_index.json"));
  }

  // Once the server's mods are known, the missing need stops every start.
  writeMod(f.gameMods() / "lib.jar", fabric("lib", "1", "Lib"));
  // lib.jar does not provide fabric-api. Saving the tracked list is what makes the server's mods
  // count as known, so the same gap in needs.jar turns from a warning into an error. Index 0 is
  // needs.jar, the first name in order.
  ASSERT_TRUE(saveTrackedMods(f.gameMods(), {"lib.jar"}).ok());
  expectProblems(f.mods.GetUserMods()["userMods"][0]["problems"],
                 {{"error", "\"fabric-api\" modu yüklü değil"}}, "needs.jar, server known");
}

// A switched-off mod's preview also says what the enabled mods say about it; the enabled
// mod that breaks it has nothing to answer for while it stays off.
TEST(ModDoor, ADisabledModShowsWhatTheEnabledOnesSayOfIt) {
  Fixture f;
  // The rule stands in alpha's jar alone; beta.jar declares nothing about alpha. Version 2.1 meets
  // ">=2", so the rule applies to this beta.
  writeMod(f.userDir() / "alpha.jar",
           fabric("alpha", "1", "Alpha", {{"breaks", {{"beta", ">=2"}}}}));
  writeMod(f.userDir() / "beta.jar", fabric("beta", "2.1", "Beta"));
  writeMod(f.userDir() / "gamma.jar",
           fabric("gamma", "1", "Gamma", {{"conflicts", {{"alpha", "*"}}}}));
  ASSERT_EQ(f.mods.ToggleUserMod("beta.jar", false)["success"], true);
  ASSERT_EQ(f.mods.ToggleUserMod("gamma.jar", false)["success"], true);
  const Json list = f.mods.GetUserMods()["userMods"];
  // Indexes 0, 1 and 2 below are alpha, beta and gamma, so the size has to be right before they
  // are read.
  ASSERT_EQ(list.size(), 3u);
  expectProblems(list[0]["problems"], {}, "alpha.jar");
  // The error is shown on beta although alpha declared it, since switching beta on is what would
  // bring the two together. The 2.1 in the text is beta's version.
  expectProblems(list[1]["problems"],
                 {{"error", "\"Alpha\", \"Beta\" (2.1) ile birlikte çalışmaz"}}, "beta.jar");
  // Here the disabled mod itself holds the rule. "conflicts" gives a warning where "breaks" gives
  // an error, and the text names the enabled mod, alpha, with its version 1.
  expectProblems(list[2]["problems"], {{"warning", "\"Alpha\" (1) ile sorun çıkarabilir"}},
                 "gamma.jar");
}

TEST(ModDoor, AddingAModSaysWhatIsWrongWithIt) {
  Fixture f;
  writeText(f.dir / "drop" / "page.jar", "not a zip");
  writeMod(f.dir / "drop" / "good.jar", fabric("good", "1", "Good"));
  // A file that is no archive is still added, with success true: what is wrong with it travels in
  // "problems" and does not refuse the install.
  Json dropped = f.mods.InstallModFromPath((f.dir / "drop" / "page.jar").string());
  EXPECT_EQ(dropped["success"], true);
  EXPECT_EQ(dropped["message"], "Mod başarıyla eklendi");
  EXPECT_EQ(dropped["fileName"], "page.jar");
  EXPECT_EQ(dropped["kind"], "mod");
  // The five are success, message, fileName, kind and problems. The count catches a key that the
  // single checks would overlook.
  EXPECT_EQ(dropped.size(), 5u) << dropped.dump();
  expectProblems(dropped["problems"], {{"error", "zip arşivi değil"}}, "dropped page.jar");

  // The fake dialog must be given its answer before the picker is opened. The picker's answer has
  // the same keys as the drop's but its own message text, so it is compared whole.
  f.shell.answerDialog((f.dir / "drop" / "good.jar").string());
  Json picked = f.mods.OpenModFilePicker();
  EXPECT_EQ(picked, (Json{{"success", true},
                          {"message", "Mod added successfully"},
                          {"fileName", "good.jar"},
                          {"kind", "mod"},
                          {"problems", Json::array()}}));
}

TEST(ModDoor, ServerModsShowTheirNames) {
  Fixture f;
  writeMod(f.gameMods() / "fabric-api.jar", fabric("fabric-api", "0.110.0", "Fabric API"));
  // With an empty name the mod is shown under its id, "lithium".
  writeMod(f.gameMods() / "lithium.jar", fabric("lithium", "0.14", ""));
  writeText(f.gameMods() / "junk.jar", "junk");
  // junk.jar is left out of the tracked list, as is zoom.jar below, yet both are expected in the
  // listing: it goes by what lies in the folder, not by this list.
  ASSERT_TRUE(saveTrackedMods(f.gameMods(), {"fabric-api.jar", "lithium.jar"}).ok());
  // An own mod and its copy in the game's folder.
  writeMod(f.userDir() / "zoom.jar", fabric("zoom", "1.2.0", "Zoom"));
  fs::copy_file(f.userDir() / "zoom.jar", f.gameMods() / "zoom.jar");

  Json result = f.mods.GetServerMods();
  ASSERT_EQ(result["success"], true);
  std::vector<std::vector<std::string>> shown;
  for (const Json& m : result["serverMods"]) {
    EXPECT_EQ(m["locked"], true);
    shown.push_back({m["fileName"], m["modId"], m["name"], m["version"]});
  }
  EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{
                       {"fabric-api.jar", "fabric-api", "Fabric API", "0.110.0"},
                       {"junk.jar", "", "junk.jar", ""},
                       {"lithium.jar", "lithium", "lithium", "0.14"},
                       {"zoom.jar", "zoom", "Zoom", "1.2.0"}}));

  // Both listings keep the jars the other one needs in the index.
  ASSERT_EQ(f.mods.GetUserMods()["success"], true);
  ASSERT_EQ(f.mods.GetServerMods()["success"], true);
  // The names are looked for in the raw text, so the test does not depend on how the index is laid
  // out.
  const std::string index = testing::readText(f.dir / "mod_index.json");
  for (const char* name : {"fabric-api.jar", "lithium.jar", "zoom.jar"}) {
    EXPECT_NE(index.find(name), std::string::npos) << name;
  }
}

TEST(ModDoor, IconIsTheJarsPngOrNothing) {
  Fixture f;
  const std::string png = testing::pngBytes(16, 16);
  writeMod(f.userDir() / "icon.jar", fabric("iconic", "1", "Iconic", {{"icon", "assets/i.png"}}),
           {ArchiveItem::file("assets/i.png", png)});
  writeMod(f.userDir() / "plain.jar", fabric("plain", "1", "Plain"));
  // The path ends in .png but the bytes do not begin like a PNG; the content decides, not the
  // extension.
  writeMod(f.userDir() / "fake.jar", fabric("fake", "1", "Fake", {{"icon", "assets/i.png"}}),
           {ArchiveItem::file("assets/i.png", "GIF89a not a png")});
  // A valid PNG with 64 KiB of zeros behind it, so its size is what sets it apart from the icon
  // that is accepted.
  writeMod(f.userDir() / "big.jar", fabric("big", "1", "Big", {{"icon", "assets/i.png"}}),
           {ArchiveItem::file("assets/i.png", png + std::string(64 * 1024, '\0'))});
  writeText(f.userDir() / "page.jar", "not a zip");
  // Sits one level above user_mods with a valid icon, so "../outside.jar" leads to a jar that
  // would do and can be refused for its name alone.
  writeMod(f.dir / "outside.jar", fabric("out", "1", "Out", {{"icon", "assets/i.png"}}),
           {ArchiveItem::file("assets/i.png", png)});

  EXPECT_EQ(f.mods.GetModIcon("icon.jar"), (Json{{"success", true}, {"dataUrl", pngDataUrl(png)}}));
  // "a/icon.jar" and "/icon.jar" end in the name of a good jar: a lookup that cut the name down to
  // its last part would wrongly find it. The expected answer holds nothing but success, with no
  // message to tell the reasons apart.
  for (const char* name : {"plain.jar", "fake.jar", "big.jar", "page.jar", "missing.jar",
                           "../outside.jar", "../x", "", ".", "..", "a/icon.jar", "/icon.jar"}) {
    EXPECT_EQ(f.mods.GetModIcon(name), (Json{{"success", false}})) << name;
  }
}

TEST(ModDoor, DataUrlIsStandardBase64) {
  // The texts of one to six bytes go twice through each remainder of three: "f" needs two padding
  // signs, "fo" one, "foo" none. The bytes ff fe split into the six-bit values 63, 63 and 56,
  // giving "//4=", which tells the standard alphabet from the URL one, where 63 is "_".
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {"\xff\xfe", "//4="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(pngDataUrl(bytes), std::string("data:image/png;base64,") + text) << text;
  }
}

}  // namespace
}  // namespace velmor::backend
