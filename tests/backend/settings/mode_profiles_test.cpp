/*
 * Checks the links from game modes to saved profiles: how they are set, replaced and removed, and
 * what a deleted profile or an unreadable file does to them. Each test builds its own fixture,
 * whose settings, mods, profiles and links work on one temporary folder. The link store gets
 * nothing but that folder's path, so it learns of profiles through the files there. A link is
 * accepted only for a profile already saved, which is why the tests save profiles first and then
 * compare the answers, the visible links and the file's text.
 */
#include "backend/settings/mode_profiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "backend/mods/user_mods.h"
#include "backend/settings/profiles.h"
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

// The order of the members matters: the folder comes first because the others take its path, and
// settings and mods come before the profiles built from them. Destruction runs the other way, so
// the folder goes last.
struct ModeProfilesFixture {
  testing::TempDir dir;
  testing::FakeShellPort shell;
  SettingsStore settings{dir.path()};
  UserMods mods{env::foldersUnder(dir.path()), shell};
  Profiles profiles{dir.path(), settings, mods};
  ModeProfiles links{dir.path()};
  ModeProfilesFixture() {
    // A fixed 16 GiB (16 << 30 = 17179869184 bytes) keeps the test machine's own memory out of the
    // results. Without "ull" the shift would overflow a 32-bit int.
    settings.setMemoryProbe([] { return 16ull << 30; });
  }
  fs::path linksFile() const { return dir / "mode_profiles.json"; }
  // Drops the "success" field, so a test that cares about it has to compare the whole answer.
  Json current() { return links.GetModeProfiles()["modeProfiles"]; }
};

Json answer(bool success, const std::string& message) {
  return Json{{"success", success}, {"message", message}};
}

TEST(ModeProfiles, SetAndRemoveLinksToExistingProfiles) {
  ModeProfilesFixture f;
  EXPECT_EQ(f.links.GetModeProfiles(), (Json{{"success", true}, {"modeProfiles", Json::object()}}));
  ASSERT_EQ(f.profiles.SaveProfile("Hafif")["success"], true);
  ASSERT_EQ(f.profiles.SaveProfile("Gölgeli")["success"], true);

  struct Case {
    std::string playId, name;
    Json answer, after;
  };
  // The rows build on each other, so their order matters. Row 3 moves "bedwars" from "Hafif" to
  // "Gölgeli", row 4 removes "survival" by an empty name, and the last two are refused and must
  // leave {"bedwars": "Gölgeli"} as it was. "hafif" fails because names are matched with their
  // case.
  const Case cases[] = {
      {"bedwars", "Hafif", answer(true, "Profil oyun moduna bağlandı"), {{"bedwars", "Hafif"}}},
      {"survival",
       "Gölgeli",
       answer(true, "Profil oyun moduna bağlandı"),
       {{"bedwars", "Hafif"}, {"survival", "Gölgeli"}}},
      {"bedwars",
       "Gölgeli",
       answer(true, "Profil oyun moduna bağlandı"),
       {{"bedwars", "Gölgeli"}, {"survival", "Gölgeli"}}},
      {"survival",
       "",
       answer(true, "Oyun modunun profil bağlantısı kaldırıldı"),
       {{"bedwars", "Gölgeli"}}},
      {"bedwars", "hafif", answer(false, "Profil bulunamadı: hafif"), {{"bedwars", "Gölgeli"}}},
      {"", "Hafif", answer(false, "Oyun modu boş olamaz"), {{"bedwars", "Gölgeli"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.links.SetModeProfile(c.playId, c.name), c.answer) << c.playId << "/" << c.name;
    EXPECT_EQ(f.current(), c.after) << c.playId << "/" << c.name;
  }
  EXPECT_EQ(readText(f.linksFile()), "{\n  \"bedwars\": \"Gölgeli\"\n}");
  EXPECT_EQ(testing::modeOf(f.linksFile()), static_cast<fs::perms>(0644));
}

// A link to a deleted profile is not shown; reading writes nothing, and the next change drops
// it from the file.
TEST(ModeProfiles, LinkToADeletedProfileIsHiddenAndDroppedAtTheNextChange) {
  ModeProfilesFixture f;
  ASSERT_EQ(f.profiles.SaveProfile("A")["success"], true);
  ASSERT_EQ(f.profiles.SaveProfile("B")["success"], true);
  ASSERT_EQ(f.links.SetModeProfile("skyblock", "A")["success"], true);
  ASSERT_EQ(f.links.SetModeProfile("towny", "B")["success"], true);
  ASSERT_EQ(f.profiles.DeleteProfile("A")["success"], true);
  // Taken after the deletion, so the comparison below concerns the read alone.
  const std::string stored = readText(f.linksFile());

  EXPECT_EQ(f.current(), (Json{{"towny", "B"}}));
  EXPECT_EQ(readText(f.linksFile()), stored) << "a read wrote the file";
  ASSERT_EQ(f.links.SetModeProfile("parkur", "B")["success"], true);
  // "parkur" comes before "towny" although it was linked later: the keys are written in sorted
  // order.
  EXPECT_EQ(readText(f.linksFile()), "{\n  \"parkur\": \"B\",\n  \"towny\": \"B\"\n}");
}

// While "profiles.json" cannot be read every link is hidden, none is lost: removing one link
// then keeps all the others.
TEST(ModeProfiles, UnreadableProfilesHideLinksButNeverDropThem) {
  ModeProfilesFixture f;
  ASSERT_EQ(f.profiles.SaveProfile("A")["success"], true);
  for (const char* mode : {"skyblock", "towny", "parkur"}) {
    ASSERT_EQ(f.links.SetModeProfile(mode, "A")["success"], true);
  }
  const std::string profiles = readText(f.dir / "profiles.json");
  for (const char* broken : {"{broken", ""}) {
    SCOPED_TRACE(broken);
    // An empty entry stands for a missing file, not for a file with no content.
    if (*broken == '\0') {
      fs::remove(f.dir / "profiles.json");
    } else {
      writeText(f.dir / "profiles.json", broken);
    }
    EXPECT_EQ(f.current(), Json::object());
    // This write happens while no profile can be read. If it dropped hidden links as a normal
    // change does, "skyblock" and "parkur" would be gone once the profiles are back.
    EXPECT_EQ(f.links.SetModeProfile("towny", ""),
              answer(true, "Oyun modunun profil bağlantısı kaldırıldı"));
    writeText(f.dir / "profiles.json", profiles);
    EXPECT_EQ(f.current(), (Json{{"skyblock", "A"}, {"parkur", "A"}}));
    // Puts the third link back, so the second round starts from the same three.
    ASSERT_EQ(f.links.SetModeProfile("towny", "A")["success"], true);
  }
}

// Links set at once from many threads are all kept.
TEST(ModeProfiles, LinksSetAtOnceAreAllKept) {
  ModeProfilesFixture f;
  ASSERT_EQ(f.profiles.SaveProfile("A")["success"], true);
  constexpr int kThreads = 8;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The numbers are captured by value because the loops change them while the threads run.
      // Each call changes one shared file, so an unguarded read and write would lose links and
      // leave fewer than 5 * 8 = 40.
      threads.emplace_back([&f, round, i] {
        EXPECT_EQ(f.links.SetModeProfile(fmt::format("mode-{}-{}", round, i), "A")["success"],
                  true);
      });
    }
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(f.current().size(), 5u * kThreads);
}

TEST(ModeProfiles, BadFileReadsAsNoLinksAndIsLogged) {
  ModeProfilesFixture f;
  ASSERT_EQ(f.profiles.SaveProfile("A")["success"], true);
  // The first body is cut off; the other three are valid JSON of the wrong shape.
  for (const char* body : {"{", "[]", R"({"bedwars": 3})", "\"A\""}) {
    writeText(f.linksFile(), body);
    ::testing::internal::CaptureStdout();
    // The log goes to standard output, so the read has to fall inside the capture.
    const Json got = f.current();
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(got, Json::object()) << body;
    EXPECT_NE(log.find("Mode profiles"), std::string::npos) << body << ": " << log;
    // A new link starts the file over.
    ASSERT_EQ(f.links.SetModeProfile("parkur", "A")["success"], true) << body;
    EXPECT_EQ(f.current(), (Json{{"parkur", "A"}})) << body;
  }
}

TEST(ModeProfiles, FileIsReplacedWholeNeverRewrittenInPlace) {
  ModeProfilesFixture f;
  ASSERT_EQ(f.profiles.SaveProfile("A")["success"], true);
  ASSERT_EQ(f.links.SetModeProfile("bedwars", "A")["success"], true);
  const std::string before = readText(f.linksFile());
  // A second name for the old file: a writer that rewrote the file in place would change it.
  ASSERT_EQ(::link(f.linksFile().c_str(), (f.dir / "old-links").c_str()), 0);
  ASSERT_EQ(f.links.SetModeProfile("towny", "A")["success"], true);
  EXPECT_EQ(readText(f.dir / "old-links"), before);
  EXPECT_EQ(f.current(), (Json{{"bedwars", "A"}, {"towny", "A"}}));
  for (const auto& entry : fs::directory_iterator(f.dir.path())) {
    // No temporary file named after the real one may stay behind once a change is done.
    const std::string name = entry.path().filename();
    EXPECT_EQ(name.find("mode_profiles.json."), std::string::npos) << name;
  }

  // A folder in the file's place cannot be replaced: the answer says so.
  fs::remove(f.linksFile());
  // The child makes the folder non-empty, so neither a rename nor a plain remove can clear the
  // way.
  fs::create_directories(f.linksFile() / "x");
  const Json failed = f.links.SetModeProfile("bedwars", "A");
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(failed["message"].get<std::string>().rfind("Profil bağlantısı kaydedilemedi: ", 0), 0u)
      << failed;
}

}  // namespace
}  // namespace velmor::backend
