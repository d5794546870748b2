/*
 * Checks how launcher settings are read and saved as JSON, and how one key is edited in a
 * line-based options file. The settings tests mostly go through a fixture that pairs a temporary
 * folder with a fake memory size, because the upper RAM limit is derived from physical memory on
 * each read. Each case then compares both the returned record and the exact bytes left on disk, so
 * that reads which must not write are told apart from the one that does. The option tests call a
 * free function on a path and need no store.
 */
#include "backend/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// The folder is declared before the store because members are built in declaration order and the
// store takes its path. Destruction runs the other way, so the store goes first. The probe holds
// its own copy of the memory size.
struct SettingsFixture {
  testing::TempDir dir;
  SettingsStore settings{dir.path()};
  explicit SettingsFixture(uint64_t memory = 16 * kGiB) {
    settings.setMemoryProbe([memory] { return memory; });
  }
  fs::path extendedFile() const { return dir / "extended_settings.json"; }
  fs::path smallFile() const { return dir / "settings.json"; }
};

// Gives 0 when the file cannot be examined, so a missing file fails a comparison with 0644. The
// mask drops the file type bits and keeps the permission bits together with setuid, setgid and
// sticky.
mode_t fileMode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(Settings, MaxRamAndDefaultAllocationFollowPhysicalMemory) {
  struct Case {
    uint64_t gib;
    int64_t maxRam;
    int64_t ram;
  };
  // The limits fit three quarters of memory rounded down, but at least 2: 5 GiB gives 3.75, so 3,
  // while 2 GiB gives 1.5 and is raised to 2. The default allocation is 4 or the limit, whichever
  // is smaller, so it stops growing at 6 GiB.
  const Case cases[] = {{0, 2, 2}, {2, 2, 2}, {3, 2, 2},   {4, 3, 3},  {5, 3, 3},
                        {6, 4, 4}, {8, 6, 4}, {16, 12, 4}, {32, 24, 4}};
  for (const auto& c : cases) {
    SettingsFixture f(c.gib * kGiB);
    auto ext = f.settings.GetExtendedSettings();
    EXPECT_FALSE(ext.error) << c.gib;
    EXPECT_EQ(ext.value.MaxRam, c.maxRam) << c.gib << " GiB";
    EXPECT_EQ(ext.value.RamAllocation, c.ram) << c.gib << " GiB";
    auto small = f.settings.GetSettings();
    EXPECT_FALSE(small.error);
    EXPECT_EQ(small.value, (Settings{c.ram, c.maxRam})) << c.gib << " GiB";
    // Reading never creates the files.
    EXPECT_FALSE(fs::exists(f.extendedFile()));
    EXPECT_FALSE(fs::exists(f.smallFile()));
  }
}

TEST(Settings, MissingFileGivesTheFullDefaults) {
  // A probe that reports zero bytes still yields the lowest limit of 2, and the default allocation
  // is held to it.
  SettingsFixture f(0);
  auto ext = f.settings.GetExtendedSettings();
  ASSERT_FALSE(ext.error);
  // The values are positional, in the order of the saved JSON keys: RAM, limit, collector, chunk
  // distance, vsync, fullscreen, JVM arguments, close on start, width, height, theme. Swapping two
  // fields of the same type would shift values without a compile error.
  ExtendedSettings expected{2,     2,    "G1GC", 12,    true, false, std::string(kDefaultJvmArgs),
                            false, 1280, 720,    "dark"};
  EXPECT_EQ(ext.value, expected);
  // The comparison above uses the same constant on both sides, so a changed default would pass it.
  // The fixed length catches text that was lost or added.
  EXPECT_EQ(kDefaultJvmArgs.size(), 196u);
}

TEST(Settings, FileHoldingOnlyRamAllocationReadsOtherFieldsAsEmpty) {
  SettingsFixture f(16 * kGiB);
  writeText(f.extendedFile(), R"({"ramAllocation":6})");
  auto ext = f.settings.GetExtendedSettings();
  ASSERT_FALSE(ext.error);
  // A file that exists is not merged with the full defaults: absent keys become empty, zero or
  // false. Two fields are the exception, the limit derived from 16 GiB and the JVM string.
  ExtendedSettings expected{6,     12, "", 0, false, false, std::string(kDefaultJvmArgs),
                            false, 0,  0,  ""};
  EXPECT_EQ(ext.value, expected);
  // The default JVM string is not written back.
  EXPECT_EQ(readText(f.extendedFile()), R"({"ramAllocation":6})");
}

TEST(Settings, StoredRamIsCappedButHasNoLowerBound) {
  struct Case {
    const char* file;
    int64_t ram;
  };
  // With 16 GiB the limit is 12, so 32 is cut to 12 and 8 stays. A stored maxRam of 64 is ignored
  // in favour of the derived one, and zero or negative allocations pass through unchanged.
  const Case cases[] = {{R"({"ramAllocation":32})", 12},
                        {R"({"ramAllocation":8,"maxRam":64})", 8},
                        {R"({"ramAllocation":0})", 0},
                        {R"({"ramAllocation":-3})", -3},
                        {R"({"ramAllocation":6,"unknownKey":[1,2]})", 6}};
  for (const auto& c : cases) {
    SettingsFixture f(16 * kGiB);
    writeText(f.extendedFile(), c.file);
    // Both files get the same body because the two readers must agree on the cap and on skipping
    // unknown keys.
    writeText(f.smallFile(), c.file);
    auto ext = f.settings.GetExtendedSettings();
    EXPECT_FALSE(ext.error) << c.file;
    EXPECT_EQ(ext.value.RamAllocation, c.ram) << c.file;
    EXPECT_EQ(ext.value.MaxRam, 12) << c.file;
    auto small = f.settings.GetSettings();
    EXPECT_FALSE(small.error) << c.file;
    EXPECT_EQ(small.value, (Settings{c.ram, 12})) << c.file;
  }
}

TEST(Settings, BrokenFilesGiveDefaultsWithTheErrorAndStayUntouched) {
  // Covers text that is not JSON, an empty file, values of the wrong type, a fraction, an integer
  // too large for 64 bits, and valid JSON whose top level is not an object.
  const char* bodies[] = {
      "not json",
      "",
      R"({"ramAllocation":"6"})",
      R"({"ramAllocation":6.5})",
      R"({"ramAllocation":true})",
      R"({"ramAllocation":99999999999999999999})",
      R"({"vsync":1})",
      R"({"theme":5})",
      R"({"jvmArgs":["-Xss1m"]})",
      R"([{"ramAllocation":6}])",
      R"("text")",
  };
  for (const char* body : bodies) {
    SettingsFixture f(8 * kGiB);
    writeText(f.extendedFile(), body);
    writeText(f.smallFile(), body);
    auto ext = f.settings.GetExtendedSettings();
    // True for bodies whose wrongly typed key exists in the extended record but not in the small
    // one. Those must fail in the first reader and pass in the second.
    bool smallOnly = std::string(body).find("vsync") != std::string::npos ||
                     std::string(body).find("theme") != std::string::npos ||
                     std::string(body).find("jvmArgs") != std::string::npos;
    ASSERT_TRUE(ext.error) << body;
    EXPECT_FALSE(ext.error->message().empty());
    // 8 GiB gives a limit of 6. One bad value discards the whole file, so the result is the
    // complete default record and not a partly filled one.
    EXPECT_EQ(ext.value, defaultExtendedSettings(6)) << body;
    auto small = f.settings.GetSettings();
    if (smallOnly) {
      // Keys that Settings does not have are ignored there.
      EXPECT_FALSE(small.error) << body;
    } else {
      ASSERT_TRUE(small.error) << body;
      EXPECT_EQ(small.value, (Settings{4, 6})) << body;
    }
    // The body must survive the failed read, otherwise a single typing mistake would cost the
    // player the rest of the file.
    EXPECT_EQ(readText(f.extendedFile()), body);
    EXPECT_EQ(readText(f.smallFile()), body);
  }
}

TEST(Settings, DoubleTypoIsCorrectedAndStoredAgain) {
  SettingsFixture f(16 * kGiB);
  writeText(f.extendedFile(),
            R"({"ramAllocation":20,"jvmArgs":"-XX:+DisablcitGC -XX:+DisablcitGC","theme":"x"})");
  // This read also writes, because the JVM string needed correcting. Both misspelt occurrences are
  // replaced, not just the first.
  auto ext = f.settings.GetExtendedSettings();
  ASSERT_FALSE(ext.error);
  EXPECT_EQ(ext.value.JvmArgs, "-XX:+DisableExplicitGC -XX:+DisableExplicitGC");
  // Stored whole, with the derived MaxRam and the capped allocation.
  EXPECT_EQ(readText(f.extendedFile()),
            R"({"ramAllocation":12,"maxRam":12,"garbageCollector":"","chunkDistance":0,)"
            R"("vsync":false,"fullscreen":false,)"
            R"("jvmArgs":"-XX:+DisableExplicitGC -XX:+DisableExplicitGC",)"
            R"("closeOnGameStart":false,"windowWidth":0,"windowHeight":0,"theme":"x"})");
  EXPECT_EQ(fileMode(f.extendedFile()), 0644u);
}

TEST(Settings, SaveWritesKeysInFieldOrderCompactEscapedWithoutNewline) {
  SettingsFixture f(16 * kGiB);
  // The limit of 99 is deliberately above what 16 GiB allows, which shows that saving stores the
  // record as given and that the cap belongs to reading. The angle brackets and the ampersand
  // exercise the escaping.
  ExtendedSettings s{6,    99,   "ZGC", 16,       false, true, "-Xss1m -Dx=<a&b>",
                     true, 1920, 1080,  "<light>"};
  auto result = f.settings.SaveExtendedSettings(s);
  EXPECT_EQ(result, (base::Json{{"success", true}, {"message", "Settings saved successfully"}}));
  EXPECT_EQ(readText(f.extendedFile()),
            R"({"ramAllocation":6,"maxRam":99,"garbageCollector":"ZGC","chunkDistance":16,)"
            R"("vsync":false,"fullscreen":true,"jvmArgs":"-Xss1m -Dx=\u003ca\u0026b\u003e",)"
            R"("closeOnGameStart":true,"windowWidth":1920,"windowHeight":1080,)"
            R"("theme":"\u003clight\u003e"})");
  EXPECT_EQ(fileMode(f.extendedFile()), 0644u);

  // Read back exactly, MaxRam derived again.
  auto back = f.settings.GetExtendedSettings();
  ASSERT_FALSE(back.error);
  s.MaxRam = 12;
  EXPECT_EQ(back.value, s);

  EXPECT_EQ(f.settings.SaveSettings(Settings{3, 40}),
            (base::Json{{"success", true}, {"message", "Settings saved successfully"}}));
  // The small record has its own file with two keys, so saving it leaves the extended file out of
  // the picture. The stored 40 is replaced by 12 on the next read.
  EXPECT_EQ(readText(f.smallFile()), R"({"ramAllocation":3,"maxRam":40})");
  EXPECT_EQ(fileMode(f.smallFile()), 0644u);
  EXPECT_EQ(f.settings.GetSettings().value, (Settings{3, 12}));
}

TEST(Settings, SaveIntoAMissingFolderFails) {
  // The subfolder is not created, so both saves must report failure through the returned JSON
  // instead of throwing or creating the folder.
  testing::TempDir dir;
  SettingsStore settings(dir / "gone");
  EXPECT_EQ(settings.SaveExtendedSettings(ExtendedSettings{}),
            (base::Json{{"success", false}, {"message", "Failed to save settings"}}));
  EXPECT_EQ(settings.SaveSettings(Settings{}),
            (base::Json{{"success", false}, {"message", "Failed to save settings"}}));
}

TEST(Settings, RecordsDecodeStrictlyFromTheBridge) {
  // The page's argument goes through from_json: wrong types are refused, not coerced.
  EXPECT_THROW(base::Json::parse(R"({"ramAllocation":"4"})").get<ExtendedSettings>(),
               base::Json::exception);
  EXPECT_THROW(base::Json::parse(R"({"vsync":"true"})").get<ExtendedSettings>(),
               base::Json::exception);
  // A null is treated like an absent key and leaves the field empty, and an unknown key is
  // skipped. Neither counts as a wrong type.
  auto s =
      base::Json::parse(R"({"ramAllocation":5,"theme":null,"other":1})").get<ExtendedSettings>();
  EXPECT_EQ(s.RamAllocation, 5);
  EXPECT_EQ(s.Theme, "");
}

TEST(SetMinecraftOption, EditsOnlyTheFirstExactKeyLine) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    const char* after;
  };
  // Text is split at newlines, so "a:1\n" is the line "a:1" plus an empty last line, and the
  // appended key lands after that empty line. An empty file is one empty line by the same rule. A
  // replaced line loses its carriage return because the return was part of it.
  const Case cases[] = {
      {"replaces the middle line", "a:1\nfullscreen:false\nb:2\n", "a:1\nfullscreen:true\nb:2\n"},
      {"appends after the empty last line", "a:1\n", "a:1\n\nfullscreen:true"},
      {"creates a missing file", nullptr, "fullscreen:true\n"},
      {"longer names and indented lines do not match", "fullscreenMode:1\n fullscreen:false\nb:2",
       "fullscreenMode:1\n fullscreen:false\nb:2\n"
       "fullscreen:true"},
      {"only the first match changes", "fullscreen:false\nfullscreen:false",
       "fullscreen:true\nfullscreen:false"},
      {"carriage returns stay part of their line", "a:1\r\nfullscreen:false\r\n",
       "a:1\r\nfullscreen:true\n"},
      {"an empty file", "", "\nfullscreen:true"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    fs::path options = dir / "options.txt";
    // A null body means no file, while an empty string creates an empty one. The two give
    // different results: only the missing file ends with a newline.
    if (c.before != nullptr) writeText(options, c.before);
    setMinecraftOption(options, "fullscreen", "true");
    EXPECT_EQ(readText(options), c.after) << c.name;
    EXPECT_EQ(fileMode(options), 0644u) << c.name;
  }
}

TEST(SetMinecraftOption, UnreadableFileIsLeftAlone) {
  testing::TempDir dir;
  fs::path options = dir / "options.txt";
  fs::create_directories(options);  // a folder cannot be read as a file
  setMinecraftOption(options, "fullscreen", "true");
  EXPECT_TRUE(fs::is_directory(options));
  // A missing parent folder: the write fails quietly.
  setMinecraftOption(dir / "no" / "options.txt", "fullscreen", "true");
  // The parent folder must not appear as a side effect of the failed write.
  EXPECT_FALSE(fs::exists(dir / "no"));
}

}  // namespace
}  // namespace velmor::backend
