// Staff keys: trimming, the exact "auth_keys.json", owner-only mode, loading at start.
#include "backend/accounts/keys.h"

#include <gtest/gtest.h>

#include "backend/app.h"
#include "base/log.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::readText;
using testing::writeText;

// Read and write for the owner, nothing for group or others. The cast is needed because integers
// do not convert to fs::perms implicitly.
constexpr fs::perms kOwnerOnly = static_cast<fs::perms>(0600);

using testing::modeOf;
TEST(StaffKeys, SetKeysTrimsClearsAndWritesTheExactFile) {
  testing::TempDir dir;
  // The log goes to the same folder as the keys, where the end of the test reads it back as
  // "app.log".
  base::initLogger(dir.path());
  KeyStore keys(env::foldersUnder(dir.path()));
  // The arguments are the mod, op and guide keys in that order. Spaces, tabs and newlines around a
  // key are dropped.
  EXPECT_EQ(keys.SetKeys("  mod-secret\t ", "", "guide-secret\n"),
            (Json{{"success", true}, {"message", "Anahtarlar başarıyla kaydedildi"}}));
  // Fixes the two-space indent, the key order and the missing final newline. An empty key is
  // written as "" rather than left out, and the guide key is stored under "rehberKey".
  EXPECT_EQ(readText(dir / "auth_keys.json"),
            "{\n  \"modKey\": \"mod-secret\",\n  \"opKey\": \"\",\n  \"rehberKey\": "
            "\"guide-secret\"\n}");
  EXPECT_EQ(modeOf(dir / "auth_keys.json"), kOwnerOnly);
  // GetKeys says whether each key is set and never gives its value; staffKeys() below returns the
  // values themselves.
  EXPECT_EQ(keys.GetKeys(),
            (Json{{"modKeySet", true}, {"opKeySet", false}, {"rehberKeySet", true}}));
  StaffKeys inForce = keys.staffKeys();
  EXPECT_EQ(inForce.mod, "mod-secret");
  EXPECT_EQ(inForce.op, "");
  EXPECT_EQ(inForce.guide, "guide-secret");

  // A second call replaces all three at once.
  EXPECT_EQ(keys.SetKeys("", " op-secret ", " \n"),
            (Json{{"success", true}, {"message", "Anahtarlar başarıyla kaydedildi"}}));
  // The op key " op-secret " is set, while " \n" trims to nothing and counts as not set. The first
  // call's mod and guide keys are gone, so an empty argument clears a key instead of keeping it.
  EXPECT_EQ(keys.GetKeys(),
            (Json{{"modKeySet", false}, {"opKeySet", true}, {"rehberKeySet", false}}));

  const std::string log = readText(dir / "app.log");
  EXPECT_NE(log.find("Keys set and saved - mod: true, op: false, rehber: true"), std::string::npos);
  EXPECT_NE(log.find("Keys set and saved - mod: false, op: true, rehber: false"),
            std::string::npos);
  // Covers both calls, since the log holds the lines of each.
  for (const char* secret : {"mod-secret", "op-secret", "guide-secret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(StaffKeys, AWiderPreexistingFileBecomesOwnerOnly) {
  testing::TempDir dir;
  writeText(dir / "auth_keys.json", "{}");
  // A creation mode applies to new files, so overwriting this one has to narrow its permissions
  // explicitly.
  fs::permissions(dir / "auth_keys.json", static_cast<fs::perms>(0666));
  KeyStore keys(env::foldersUnder(dir.path()));
  EXPECT_EQ(keys.SetKeys("m", "o", "r")["success"], true);
  EXPECT_EQ(modeOf(dir / "auth_keys.json"), kOwnerOnly);
  // Reads the keys back from disk, which shows that narrowing the mode did not lose the content.
  auto loaded = keys.loadAuthConfig();
  ASSERT_TRUE(loaded.ok());
  // Joining the three values checks them in one step: "m", "o" and "r" in any other order would
  // not give "mor".
  EXPECT_EQ(loaded->mod + loaded->op + loaded->guide, "mor");
}

TEST(StaffKeys, AFailedWriteKeepsTheKeysForThisRun) {
  testing::TempDir dir;
  base::initLogger(dir.path());
  // A folder at this path makes the write fail whatever rights the test runs with, which a
  // read-only file would not do for root.
  fs::create_directories(dir / "auth_keys.json");  // a folder where the file belongs
  KeyStore keys(env::foldersUnder(dir.path()));
  Json result = keys.SetKeys("mod-secret", "", "");
  // The answer is a failure although the keys are in force: they stay in memory until the program
  // ends but are not on disk.
  EXPECT_EQ(result["success"], false);
  const std::string message = result["message"];
  const std::string prefix = "Anahtarlar geçici olarak ayarlandı ancak kaydedilemedi: ";
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  // A reason must follow the prefix, but its wording is left open.
  EXPECT_GT(message.size(), prefix.size());
  EXPECT_EQ(message.find("mod-secret"), std::string::npos);
  EXPECT_EQ(keys.GetKeys()["modKeySet"], true);
  const std::string log = readText(dir / "app.log");
  EXPECT_NE(log.find("Failed to save auth keys:"), std::string::npos);
  EXPECT_EQ(log.find("mod-secret"), std::string::npos);
}

TEST(StaffKeys, LoadingTheStoredFile) {
  // When ok is false, the keys member is not looked at.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    bool ok;
    StaffKeys keys;
  };
  // A missing file is a normal start with empty keys, and unknown names are ignored. A wrong type
  // in one key fails the whole load, even though the mod key beside it is readable.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, true, {}},
      {"all three", R"({"modKey":"a","opKey":"b","rehberKey":"c"})", true, {"a", "b", "c"}},
      {"absent keys are empty", R"({"rehberKey":"c","other":1})", true, {"", "", "c"}},
      {"array", "[]", false, {}},
      {"cut short", R"({"modKey":"top-secret-key)", false, {}},
      {"wrong type", R"({"modKey":"top-secret-key","opKey":7})", false, {}},
      {"not JSON", "top-secret-key", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the missing-file case cannot find a file left by another.
    testing::TempDir dir;
    if (c.content) writeText(dir / "auth_keys.json", *c.content);
    KeyStore keys(env::foldersUnder(dir.path()));
    auto loaded = keys.loadAuthConfig();
    ASSERT_EQ(loaded.ok(), c.ok) << (loaded.ok() ? "" : loaded.error().message());
    if (c.ok) {
      EXPECT_EQ(loaded->mod, c.keys.mod);
      EXPECT_EQ(loaded->op, c.keys.op);
      EXPECT_EQ(loaded->guide, c.keys.guide);
    } else {
      // JSON errors can quote the text they stopped at, so the message is checked for the start of
      // the stored key.
      EXPECT_EQ(loaded.error().message().find("top-secret"), std::string::npos)
          << loaded.error().message();
    }
  }
}

TEST(StaffKeys, AnUnreadableFileIsAnError) {
  testing::TempDir dir;
  // Something exists at the path but cannot be read as a file, which must not pass for the missing
  // file that loads as empty keys.
  fs::create_directories(dir / "auth_keys.json");
  KeyStore keys(env::foldersUnder(dir.path()));
  EXPECT_FALSE(keys.loadAuthConfig().ok());
}

// Points a whole application start at a temporary home. Members are destroyed in reverse order, so
// the two ScopedEnv objects go before the folder they refer to.
struct StartFixture {
  testing::TempDir home;
  testing::ScopedEnv homeEnv{"HOME", home.path().c_str()};
  // With this variable unset, the data folder falls back to ".local/share" under HOME, the path
  // that dataDir() builds.
  testing::ScopedEnv xdgEnv{"XDG_DATA_HOME", nullptr};
  fs::path dataDir() const { return home / ".local" / "share" / ".velmorlauncher"; }
};

TEST(StaffKeys, NewAppLoadsTheKeysAndLogsOnlyWhetherEachIsSet) {
  StartFixture f;
  // Must be written before NewApp, which reads the keys while starting.
  writeText(f.dataDir() / "auth_keys.json",
            R"({"modKey":"mod-secret","opKey":"","rehberKey":"guide-secret"})");
  auto app = NewApp(base::Deployment{});
  ASSERT_TRUE(app.ok());
  EXPECT_EQ((*app)->keys().GetKeys(),
            (Json{{"modKeySet", true}, {"opKeySet", false}, {"rehberKeySet", true}}));
  EXPECT_EQ((*app)->keys().staffKeys().guide, "guide-secret");
  const std::string log = readText(f.dataDir() / "app.log");
  EXPECT_NE(log.find("Loaded persisted keys - mod: true, op: false, rehber: true"),
            std::string::npos)
      << log;
  // The word is part of both stored values, so one search covers them.
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST(StaffKeys, NewAppStartsWithEmptyKeysWhenTheFileIsMissingOrBroken) {
  {
    // The inner blocks end one fixture before the next begins, so the second start gets a home and
    // environment of its own.
    StartFixture f;
    auto app = NewApp(base::Deployment{});
    ASSERT_TRUE(app.ok());
    EXPECT_EQ((*app)->keys().GetKeys(),
              (Json{{"modKeySet", false}, {"opKeySet", false}, {"rehberKeySet", false}}));
    // A missing file loads successfully as empty keys and so logs the "Loaded" line; the broken
    // file below takes the failure path.
    EXPECT_NE(readText(f.dataDir() / "app.log")
                  .find("Loaded persisted keys - mod: false, op: false, rehber: false"),
              std::string::npos);
  }
  {
    StartFixture f;
    // Cut off after a complete mod key. That key is not salvaged: the start goes on with it unset.
    writeText(f.dataDir() / "auth_keys.json", R"({"modKey":"mod-secret","opKey":)");
    auto app = NewApp(base::Deployment{});
    ASSERT_TRUE(app.ok());
    EXPECT_EQ((*app)->keys().GetKeys()["modKeySet"], false);
    const std::string log = readText(f.dataDir() / "app.log");
    EXPECT_NE(log.find("No persisted keys found or failed to load: "), std::string::npos) << log;
    EXPECT_EQ(log.find("mod-secret"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace velmor::backend
