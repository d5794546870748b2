/*
 * Checks saved profiles: each keeps a copy of the settings and of the own mods' states under a
 * name, and loading one puts both back and makes its name the active one. In each fixture the
 * settings, mods and profiles share one temporary folder. The usual path is to set a state, save
 * it, change it, load the profile and see the first state return. Several tests edit or break the
 * files between calls, so they rely on the profiles being read from disk again at each call. The
 * last two cover the refusal during a repair and saves from many threads.
 */
#include "backend/settings/profiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "backend/mods/user_mods.h"
#include "backend/play/game_session.h"
#include "backend/settings/settings.h"
#include "internal/env/env.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::readText;
using testing::writeText;

struct ProfilesFixture {
  testing::TempDir dir;
  testing::FakeShellPort shell;
  SettingsStore settings{dir.path()};
  UserMods mods{env::foldersUnder(dir.path()), shell};
  Profiles profiles{dir.path(), settings, mods};
  ProfilesFixture() {
    settings.setMemoryProbe([] { return 16ull << 30; });
  }
  fs::path profilesFile() const { return dir / "profiles.json"; }
  // Starts from the defaults on each call, so an earlier change to another setting is lost. The
  // value is stored through the settings, where the next SaveProfile picks it up. A failed
  // ASSERT_EQ leaves only this helper; the calling test goes on.
  void setRam(int64_t ram) {
    ExtendedSettings s = defaultExtendedSettings(12);
    s.RamAllocation = ram;
    ASSERT_EQ(settings.SaveExtendedSettings(s)["success"], true);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // Held in a variable so that the answer outlives the loop over its "profiles" part.
    const Json list = profiles.GetProfiles();
    for (auto& p : list["profiles"]) out.push_back(p["name"]);
    return out;
  }
};

// Answers are compared whole, here and with kSaved, so an additional field fails a test just as a
// wrong message does.
Json failure(const std::string& message) {
  return Json{{"success", false}, {"message", message}};
}

const Json kSaved{{"success", true}, {"message", "Profil başarıyla kaydedildi"}};

TEST(Profiles, NoFileMeansNoProfiles) {
  ProfilesFixture f;
  EXPECT_EQ(f.profiles.GetProfiles(),
            (Json{{"success", true}, {"profiles", Json::array()}, {"activeProfile", ""}}));
  // Listing treats a missing file as an empty list, but loading and deleting report it as a
  // failure.
  Json load = f.profiles.LoadProfile("x");
  EXPECT_EQ(load["success"], false);
  const std::string message = load["message"];
  EXPECT_EQ(message.rfind("Profiller yüklenemedi: ", 0), 0u) << message;
  // The cause that follows the prefix is not pinned down, only that there is one.
  EXPECT_GT(message.size(), std::string("Profiller yüklenemedi: ").size());
  EXPECT_EQ(f.profiles.DeleteProfile("x"), failure("Failed to load profiles"));
  EXPECT_EQ(f.profiles.SaveProfile(""), failure("Profil adı boş olamaz"));
  EXPECT_FALSE(fs::exists(f.profilesFile()));
}

TEST(Profiles, FileIsIndentedInFieldOrder) {
  ProfilesFixture f;
  ASSERT_EQ(f.profiles.SaveProfile("Ana <1>"), kSaved);
  // Compared byte for byte, including the two-space indent and the lack of a final newline. The
  // raw string is interrupted once to insert the default JVM arguments.
  const std::string expected = R"({
  "profiles": [
    {
      "name": "Ana \u003c1\u003e",
      "settings": {
        "ramAllocation": 4,
        "maxRam": 12,
        "garbageCollector": "G1GC",
        "chunkDistance": 12,
        "vsync": true,
        "fullscreen": false,
        "jvmArgs": ")" + std::string(kDefaultJvmArgs) +
                               R"(",
        "closeOnGameStart": false,
        "windowWidth": 1280,
        "windowHeight": 720,
        "theme": "dark"
      },
      "userMods": []
    }
  ],
  "activeProfile": ""
})";
  EXPECT_EQ(readText(f.profilesFile()), expected);
  struct stat st {};
  ASSERT_EQ(::stat(f.profilesFile().c_str(), &st), 0);
  // The mask strips the file type from st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(Profiles, SaveReplacesInPlaceAndLoadAndDeleteMoveTheActiveName) {
  ProfilesFixture f;
  f.setRam(3);
  ASSERT_EQ(f.profiles.SaveProfile("A"), kSaved);
  f.setRam(5);
  ASSERT_EQ(f.profiles.SaveProfile("B"), kSaved);
  f.setRam(7);
  // The second save of "A" overwrites its 3 with 7 but keeps its place before "B"; removing and
  // appending it would give B, A.
  ASSERT_EQ(f.profiles.SaveProfile("A"), kSaved);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"A", "B"}));
  Json profiles = f.profiles.GetProfiles();
  EXPECT_EQ(profiles["profiles"][0]["settings"]["ramAllocation"], 7);
  EXPECT_EQ(profiles["activeProfile"], "");  // saving never changes it

  Json loaded = f.profiles.LoadProfile("B");
  EXPECT_EQ(loaded["success"], true);
  EXPECT_EQ(loaded["message"], "Profil başarıyla yüklendi");
  // The settings held 7 just before this load, so 5 can only come from the copy stored in "B".
  EXPECT_EQ(loaded["settings"]["ramAllocation"], 5);
  EXPECT_EQ(loaded["userMods"], Json::array());
  EXPECT_EQ(f.settings.GetExtendedSettings().value.RamAllocation, 5);
  EXPECT_EQ(f.profiles.GetProfiles()["activeProfile"], "B");

  ASSERT_EQ(f.profiles.SaveProfile("C"), kSaved);
  EXPECT_EQ(f.profiles.GetProfiles()["activeProfile"], "B");

  // Deleting a profile that is not active leaves the active name alone; deleting the active one,
  // as happens next, clears it to an empty string.
  EXPECT_EQ(f.profiles.DeleteProfile("A"),
            (Json{{"success", true}, {"message", "Profile deleted successfully"}}));
  EXPECT_EQ(f.profiles.GetProfiles()["activeProfile"], "B");
  EXPECT_EQ(f.profiles.DeleteProfile("B")["success"], true);
  EXPECT_EQ(f.profiles.GetProfiles()["activeProfile"], "");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"C"}));
  EXPECT_EQ(f.profiles.DeleteProfile("B"), failure("Profile not found"));
}

TEST(Profiles, NamesDifferingInCaseAreDifferentProfiles) {
  ProfilesFixture f;
  f.setRam(2);
  ASSERT_EQ(f.profiles.SaveProfile("Main"), kSaved);
  f.setRam(6);
  ASSERT_EQ(f.profiles.SaveProfile("main"), kSaved);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Main", "main"}));
  // "MAIN" differs from both stored names, so a lookup that ignored case would wrongly find one.
  // The 2 read from "Main" next shows that saving "main" with 6 did not overwrite it.
  EXPECT_EQ(f.profiles.LoadProfile("MAIN"), failure("Profil bulunamadı: MAIN"));
  EXPECT_EQ(f.profiles.LoadProfile("Main")["settings"]["ramAllocation"], 2);
  EXPECT_EQ(f.profiles.DeleteProfile("main")["success"], true);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Main"}));
}

TEST(Profiles, LoadAppliesModStatesWithoutTouchingModFiles) {
  ProfilesFixture f;
  writeText(f.dir / "user_mods" / "a.jar", "aa");
  writeText(f.dir / "user_mods" / "b.jar", "bbb");
  ASSERT_EQ(f.mods.ToggleUserMod("b.jar", false)["success"], true);
  ASSERT_EQ(f.profiles.SaveProfile("with-mods"), kSaved);
  Json saved = f.profiles.GetProfiles()["profiles"][0]["userMods"];
  // The sizes are the byte counts of the contents written above: "aa" gives 2 and "bbb" gives 3.
  EXPECT_EQ(saved, (Json{{{"fileName", "a.jar"}, {"enabled", true}, {"size", 2}},
                         {{"fileName", "b.jar"}, {"enabled", false}, {"size", 3}}}));

  // An empty profile, saved before the own mods existed.
  ProfilesFixture other;
  // This fixture has its own folder without mods, so "bare" is stored with an empty mod list.
  ASSERT_EQ(other.profiles.SaveProfile("bare"), kSaved);
  auto bare = loadProfiles(other.dir.path());
  ASSERT_TRUE(bare.ok());
  auto list = loadProfiles(f.dir.path());
  ASSERT_TRUE(list.ok());
  // The profile is carried over through the file functions, not through f.profiles, which still
  // has to find it when "bare" is loaded below.
  list->Profiles.push_back(bare->Profiles[0]);
  ASSERT_TRUE(saveProfiles(f.dir.path(), *list).ok());

  // Now both mods are off. Loading "with-mods" has to turn a.jar on again and leave b.jar off, so
  // a load that did nothing would be noticed.
  ASSERT_EQ(f.mods.ToggleUserMod("a.jar", false)["success"], true);
  ASSERT_EQ(f.profiles.LoadProfile("with-mods")["success"], true);
  Json listed = f.mods.GetUserMods()["userMods"];
  // The listing also says what each jar declares; the profile keeps the states only.
  for (Json& m : listed) {
    for (const char* key : {"modId", "name", "version", "problems"}) m.erase(key);
  }
  EXPECT_EQ(listed, saved);

  // No saved states: every own mod counts as enabled again.
  Json loaded = f.profiles.LoadProfile("bare");
  ASSERT_EQ(loaded["success"], true);
  // Loading replaces the stored states rather than merging them: b.jar was off until now, and a
  // merge with an empty list would have left it so.
  EXPECT_EQ(readText(f.dir / "mod_config.json"), R"({"userMods":[]})");
  const Json mods = f.mods.GetUserMods();
  ASSERT_EQ(mods["userMods"].size(), 2u);
  for (auto& m : mods["userMods"]) EXPECT_EQ(m["enabled"], true);
  EXPECT_EQ(readText(f.dir / "user_mods" / "b.jar"), "bbb");
}

TEST(Profiles, NullModListRoundTrips) {
  ProfilesFixture f;
  // The mod list is null, not empty, and the active name belongs to no profile in the file.
  // Loading has to keep the null and replace the stale name with "n".
  writeText(f.profilesFile(),
            R"({"profiles":[{"name":"n","settings":{"ramAllocation":3},"userMods":null}],)"
            R"("activeProfile":"gone"})");
  Json loaded = f.profiles.LoadProfile("n");
  ASSERT_EQ(loaded["success"], true);
  EXPECT_TRUE(loaded["userMods"].is_null());
  EXPECT_EQ(loaded["settings"]["ramAllocation"], 3);
  // Settings missing from the stored profile read as empty values; they are not filled in with
  // defaults such as "dark".
  EXPECT_EQ(loaded["settings"]["theme"], "");
  auto list = loadProfiles(f.dir.path());
  ASSERT_TRUE(list.ok());
  EXPECT_FALSE(list->Profiles[0].UserMods.has_value());
  EXPECT_EQ(list->ActiveProfile, "n");
  // The load rewrote the file to store the active name, and null must not have become [] on the
  // way.
  EXPECT_NE(readText(f.profilesFile()).find("\"userMods\": null"), std::string::npos);
}

TEST(Profiles, BrokenFilesAreReportedAndSaveStartsOver) {
  ProfilesFixture f;
  // The first body is cut off, the second has a number for a name, and the third an object where
  // the list belongs.
  for (const char* body : {"{", R"({"profiles":[{"name":7}]})", R"({"profiles":{}})"}) {
    writeText(f.profilesFile(), body);
    EXPECT_EQ(f.profiles.GetProfiles()["profiles"], Json::array()) << body;
    EXPECT_EQ(f.profiles.LoadProfile("x")["success"], false) << body;
    EXPECT_EQ(f.profiles.DeleteProfile("x"), failure("Failed to load profiles")) << body;
    // None of the three calls above may write, so a broken file keeps its content until the next
    // save replaces it.
    EXPECT_EQ(readText(f.profilesFile()), body);
  }
  ASSERT_EQ(f.profiles.SaveProfile("fresh"), kSaved);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"fresh"}));

  // Settings that cannot be read are not saved as a profile.
  writeText(f.dir / "extended_settings.json", "{broken");
  // Saving copies the current settings, so it has to stop when they cannot be read, and the stored
  // list stays as it was.
  Json result = f.profiles.SaveProfile("bad");
  EXPECT_EQ(result["success"], false);
  EXPECT_EQ(result["message"].get<std::string>().rfind("Ayarlar okunamadı: ", 0), 0u);
  EXPECT_EQ(f.names(), (std::vector<std::string>{"fresh"}));
}

TEST(Profiles, LoadFailsWhenSettingsCannotBeApplied) {
  ProfilesFixture f;
  ASSERT_EQ(f.profiles.SaveProfile("p"), kSaved);
  fs::create_directories(f.dir / "extended_settings.json");  // cannot be replaced
  EXPECT_EQ(f.profiles.LoadProfile("p"), failure("Ayarlar uygulanamadı"));
  // A load that fails on the settings must not make the profile active.
  EXPECT_EQ(f.profiles.GetProfiles()["activeProfile"], "");
}

TEST(Profiles, LoadWithMissingModFilesAppliesTheRestAndNamesThem) {
  ProfilesFixture f;
  writeText(f.dir / "user_mods" / "keep.jar", "k");
  writeText(f.dir / "user_mods" / "gone.jar", "gg");
  writeText(f.dir / "user_mods" / "also-gone.jar", "a");
  ASSERT_EQ(f.mods.ToggleUserMod("keep.jar", false)["success"], true);
  f.setRam(6);
  ASSERT_EQ(f.profiles.SaveProfile("p"), kSaved);
  fs::remove(f.dir / "user_mods" / "gone.jar");
  fs::remove(f.dir / "user_mods" / "also-gone.jar");
  f.setRam(2);
  // Settings and mod state now both differ from the saved ones (2 against 6, on against off), so
  // the checks below prove that the load applied them despite the missing files.
  ASSERT_EQ(f.mods.ToggleUserMod("keep.jar", true)["success"], true);

  const Json loaded = f.profiles.LoadProfile("p");
  EXPECT_EQ(loaded["success"], true);
  EXPECT_EQ(loaded["message"], "Profil başarıyla yüklendi");
  auto missing = loaded["missingMods"].get<std::vector<std::string>>();
  // Sorted so that the check does not depend on the order in which the missing mods are reported.
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(missing, (std::vector<std::string>{"also-gone.jar", "gone.jar"}));
  EXPECT_EQ(f.settings.GetExtendedSettings().value.RamAllocation, 6);
  const Json listed = f.mods.GetUserMods()["userMods"];
  // The profile's entries for absent files must not appear as mods: only keep.jar is listed, and
  // it is off again.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["enabled"], false);
  EXPECT_EQ(f.profiles.GetProfiles()["activeProfile"], "p");

  // All present: nothing to report.
  writeText(f.dir / "user_mods" / "gone.jar", "gg");
  writeText(f.dir / "user_mods" / "also-gone.jar", "a");
  // With nothing missing the field is still there, as an empty list.
  EXPECT_EQ(f.profiles.LoadProfile("p")["missingMods"], Json::array());
}

// While a repair runs, a profile is neither saved nor applied (the repair reads the settings
// and the own mods' states): nothing is written. Once it is over both work.
TEST(Profiles, SaveAndLoadAreRefusedWhileARepairRuns) {
  ProfilesFixture f;
  GameSession session;
  // The callback refers to the local session, so saving and loading are possible only while that
  // lives. It is asked at each call: the same object refuses during the repair and works after it.
  f.profiles.holdAgainstRepairsWith([&] { return session.holdAgainstRepair(); });
  f.setRam(3);
  ASSERT_EQ(f.profiles.SaveProfile("Hafif"), kSaved);
  // The current 5 differs from the 3 in "Hafif", so a load that slipped through would change the
  // settings file compared below.
  f.setRam(5);
  const std::string profiles = readText(f.profilesFile());
  const std::string settings = readText(f.dir / "extended_settings.json");

  ASSERT_TRUE(session.claimRepair());
  const Json refused = failure("⚠️ Onarım sürüyor, bitince tekrar deneyin");
  EXPECT_EQ(f.profiles.SaveProfile("Yeni"), refused);
  EXPECT_EQ(f.profiles.LoadProfile("Hafif"), refused);
  EXPECT_EQ(readText(f.profilesFile()), profiles);
  EXPECT_EQ(readText(f.dir / "extended_settings.json"), settings);
  session.endRepair();

  EXPECT_EQ(f.profiles.LoadProfile("Hafif")["success"], true);
  EXPECT_EQ(f.settings.GetExtendedSettings().value.RamAllocation, 3);
  EXPECT_EQ(f.profiles.SaveProfile("Yeni"), kSaved);
}

// Profiles saved at once from many threads are all kept.
TEST(Profiles, SavedAtOnceAreAllKept) {
  ProfilesFixture f;
  constexpr int kThreads = 6;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&f, round, i] {
        // Each save adds to one shared list in one file. If two threads read the same list, the
        // later write would drop the other's profile and fewer than 3 * 6 = 18 names would remain.
        EXPECT_EQ(f.profiles.SaveProfile(fmt::format("p-{}-{}", round, i)), kSaved);
      });
    }
    // The threads use the fixture by reference, so they must be finished before it is read or
    // destroyed.
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(f.names().size(), 3u * kThreads);
}

}  // namespace
}  // namespace velmor::backend
