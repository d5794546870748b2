/*
 * Drives the handling of resource and shader packs with real archives in a temporary game folder.
 * Files come in through `UserMods`, by picker or by drop, and are sorted by content into the mods,
 * resource pack or shader pack folder; `Packs` then lists, switches and removes them. The state
 * lives in the game's own files, options.txt and iris.properties, so the tests write these by
 * hand, make a call and compare the text afterwards. The fixture's `running` flag stands for the
 * game and blocks each change while set, though not the listing.
 */
#include "backend/mods/packs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "backend/mods/user_mods.h"
#include "internal/env/env.h"
#include "tests/support/archive_builder.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::ArchiveItem;
using testing::readText;
using testing::writeText;

// `folders` is built from `dir` and then used by both `mods` and `packs`, so the order of the
// members has to stay as it is.
struct PacksFixture {
  testing::TempDir dir;
  testing::FakeShellPort shell;
  env::Folders folders = env::foldersUnder(dir.path());
  std::atomic<bool> running{false};
  UserMods mods{folders, shell};
  // The callback reads `running` when it is called, so a test can set the flag long after `packs`
  // was built. It holds `this`, which ties it to this very fixture object.
  Packs packs{folders, [this] { return running.load(); }};

  // `packs` is built after `mods`, so the two can be joined here at the earliest.
  PacksFixture() { mods.setPacks(&packs); }

  fs::path instance() const { return dir / "instances" / "Velmor"; }
  fs::path resourceDir() const { return instance() / "resourcepacks"; }
  fs::path shaderDir() const { return instance() / "shaderpacks"; }
  fs::path options() const { return instance() / "options.txt"; }
  fs::path iris() const { return instance() / "config" / "iris.properties"; }

  // The default pack.mcmeta has no description. Callers pass their own text, even text that is not
  // JSON, to test how the name is found.
  void resourcePack(const fs::path& at, const std::string& mcmeta = R"({"pack":{}})") {
    fs::create_directories(at.parent_path());
    testing::writeZip(at, {ArchiveItem::file("pack.mcmeta", mcmeta),
                           ArchiveItem::file("assets/minecraft/lang/tr_tr.json", "{}")});
  }
  // No pack.mcmeta inside: the shaders folder at the top is what marks this archive.
  void shaderPack(const fs::path& at) {
    fs::create_directories(at.parent_path());
    testing::writeZip(at, {ArchiveItem::dir("shaders/"),
                           ArchiveItem::file("shaders/composite.fsh", "void main() {}")});
  }
  // `id` is pasted into the JSON as it is, so it must not hold quotes or backslashes.
  void modJar(const fs::path& at, const std::string& id) {
    fs::create_directories(at.parent_path());
    testing::writeZip(at, {ArchiveItem::file("fabric.mod.json", R"({"schemaVersion": 1, "id": ")" +
                                                                    id + R"(", "version": "1"})")});
  }
};

// Seven files go through both ways in, fourteen runs in all, so picker and drop cannot drift apart
// in what they accept or where they put it.
TEST(Packs, EachWayInSendsAFileToItsPlace) {
  enum class Way { kPicker, kDrop };
  struct Case {
    const char* what;
    std::string fileName;
    std::function<void(PacksFixture&, const fs::path&)> make;
    const char* kind;  // nullptr: refused
    const char* folder;
  };
  // "BSL.ZIP" is there for its upper case ending: it must be accepted, and the file keeps its name
  // unchanged.
  const std::vector<Case> cases = {
      {"resource pack", "Faithful.zip",
       [](PacksFixture& f, const fs::path& p) { f.resourcePack(p); }, "resourcepack",
       "resourcepacks"},
      {"shader pack", "BSL.ZIP", [](PacksFixture& f, const fs::path& p) { f.shaderPack(p); },
       "shader", "shaderpacks"},
      {"mod jar", "sodium.jar", [](PacksFixture& f, const fs::path& p) { f.modJar(p, "sodium"); },
       "mod", "user_mods"},
      {"zip of nothing", "notes.zip",
       [](PacksFixture&, const fs::path& p) {
         testing::writeZip(p, {ArchiveItem::file("readme.txt", "hi")});
       },
       nullptr, nullptr},
      {"mod in a zip with pack.mcmeta", "mod.zip",
       [](PacksFixture&, const fs::path& p) {
         // Carries the marks of all three kinds at once. The mod declaration outweighs the others,
         // so the archive must not pass for a resource or shader pack, and as a .zip it is no mod
         // jar either.
         testing::writeZip(p, {ArchiveItem::file("pack.mcmeta", "{}"),
                               ArchiveItem::file("fabric.mod.json", R"({"id": "m"})"),
                               ArchiveItem::dir("shaders/")});
       },
       nullptr, nullptr},
      {"no zip at all", "page.zip",
       [](PacksFixture&, const fs::path& p) { writeText(p, "<html>not found</html>"); }, nullptr,
       nullptr},
      {"pack.mcmeta only in a folder", "deep.zip",
       [](PacksFixture&, const fs::path& p) {
         // The mark counts at the top level only; one folder down it does not make a pack.
         testing::writeZip(p, {ArchiveItem::file("inner/pack.mcmeta", "{}")});
       },
       nullptr, nullptr},
  };
  for (Way way : {Way::kPicker, Way::kDrop}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (way == Way::kPicker ? " (picker)" : " (drop)"));
      // A new fixture for each run, so a file placed by an earlier case cannot satisfy a later
      // check.
      PacksFixture f;
      const fs::path source = f.dir / "downloads" / c.fileName;
      fs::create_directories(source.parent_path());
      c.make(f, source);
      Json answer;
      if (way == Way::kPicker) {
        f.shell.answerDialog(source.string());
        answer = f.mods.OpenModFilePicker();
      } else {
        answer = f.mods.InstallModFromPath(source.string());
      }
      // A refused file must leave no copy in any of the three places, not just give the right
      // message.
      if (c.kind == nullptr) {
        EXPECT_EQ(answer,
                  (Json{{"success", false}, {"message", "Sadece .jar dosyaları yüklenebilir"}}));
        for (const char* folder :
             {"user_mods", "instances/Velmor/resourcepacks", "instances/Velmor/shaderpacks"}) {
          EXPECT_FALSE(fs::exists(f.dir / folder / c.fileName)) << folder;
        }
        continue;
      }
      EXPECT_EQ(answer["success"], true) << answer;
      EXPECT_EQ(answer["kind"], c.kind);
      EXPECT_EQ(answer["fileName"], c.fileName);
      // user_mods lies directly under the root, the two pack folders inside the instance.
      const fs::path placed = std::string(c.folder) == "user_mods"
                                  ? f.dir / "user_mods" / c.fileName
                                  : f.instance() / c.folder / c.fileName;
      // Reading `source` again also shows that the file was copied and not moved out of the
      // downloads folder.
      EXPECT_EQ(readText(placed), readText(source));
      // Nowhere else.
      EXPECT_EQ(fs::exists(f.dir / "user_mods" / c.fileName), std::string(c.kind) == "mod");
      EXPECT_EQ(fs::exists(f.resourceDir() / c.fileName), std::string(c.kind) == "resourcepack");
      EXPECT_EQ(fs::exists(f.shaderDir() / c.fileName), std::string(c.kind) == "shader");
    }
  }
}

TEST(Packs, TheFilePickerOffersZipsAndAFifoIsRefusedUnread) {
  PacksFixture f;
  (void)f.mods.OpenModFilePicker();
  const auto options = f.shell.lastOptions();
  // One filter with both patterns, so that jars and zips are offered side by side.
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].pattern, "*.jar;*.zip");

  const fs::path fifo = f.dir / "pipe.zip";
  // Opening a FIFO for plain reading blocks until a writer turns up, and none does here. The kind
  // of file has to be checked before anything is read, or this test would hang instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Json answer = f.mods.InstallModFromPath(fifo.string());
  EXPECT_EQ(answer["success"], false);
  EXPECT_TRUE(answer["message"].get<std::string>().starts_with("Dosya açılamadı: ")) << answer;
  EXPECT_FALSE(fs::exists(f.resourceDir() / "pipe.zip"));
}

TEST(Packs, ListingReadsTheGamesOptionsAndIris) {
  PacksFixture f;
  // The description is a list mixing an object and a plain string. Its texts are joined and the
  // colour code "§a" is dropped: "§aFaithful " and "32x" become "Faithful 32x".
  f.resourcePack(f.resourceDir() / "b.zip",
                 R"({"pack":{"pack_format":46,"description":[{"text":"§aFaithful "},"32x"]}})");
  f.resourcePack(f.resourceDir() / "a.zip", R"({"pack":{"description":7}})");
  // A pack.mcmeta that cannot be parsed does not hide the pack; it is listed under its file name.
  f.resourcePack(f.resourceDir() / "c.zip", "not json");
  writeText(f.resourceDir() / "readme.txt", "x");
  // A folder with a .zip name. Neither it nor readme.txt may be listed, which leaves three packs.
  fs::create_directories(f.resourceDir() / "folder.zip");
  f.shaderPack(f.shaderDir() / "BSL.zip");
  f.shaderPack(f.shaderDir() / "Complementary.zip");
  // The resourcePacks line alone ends in CR LF, so the CR must not spoil the reading of the list.
  // Its "file/" prefix is what links an entry to a file in the folder.
  writeText(f.options(), "fov:0.5\nresourcePacks:[\"vanilla\",\"file/b.zip\"]\r\nlang:tr_tr\n");
  writeText(f.iris(), "#Iris\nshaderPack=Complementary.zip\nenableShaders=true\n");

  Json packs = f.packs.GetPacks();
  ASSERT_EQ(packs["success"], true);
  ASSERT_EQ(packs["resourcePacks"].size(), 3u) << packs;
  // Sorted by file name, although b.zip was written first.
  const Json& rp = packs["resourcePacks"];
  EXPECT_EQ(rp[0]["fileName"], "a.zip");
  EXPECT_EQ(rp[0]["name"], "a.zip");  // a description that is no text
  EXPECT_EQ(rp[0]["enabled"], false);
  EXPECT_EQ(rp[1]["fileName"], "b.zip");
  EXPECT_EQ(rp[1]["name"], "Faithful 32x");
  EXPECT_EQ(rp[1]["enabled"], true);
  EXPECT_EQ(rp[1]["size"], static_cast<int64_t>(fs::file_size(f.resourceDir() / "b.zip")));
  EXPECT_EQ(rp[2]["name"], "c.zip");
  ASSERT_EQ(packs["shaderPacks"].size(), 2u);
  EXPECT_EQ(packs["shaderPacks"][0]["active"], false);
  EXPECT_EQ(packs["shaderPacks"][1]["active"], true);

  // The pack is still named, but `enableShaders` is false: a pack is active only when both
  // settings say so.
  writeText(f.iris(), "shaderPack=Complementary.zip\nenableShaders=false\n");
  EXPECT_EQ(f.packs.GetPacks()["shaderPacks"][1]["active"], false);
}

TEST(Packs, SwitchingAResourcePackKeepsTheRestOfTheOptions) {
  PacksFixture f;
  for (const char* name : {"a.zip", "b.zip", "c.zip"}) f.resourcePack(f.resourceDir() / name);
  // The last line has no newline at its end, and the rewritten file must not gain one. "vanilla"
  // and "fabric" have no "file/" prefix, belong to no pack here and must stay in the list.
  writeText(f.options(),
            "version:4189\nresourcePacks:[\"vanilla\",\"file/a.zip\",\"file/b.zip\",\"fabric\"]\n"
            "incompatibleResourcePacks:[]\nlang:tr_tr");

  // A newly enabled pack goes to the end of the list, behind "fabric".
  EXPECT_EQ(f.packs.SetResourcePackEnabled("c.zip", true)["success"], true);
  EXPECT_EQ(readText(f.options()),
            "version:4189\n"
            "resourcePacks:[\"vanilla\",\"file/a.zip\",\"file/b.zip\",\"fabric\",\"file/c.zip\"]\n"
            "incompatibleResourcePacks:[]\nlang:tr_tr");
  // Switched on again: it moves to the top of the list, the others keep their order.
  EXPECT_EQ(f.packs.SetResourcePackEnabled("a.zip", true)["success"], true);
  // The list was vanilla, a, b, fabric, c. Enabling a again takes it out and appends it: vanilla,
  // b, fabric, c, a. Switching b off then leaves vanilla, fabric, c, a.
  EXPECT_EQ(f.packs.SetResourcePackEnabled("b.zip", false)["success"], true);
  EXPECT_EQ(readText(f.options()),
            "version:4189\nresourcePacks:[\"vanilla\",\"fabric\",\"file/c.zip\",\"file/a.zip\"]\n"
            "incompatibleResourcePacks:[]\nlang:tr_tr");

  // Removing a pack that is switched on takes it out of the option too.
  EXPECT_EQ(f.packs.RemovePack("resourcepack", "c.zip")["success"], true);
  EXPECT_FALSE(fs::exists(f.resourceDir() / "c.zip"));
  EXPECT_EQ(readText(f.options()),
            "version:4189\nresourcePacks:[\"vanilla\",\"fabric\",\"file/a.zip\"]\n"
            "incompatibleResourcePacks:[]\nlang:tr_tr");
  // Removing one that is off leaves the file as it was.
  EXPECT_EQ(f.packs.RemovePack("resourcepack", "b.zip")["success"], true);
  EXPECT_FALSE(fs::exists(f.resourceDir() / "b.zip"));
  EXPECT_EQ(readText(f.options()),
            "version:4189\nresourcePacks:[\"vanilla\",\"fabric\",\"file/a.zip\"]\n"
            "incompatibleResourcePacks:[]\nlang:tr_tr");
}

TEST(Packs, AMissingOrBrokenOptionsFile) {
  PacksFixture f;
  f.resourcePack(f.resourceDir() / "a.zip");
  // There is no options.txt yet, so it is created with this single line; no "vanilla" entry is
  // made up for it.
  EXPECT_EQ(f.packs.SetResourcePackEnabled("a.zip", true)["success"], true);
  EXPECT_EQ(readText(f.options()), "resourcePacks:[\"file/a.zip\"]\n");

  // An option that is no list is not overwritten.
  writeText(f.options(), "resourcePacks:vanilla\n");
  // A value that cannot be read as a list makes the call fail before it writes, so the player's
  // file keeps its content.
  EXPECT_EQ(f.packs.SetResourcePackEnabled("a.zip", false)["success"], false);
  EXPECT_EQ(readText(f.options()), "resourcePacks:vanilla\n");
}

TEST(Packs, ChoosingAShaderPackKeepsIrisOtherSettings) {
  PacksFixture f;
  f.shaderPack(f.shaderDir() / "BSL.zip");
  // Chosen for its letters outside Latin-1, its colon and its space, which the properties format
  // treats in different ways.
  f.shaderPack(f.shaderDir() / "Işık: v2.zip");
  // `shaderPack` stands here twice and `enableShaders` not at all. The first occurrence is
  // rewritten in its place, the second is dropped and the missing key is added at the end;
  // comments and other settings keep their order.
  writeText(f.iris(),
            "#This file stores configuration options for Iris\n"
            "maxShadowRenderDistance=32\n"
            "shaderPack=Old.zip\n"
            "disableUpdateMessage=true\n"
            "shaderPack=Older.zip\n");

  Json answer = f.packs.SetShaderPack("BSL.zip");
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(readText(f.iris()),
            "#This file stores configuration options for Iris\n"
            "maxShadowRenderDistance=32\n"
            "shaderPack=BSL.zip\n"
            "disableUpdateMessage=true\n"
            "enableShaders=true\n");

  // Written as Properties.store would, read back to the same name.
  EXPECT_EQ(f.packs.SetShaderPack("Işık: v2.zip")["success"], true);
  EXPECT_NE(readText(f.iris()).find("shaderPack=I\\u015F\\u0131k\\: v2.zip\n"), std::string::npos)
      << readText(f.iris());
  // The listing has to undo the escapes before it compares the setting with the file names, or the
  // second pack would show as inactive.
  Json shaders = f.packs.GetPacks()["shaderPacks"];
  EXPECT_EQ(shaders[0]["active"], false);
  EXPECT_EQ(shaders[1]["active"], true);

  // Choosing no pack keeps the `shaderPack` key with nothing behind it and sets `enableShaders` to
  // false where it stands, instead of deleting the lines.
  EXPECT_EQ(f.packs.SetShaderPack("")["success"], true);
  EXPECT_EQ(readText(f.iris()),
            "#This file stores configuration options for Iris\n"
            "maxShadowRenderDistance=32\n"
            "shaderPack=\n"
            "disableUpdateMessage=true\n"
            "enableShaders=false\n");
}

TEST(Packs, RemovingTheActiveShaderPackSwitchesShadersOff) {
  PacksFixture f;
  f.shaderPack(f.shaderDir() / "BSL.zip");
  ASSERT_EQ(f.packs.SetShaderPack("BSL.zip")["success"], true);
  EXPECT_EQ(f.packs.RemovePack("shader", "BSL.zip")["success"], true);
  EXPECT_FALSE(fs::exists(f.shaderDir() / "BSL.zip"));
  // The same two settings that choosing no pack leaves, so Iris is not pointed at a file that is
  // gone.
  EXPECT_EQ(readText(f.iris()), "shaderPack=\nenableShaders=false\n");
}

TEST(Packs, ShadersWarnUntilAJarProvidesIris) {
  PacksFixture f;
  f.shaderPack(f.shaderDir() / "BSL.zip");
  const std::string warning =
      "Gölgelendiriciler için Iris gerekli: Mod Bul sekmesinden Iris'i kurun.";
  // The warning comes along with the answer and does not refuse the choice: the tests above get
  // success true from the same call with no Iris in place.
  EXPECT_EQ(f.packs.SetShaderPack("BSL.zip")["warning"], warning);

  // A disabled own jar does not count; a server jar or an enabled own one does.
  f.modJar(f.dir / "user_mods" / "iris.jar", "iris");
  ASSERT_EQ(f.mods.ToggleUserMod("iris.jar", false)["success"], true);
  EXPECT_EQ(f.packs.SetShaderPack("BSL.zip")["warning"], warning);
  ASSERT_EQ(f.mods.ToggleUserMod("iris.jar", true)["success"], true);
  EXPECT_FALSE(f.packs.SetShaderPack("BSL.zip").contains("warning"));
  // The own jar has to go first, so that the server's jar alone accounts for the missing warning.
  fs::remove(f.dir / "user_mods" / "iris.jar");
  // The file name differs from the id on purpose: the mod is known by the id its jar declares.
  f.modJar(f.instance() / "mods" / "iris-1.8.jar", "iris");
  EXPECT_FALSE(f.packs.SetShaderPack("BSL.zip").contains("warning"));
  // Switching shaders off needs no Iris.
  fs::remove(f.instance() / "mods" / "iris-1.8.jar");
  EXPECT_FALSE(f.packs.SetShaderPack("").contains("warning"));
}

TEST(Packs, OnlyListedNamesReachTheSettings) {
  PacksFixture f;
  f.resourcePack(f.resourceDir() / "a.zip");
  f.shaderPack(f.shaderDir() / "BSL.zip");
  writeText(f.resourceDir() / "notes.txt", "x");
  f.resourcePack(f.dir / "outside.zip");
  // A link in the right folder to a real pack outside it. It is not offered by name, so neither
  // switching nor removing may follow it.
  fs::create_symlink(f.dir / "outside.zip", f.resourceDir() / "link.zip");
  writeText(f.options(), "lang:tr_tr\n");
  const Json invalid{{"success", false}, {"message", "Geçersiz dosya"}};
  // "BSL.zip" exists, but among the shader packs. The name with a quote, a bracket and a newline
  // would, if pasted into options.txt, close the list and add an fov line of its own. "A.ZIP"
  // differs from a real pack by case alone and must not match.
  for (const std::string name : {"", "../outside.zip", "notes.txt", "link.zip", "BSL.zip",
                                 "a.zip\"]\nfov:1", "missing.zip", "A.ZIP"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(f.packs.SetResourcePackEnabled(name, true), invalid);
    EXPECT_EQ(f.packs.RemovePack("resourcepack", name), invalid);
  }
  // The name with the newline would add a second setting to iris.properties. The empty name is
  // missing here because `SetShaderPack` accepts it as no shaders.
  for (const std::string name :
       {"../outside.zip", "a.zip", "bsl.zip", "BSL.zip\nenableShaders=x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(f.packs.SetShaderPack(name), invalid);
    EXPECT_EQ(f.packs.RemovePack("shader", name), invalid);
  }
  // Jars are not removed through `Packs`; "mod" is refused as a kind even though a.zip exists.
  EXPECT_EQ(f.packs.RemovePack("mod", "a.zip")["success"], false);
  EXPECT_EQ(readText(f.options()), "lang:tr_tr\n");
  // The refused calls must not even create the file.
  EXPECT_FALSE(fs::exists(f.iris()));
  EXPECT_TRUE(fs::exists(f.dir / "outside.zip"));
  EXPECT_TRUE(fs::exists(f.resourceDir() / "a.zip"));
  EXPECT_TRUE(fs::exists(f.shaderDir() / "BSL.zip"));
}

TEST(Packs, NothingChangesWhileTheGameRuns) {
  PacksFixture f;
  f.resourcePack(f.resourceDir() / "a.zip");
  f.shaderPack(f.shaderDir() / "BSL.zip");
  writeText(f.options(), "resourcePacks:[\"file/a.zip\"]\n");
  f.running = true;
  const Json refused{{"success", false},
                     {"message", "⚠️ Oyun çalışırken paketler değiştirilemez"}};
  // Each argument is one that would be accepted with the game closed, so `running` is the sole
  // reason for the refusals.
  EXPECT_EQ(f.packs.SetResourcePackEnabled("a.zip", false), refused);
  EXPECT_EQ(f.packs.SetShaderPack("BSL.zip"), refused);
  EXPECT_EQ(f.packs.SetShaderPack(""), refused);
  EXPECT_EQ(f.packs.RemovePack("resourcepack", "a.zip"), refused);
  EXPECT_EQ(f.packs.RemovePack("shader", "BSL.zip"), refused);
  EXPECT_EQ(readText(f.options()), "resourcePacks:[\"file/a.zip\"]\n");
  EXPECT_FALSE(fs::exists(f.iris()));
  EXPECT_TRUE(fs::exists(f.resourceDir() / "a.zip"));
  EXPECT_TRUE(fs::exists(f.shaderDir() / "BSL.zip"));
  // The listing still answers.
  EXPECT_EQ(f.packs.GetPacks()["resourcePacks"][0]["enabled"], true);

  f.running = false;
  // The same call as the first refused one: the flag is asked anew each time and a refusal leaves
  // nothing behind.
  EXPECT_EQ(f.packs.SetResourcePackEnabled("a.zip", false)["success"], true);
}

TEST(Packs, AnArchiveOfTooManyEntriesIsNoPack) {
  testing::TempDir dir;
  std::vector<ArchiveItem> items = {ArchiveItem::file("pack.mcmeta", "{}")};
  // With pack.mcmeta that makes 200002 entries. The mark comes first, so a reader that stopped at
  // the first match would take this for a pack. Folders carry no data, which keeps the archive
  // cheap to build.
  for (int i = 0; i < 200001; ++i) items.push_back(ArchiveItem::dir("d" + std::to_string(i) + "/"));
  testing::writeZip(dir / "many.zip", items);
  EXPECT_FALSE(packKindOf(dir / "many.zip").ok());
}

}  // namespace
}  // namespace velmor::backend
