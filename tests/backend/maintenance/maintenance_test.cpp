/*
 * Runs the maintenance operations against a temporary data folder and compares both the JSON map
 * they return and what is left on disk. Tests typically fill folders through the fixture's data()
 * and game() paths, call one operation and then look for what should be gone and what should have
 * stayed. Opening folders is checked with a script put first on PATH, which writes down the
 * arguments it receives. Some tests change state of the whole process, namely PATH, the working
 * directory and the folders set by env::SetDirs, so they depend on that being set or put back in
 * the right order.
 */
#include "backend/maintenance/maintenance.h"

#include <gtest/gtest.h>

#include <thread>

#include "backend/app.h"
#include "backend/mods/user_mods.h"
#include "backend/play/crash_analysis.h"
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

// The order of the members matters, as they are initialized in the order declared: `folders` needs
// `dir`, `settings` and `mods` need `folders`, and `maintenance` is given all of them but `dir`
// and `shell`.
struct MaintenanceFixture {
  testing::TempDir dir;
  testing::RecordingEventSink sink;
  testing::FakeShellPort shell;
  env::Folders folders = env::foldersUnder(dir / "data");
  SettingsStore settings{folders.root};
  UserMods mods{folders, shell};
  Maintenance maintenance{folders, sink, settings, mods};
  // The installer's own check of the instance reads its folders.
  MaintenanceFixture() { (void)env::SetDirs(dir / "data"); }
  fs::path data() const { return dir / "data"; }
  fs::path game() const { return dir / "data" / "instances" / "Velmor"; }
};

TEST(ClearCache, RemovesTheDataCacheAndCountsItsBytes) {
  MaintenanceFixture f;
  writeText(f.data() / "cache" / "a.bin", std::string(1048576, 'a'));
  writeText(f.data() / "cache" / "deep" / "b.bin", std::string(524288, 'b'));
  fs::create_directories(f.data() / "cache" / "empty");
  // 1048576 + 524288 = 1572864 bytes, and divided by 1048576 that is 1.50 MB. The nested file
  // counts, the empty folder adds nothing.
  EXPECT_EQ(f.maintenance.ClearCache(),
            (Json{{"success", true}, {"message", "1.50 MB temizlendi"}, {"cleared", 1572864}}));
  EXPECT_FALSE(fs::exists(f.data() / "cache"));
  EXPECT_TRUE(fs::exists(f.data()));
  // Nothing there: success with zero.
  EXPECT_EQ(f.maintenance.ClearCache(),
            (Json{{"success", true}, {"message", "0.00 MB temizlendi"}, {"cleared", 0}}));
}

TEST(ClearCache, LeavesACacheFolderOfTheWorkingDirectoryAlone) {
  MaintenanceFixture f;
  const fs::path before = fs::current_path();
  fs::create_directories(f.dir / "work");
  // A relative "cache" would now lead to the player's file. The working directory belongs to the
  // whole process, so it is put back straight after the call, before any check.
  fs::current_path(f.dir / "work");
  writeText(f.dir / "work" / "cache" / "player.txt", "mine");
  Json result = f.maintenance.ClearCache();
  fs::current_path(before);
  EXPECT_EQ(result["cleared"], 0);
  EXPECT_EQ(readText(f.dir / "work" / "cache" / "player.txt"), "mine");
}

TEST(ClearGameCache, RemovesTheThreeFoldersAndReportsTheCount) {
  MaintenanceFixture f;
  // With nothing to remove the call still succeeds, and still sends its status event.
  EXPECT_EQ(f.maintenance.ClearGameCache(),
            (Json{{"success", true}, {"message", "0 klasör temizlendi"}, {"cleared", 0}}));
  // Fatal, because the next check reads element 0.
  ASSERT_EQ(f.sink.named("status").size(), 1u);
  EXPECT_EQ(f.sink.named("status")[0].payload,
            (Json{{"message", "✅ Oyun önbelleği temizlendi"}, {"type", "success"}}));

  writeText(f.game() / "logs" / "latest.log", "x");
  writeText(f.game() / "crash-reports" / "crash-1.txt", "x");
  writeText(f.game() / "mods" / "keep.jar", "x");
  writeText(f.game() / "resourcepacks" / "keep.zip", "x");
  writeText(f.game() / "shaderpacks" / "keep.zip", "x");
  // Two of the three folders exist by now, logs and crash-reports; the third, .fabric, was never
  // made here. The count is of folders, not of files.
  EXPECT_EQ(f.maintenance.ClearGameCache(),
            (Json{{"success", true}, {"message", "2 klasör temizlendi"}, {"cleared", 2}}));
  EXPECT_FALSE(fs::exists(f.game() / "logs"));
  EXPECT_FALSE(fs::exists(f.game() / "crash-reports"));
  for (const char* kept : {"mods/keep.jar", "resourcepacks/keep.zip", "shaderpacks/keep.zip"}) {
    EXPECT_TRUE(fs::exists(f.game() / kept)) << kept;
  }
  // With crash-reports gone, the reader has to answer with empty text.
  EXPECT_EQ(readLatestCrashReport(f.game()), "");
}

// Links met while clearing are removed as links: what they point at, outside the folders
// being cleared, stays whole.
TEST(ClearCache, LinksInsideTheClearedFoldersAreNeverFollowed) {
  MaintenanceFixture f;
  const fs::path outside = f.dir / "outside";
  writeText(outside / "folder" / "keep.txt", "folder file");
  writeText(outside / "file.txt", "single file");
  struct Case {
    fs::path folder;   // cleared by the operation
    const char* link;  // inside it ("" for the folder itself)
    fs::path target;
  };
  // Covers links to a folder, to a file deeper down and to nothing, and a cleared folder that is a
  // link itself.
  const Case cases[] = {
      {f.data() / "cache", "to-folder", outside / "folder"},
      {f.data() / "cache", "deep/er/to-file", outside / "file.txt"},
      {f.data() / "cache", "dangling", outside / "missing"},
      {f.game() / "logs", "to-folder", outside / "folder"},
      {f.game() / "crash-reports", "", outside / "folder"},
      {f.game() / ".fabric", "processed/to-file", outside / "file.txt"},
  };
  for (const Case& c : cases) {
    // Joining an empty name would give "crash-reports/" with a trailing separator. Its
    // parent_path() is the folder itself, which would then be created as a real directory where
    // the link has to go.
    const fs::path link = *c.link == '\0' ? c.folder : c.folder / c.link;
    fs::create_directories(link.parent_path());
    fs::create_symlink(c.target, link);
  }
  EXPECT_EQ(f.maintenance.ClearCache()["success"], true);
  // The three are logs, crash-reports and .fabric, so a folder that is only a link is counted like
  // a real one.
  EXPECT_EQ(f.maintenance.ClearGameCache(),
            (Json{{"success", true}, {"message", "3 klasör temizlendi"}, {"cleared", 3}}));
  for (const Case& c : cases) {
    // exists() on a plain path follows links and would call a dangling one absent while it is
    // still there. symlink_status() looks at the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(c.folder))) << c.folder / c.link;
  }
  EXPECT_EQ(readText(outside / "folder" / "keep.txt"), "folder file");
  EXPECT_EQ(readText(outside / "file.txt"), "single file");
}

TEST(WebViewData, MovesOutOfTheCacheOnceAndIsNeverCleared) {
  // The three flags set up the starting state, and `kept` must hold both after the move and after
  // the cache is cleared.
  struct Case {
    const char* label;
    bool earlier;      // "cache/webview" holds data of an earlier version
    bool current;      // "webview" exists already
    bool earlierLink;  // "cache/webview" is a link to a folder elsewhere
    const char* kept;  // what "webview/cookies" holds afterwards ("" = nothing)
  };
  // Earlier data moves only if no "webview" exists yet; otherwise the current data wins. A link in
  // the old place is neither moved nor followed, so its "elsewhere" cookies don't turn up in
  // "webview".
  const Case cases[] = {
      {"first start after the move", true, false, false, "earlier"},
      {"both present", true, true, false, "current"},
      {"only the new folder", false, true, false, "current"},
      {"clean machine", false, false, false, ""},
      {"a link in the old place", false, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new fixture for each case, so that no folder from the case before decides the move.
    MaintenanceFixture f;
    const fs::path earlier = f.data() / "cache" / "webview";
    if (c.earlier) writeText(earlier / "cookies", "earlier");
    if (c.current) writeText(f.data() / "webview" / "cookies", "current");
    if (c.earlierLink) {
      writeText(f.dir / "elsewhere" / "cookies", "elsewhere");
      fs::create_directories(earlier.parent_path());
      fs::create_directory_symlink(f.dir / "elsewhere", earlier);
    }

    EXPECT_EQ(prepareWebViewDataDir(f.data()), f.data() / "webview");
    EXPECT_EQ(readText(f.data() / "webview" / "cookies"), c.kept);
    // Kept where it was only when there is a newer folder; cache clearing takes it then.
    EXPECT_EQ(fs::exists(fs::symlink_status(earlier)), (c.earlier && c.current) || c.earlierLink);

    // Also takes what the move left behind, the older folder or the link, while "webview" lies
    // beside the cache and stays.
    EXPECT_EQ(f.maintenance.ClearCache()["success"], true);
    EXPECT_EQ(readText(f.data() / "webview" / "cookies"), c.kept);
    EXPECT_FALSE(fs::exists(fs::symlink_status(f.data() / "cache")));
    if (c.earlierLink) {
      EXPECT_EQ(readText(f.dir / "elsewhere" / "cookies"), "elsewhere");
    }
  }
}

// Stand-in for the system's opener on PATH: records each argument on its own line.
struct FakeOpener {
  // `searchPath` has to come before `path`, which reads it while being built. `bin` stands first
  // in it so that this xdg-open is found before the system's, and the usual folders stay so that
  // the script can find mv.
  testing::TempDir bin;
  fs::path record = bin / "record.txt";
  std::string searchPath = bin.path().string() + ":/usr/bin:/bin";
  testing::ScopedEnv path{"PATH", searchPath.c_str()};
  FakeOpener() {
    // The script writes to a ".tmp" name and then renames it. The record thus appears under its
    // final name only when complete, and waitForRecord() can't read half of it.
    writeText(bin / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " +
                                    record.string() + ".tmp && mv " + record.string() + ".tmp " +
                                    record.string() + "\n");
    fs::permissions(bin / "xdg-open", static_cast<fs::perms>(0755));
  }
  // Polls because the opener may still be running when the call returns. It gives up after 500
  // rounds of 10 ms, about 5 s, and the caller's comparison then fails.
  std::string waitForRecord() {
    for (int i = 0; i < 500 && !fs::exists(record); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return readText(record);
  }
};

TEST(OpenFolder, HandsThePathToTheOpenerAsOneArgument) {
  MaintenanceFixture f;
  FakeOpener opener;
  // A shell would split this at the space and the semicolon and run the touch. The record must
  // show one pair of brackets around the unchanged text, and PWNED must turn up neither in the
  // temporary folder nor in the working directory.
  const std::string path = (f.dir / "a folder; $(touch PWNED) 'x'").string();
  EXPECT_EQ(f.maintenance.OpenFolder(path), (Json{{"success", true}}));
  EXPECT_EQ(opener.waitForRecord(), "[" + path + "]\n");
  EXPECT_FALSE(fs::exists(f.dir / "PWNED"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "PWNED"));
}

TEST(OpenFolder, TheFolderOpenersCreateTheirFolderFirst) {
  MaintenanceFixture f;
  // Holds member function pointers, so one loop can call all four openers. The launcher's logs lie
  // in the data folder, the game's logs in the instance.
  const struct {
    Json (Maintenance::*open)();
    fs::path folder;
  } cases[] = {
      {&Maintenance::OpenLauncherLogsFolder, f.data() / "logs"},
      {&Maintenance::OpenGameFolder, f.game()},
      {&Maintenance::OpenModsFolder, f.game() / "mods"},
      {&Maintenance::OpenLogsFolder, f.game() / "logs"},
  };
  for (const auto& c : cases) {
    // Needed anew in each round: an existing record would end waitForRecord() at once with the
    // previous folder's path.
    FakeOpener opener;
    EXPECT_EQ((f.maintenance.*c.open)(), (Json{{"success", true}}));
    EXPECT_TRUE(fs::is_directory(c.folder)) << c.folder;
    EXPECT_EQ(opener.waitForRecord(), "[" + c.folder.string() + "]\n");
  }
}

TEST(OpenFolder, AMissingOpenerIsReportedInTheMap) {
  MaintenanceFixture f;
  testing::TempDir empty;
  // PATH holds a single empty folder, so no xdg-open can be found.
  testing::ScopedEnv path("PATH", empty.path().c_str());
  Json result = f.maintenance.OpenFolder(f.dir.path().string());
  EXPECT_EQ(result["success"], false);
  EXPECT_FALSE(result["message"].get<std::string>().empty());
  // OpenURL reports failure through its result's ok(), not through a map with "success".
  EXPECT_FALSE(f.maintenance.OpenURL("https://example.org").ok());
}

TEST(DiagnosticReport, ReadsWhatIsThereAndLeavesOutUnreadableSettings) {
  MaintenanceFixture f;
  writeText(f.game() / "mods" / "a.jar", "x");
  writeText(f.game() / "mods" / "MOD.JAR", "x");
  writeText(f.game() / "mods" / "b.jar.disabled", "x");
  writeText(f.game() / "instance.toml", "");
  writeText(f.data() / "java" / "jdk" / "bin" / "java", "x");
  // The stored "userModsEnabled" of 0 disagrees with the list on purpose. The report must give 1
  // of 2, counted from the entries' own "enabled" flags.
  writeText(f.data() / "mod_config.json",
            R"({"userModsEnabled":0,"userMods":[{"fileName":"u.jar","enabled":true,"size":1},)"
            R"({"fileName":"v.jar","enabled":false,"size":1}]})");
  // Broken JSON costs the report its settings keys and nothing else; the other values must still
  // be there.
  writeText(f.data() / "extended_settings.json", "{broken");

  Json report = f.maintenance.GetDiagnosticReport();
  EXPECT_EQ(report["os"], "linux");
  EXPECT_GE(report["numCPU"].get<int>(), 1);
  EXPECT_GT(report["totalRAM_GB"].get<double>(), 0.0);
  EXPECT_FALSE(report.contains("ramAllocation"));
  EXPECT_FALSE(report.contains("garbageCollector"));
  EXPECT_FALSE(report.contains("jvmArgs"));
  EXPECT_FALSE(report.contains("success"));
  // Of the three files only a.jar ends in lower-case ".jar"; MOD.JAR and b.jar.disabled do not add
  // to the count.
  EXPECT_EQ(report["modCount"], 1);
  EXPECT_EQ(report["javaFound"], true);
  EXPECT_EQ(report["javaPath"], (f.data() / "java" / "jdk" / "bin" / "java").string());
  EXPECT_EQ(report["javaNeedsRedownload"], false);
  EXPECT_EQ(report["instanceExists"], true);
  EXPECT_EQ(report["userModsEnabled"], 1);
  EXPECT_EQ(report["userModsTotal"], 2);
  EXPECT_EQ(report["latestCrash"], "");

  // A missing file is different from a broken one: the settings keys come back, filled with
  // defaults.
  fs::remove(f.data() / "extended_settings.json");
  Json defaults = f.maintenance.GetDiagnosticReport();
  EXPECT_TRUE(defaults.contains("ramAllocation"));
  EXPECT_TRUE(defaults.contains("jvmArgs"));
}

TEST(DiagnosticReport, LooksForJavaInTheFoldersItWasGiven) {
  MaintenanceFixture f;
  testing::TempDir elsewhere;
  // Points the process-wide folders away from the fixture's after Maintenance was built. Java lies
  // only in the fixture's folder, so a lookup through the global folders would miss it.
  ASSERT_TRUE(env::SetDirs(elsewhere.path()).ok());
  writeText(f.data() / "java" / "jdk" / "bin" / "java", "x");
  // The marker is empty, so its presence alone has to set javaNeedsRedownload.
  writeText(f.data() / "java" / ".needs_redownload", "");
  Json report = f.maintenance.GetDiagnosticReport();
  EXPECT_EQ(report["javaFound"], true);
  EXPECT_EQ(report["javaPath"], (f.data() / "java" / "jdk" / "bin" / "java").string());
  EXPECT_EQ(report["javaNeedsRedownload"], true);
}

TEST(MapText, KeysInOrderAndValuesInTheirNaturalForm) {
  // The keys are given out of order and must come out sorted. Strings lose their quotes, and the
  // list {1, "z"} becomes "[1 z]", with spaces instead of commas.
  EXPECT_EQ(mapText(Json{{"b", true}, {"a", 3}, {"c", "x y"}, {"d", 1.5}, {"e", {1, "z"}}}),
            "map[a:3 b:true c:x y d:1.5 e:[1 z]]");
  EXPECT_EQ(mapText(Json::object()), "map[]");
}

}  // namespace
}  // namespace velmor::backend
