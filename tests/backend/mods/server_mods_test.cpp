/*
 * Checks how the game's mods folder is brought in line with a manifest, using a real HTTP server
 * on the local machine. `ServerMods` fetches the list, verifies each named jar by its SHA-256,
 * re-enables or downloads what is needed, then disables jars that neither the manifest nor the
 * player's list knows, and records the server's names in server_mods.json. The tests follow a run
 * through the files left behind, the events in the sink and the requests the server counted. Later
 * tests call `installMod` and the small file helpers directly.
 */
#include "backend/mods/server_mods.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <mutex>

#include "backend/mods/user_mods.h"
#include "base/digest.h"
#include "internal/env/env.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::readText;
using testing::writeText;

// The server API: "/mods.json" and mod files under "/files/".
class ModServer {
 public:
  // Both handlers run on the server's threads while the test thread changes or reads the same
  // fields, so each access goes through `mutex_`.
  ModServer() {
    http_.server().Get("/mods.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = manifestStatus_;
      res.set_content(manifest_, manifestType_);
    });
    http_.server().Get(R"(/files/(.+))",
                       [this](const httplib::Request& req, httplib::Response& res) {
                         // The hook is copied under the lock but called outside it. `mutex_` is
                         // not recursive, so a hook that used one of the setters here would
                         // otherwise block itself, and a slow one would hold up the test thread.
                         std::function<void()> hook;
                         {
                           std::lock_guard lock(mutex_);
                           hook = onFileRequest_;
                         }
                         if (hook) hook();
                         std::lock_guard lock(mutex_);
                         const std::string name = req.matches[1];
                         // Counted before the file is looked up, so requests answered with 404
                         // count as well.
                         ++requests_[name];
                         userAgent_ = req.get_header_value("User-Agent");
                         auto it = files_.find(name);
                         if (it == files_.end()) {
                           res.status = 404;
                           return;
                         }
                         res.set_content(it->second, "application/java-archive");
                       });
    // Comes last, when the routes are in place; the address it returns is used for the manifest
    // and the files.
    base_ = http_.start();
  }

  void setManifest(std::string body, int status = 200, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
    manifestStatus_ = status;
    manifestType_ = std::move(type);
  }
  // Runs on the server's thread before a mod file is answered.
  void onFileRequest(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onFileRequest_ = std::move(hook);
  }
  void setFile(const std::string& name, std::string content) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(content);
  }
  // Asking for a name that was never requested adds it with a count of 0, which leaves
  // `totalRequests` unchanged.
  int requests(const std::string& name) {
    std::lock_guard lock(mutex_);
    return requests_[name];
  }
  int totalRequests() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& [name, count] : requests_) n += count;
    return n;
  }
  std::string userAgent() {
    std::lock_guard lock(mutex_);
    return userAgent_;
  }
  // Needs no lock: `base_` is set once in the constructor and not changed afterwards.
  const std::string& base() const { return base_; }

 private:
  testing::HttpFixture http_;
  std::mutex mutex_;
  // An empty list by default, so a test that sets no manifest runs against a server without mods.
  std::string manifest_ = "[]";
  int manifestStatus_ = 200;
  std::string manifestType_ = "application/json";
  std::map<std::string, std::string> files_;
  std::function<void()> onFileRequest_;
  std::map<std::string, int> requests_;
  std::string userAgent_;
  std::string base_;
};

// `serverMods` is built with `deployment()`, which asks `server` for its address, so `server`,
// `sink` and `userMods` must stay declared above it.
struct ServerModsFixture {
  testing::TempDir dir;
  testing::RecordingEventSink sink;
  testing::FakeShellPort shell;
  ModServer server;
  UserMods userMods{env::foldersUnder(dir.path()), shell};
  ServerMods serverMods{deployment(), sink, userMods};

  // The build's own settings with just the two addresses replaced. The API address leads to the
  // local server; the web address shows up again in the User-Agent.
  base::Deployment deployment() const {
    base::Deployment d = base::Deployment::fromBuild();
    d.ServerApiBaseUrl = server.base();
    d.WebSiteBaseUrl = "https://web.example";
    return d;
  }
  fs::path mods() const { return dir / "instances" / "Velmor" / "mods"; }
  std::string manifestUrl() const { return server.base() + "/mods.json"; }
  base::Status check() { return serverMods.checkModsManifest(manifestUrl(), mods()); }

  // Keeps the order in which the events were sent, so the tests can compare whole sequences.
  std::vector<std::string> statuses(const std::string& type) const {
    std::vector<std::string> out;
    for (auto& e : sink.named("status")) {
      if (e.payload["type"] == type) out.push_back(e.payload["message"]);
    }
    return out;
  }
  std::vector<std::string> modals() const {
    std::vector<std::string> out;
    for (auto& e : sink.named("modal")) {
      out.push_back(e.payload["title"].get<std::string>() + " | " +
                    e.payload["message"].get<std::string>());
    }
    return out;
  }
};

// The hash comes from `content`, not from what the server holds under that name. A test makes a
// mismatch by giving the two different bytes. The default address is relative and is resolved
// against the API address.
Json entry(const std::string& name, const std::string& content, const std::string& url = "") {
  return Json{{"name", name},
              {"hash", base::sha256Hex(content)},
              {"url", url.empty() ? "files/" + name : url}};
}

TEST(ServerMods, BringsTheFolderInLineWithTheManifest) {
  ServerModsFixture f;
  f.server.setFile("fresh.jar", "fresh bytes");
  f.server.setFile("changed.jar", "new version");
  // Each entry takes its own path: ok.jar already matches, fresh.jar is missing, changed.jar has
  // other bytes, and back.jar exists only under its disabled name.
  f.server.setManifest(
      Json::array({entry("ok.jar", "ok bytes"), entry("fresh.jar", "fresh bytes"),
                   entry("changed.jar", "new version"), entry("back.jar", "was disabled")})
          .dump());
  writeText(f.mods() / "ok.jar", "ok bytes");
  writeText(f.mods() / "changed.jar", "old version");
  writeText(f.mods() / "back.jar.disabled", "was disabled");
  writeText(f.mods() / "ghost.jar", "nobody's");
  writeText(f.mods() / "mine-off.jar", "own mod, switched off");
  writeText(f.mods() / "notes.txt", "left alone");
  writeText(f.mods() / "old.jar.disabled", "left alone");
  // This puts mine-off.jar on the player's list. Being listed is enough to keep it from the sweep,
  // even switched off, whereas ghost.jar is on no list and gets disabled.
  ASSERT_EQ(f.userMods.ToggleUserMod("mine-off.jar", false)["success"], true);

  ASSERT_TRUE(f.check().ok());

  EXPECT_EQ(readText(f.mods() / "ok.jar"), "ok bytes");
  EXPECT_EQ(readText(f.mods() / "fresh.jar"), "fresh bytes");
  EXPECT_EQ(readText(f.mods() / "changed.jar"), "new version");
  // The disabled copy has the right hash, so it is renamed back instead of being downloaded; the
  // request total of 2 below confirms it.
  EXPECT_EQ(readText(f.mods() / "back.jar"), "was disabled");
  EXPECT_FALSE(fs::exists(f.mods() / "back.jar.disabled"));
  EXPECT_FALSE(fs::exists(f.mods() / "ghost.jar"));
  EXPECT_EQ(readText(f.mods() / "ghost.jar.disabled"), "nobody's");
  EXPECT_EQ(readText(f.mods() / "mine-off.jar"), "own mod, switched off");
  EXPECT_EQ(readText(f.mods() / "notes.txt"), "left alone");
  EXPECT_EQ(readText(f.mods() / "old.jar.disabled"), "left alone");
  // A finished download leaves no temporary file beside the mod.
  EXPECT_FALSE(fs::exists(f.mods() / "fresh.jar.tmp"));

  // Only the missing and the changed mod were fetched, with the launcher's User-Agent.
  EXPECT_EQ(f.server.requests("fresh.jar"), 1);
  EXPECT_EQ(f.server.requests("changed.jar"), 1);
  EXPECT_EQ(f.server.totalRequests(), 2);
  EXPECT_EQ(f.server.userAgent(), "VelmorLauncher/1.0 (+https://web.example)");

  // The names stand in manifest order and include the jars that were already in place, not just
  // those fetched in this run.
  EXPECT_EQ(readText(f.mods() / "server_mods.json"),
            "[\n  \"ok.jar\",\n  \"fresh.jar\",\n  \"changed.jar\",\n  \"back.jar\"\n]");

  // Each entry gets one checking message, and a second one follows only for a download. back.jar
  // has none, as it was merely renamed.
  EXPECT_EQ(f.modals(), (std::vector<std::string>{
                            "Mod Kontrolü | Modlar kontrol ediliyor: ok.jar (1/4)",
                            "Mod Kontrolü | Modlar kontrol ediliyor: fresh.jar (2/4)",
                            "Mod İndiriliyor | İndiriliyor: fresh.jar (2/4)",
                            "Mod Kontrolü | Modlar kontrol ediliyor: changed.jar (3/4)",
                            "Mod Güncelleniyor | Güncelleniyor: changed.jar (3/4)",
                            "Mod Kontrolü | Modlar kontrol ediliyor: back.jar (4/4)",
                        }));
  for (auto& e : f.sink.named("modal")) EXPECT_EQ(e.payload["type"], "loading");
  EXPECT_EQ(f.statuses("info"),
            (std::vector<std::string>{"📥 İndiriliyor: fresh.jar", "🔄 Güncelleniyor: changed.jar"}));
  // Counts downloads, so back.jar is not among the 2.
  EXPECT_EQ(f.statuses("success"), (std::vector<std::string>{"✅ 2 mod indirildi/güncellendi"}));

  // A second check finds everything in place: no downloads, no success status.
  f.sink.clear();
  // The total stays at 2 because it is counted over the server's whole life, while the sink was
  // emptied in between.
  ASSERT_TRUE(f.check().ok());
  EXPECT_EQ(f.server.totalRequests(), 2);
  EXPECT_TRUE(f.statuses("success").empty());
}

TEST(ServerMods, EmptyManifestDisablesUnknownJarsOnly) {
  ServerModsFixture f;
  writeText(f.mods() / "ghost.jar", "g");
  writeText(f.mods() / "mine.jar", "m");
  // No mine.jar lies in user_mods; the entry this makes in the player's list is enough to protect
  // the copy in the game's folder.
  ASSERT_EQ(f.userMods.ToggleUserMod("mine.jar", true)["success"], true);
  ASSERT_TRUE(f.check().ok());
  // With nothing to check there is nothing to show, yet the sweep and the tracking file still
  // follow.
  EXPECT_TRUE(f.sink.named("modal").empty());
  EXPECT_TRUE(f.sink.named("status").empty());
  EXPECT_TRUE(fs::exists(f.mods() / "ghost.jar.disabled"));
  EXPECT_TRUE(fs::exists(f.mods() / "mine.jar"));
  EXPECT_EQ(readText(f.mods() / "server_mods.json"), "[]");
  struct stat st {};
  ASSERT_EQ(::stat((f.mods() / "server_mods.json").c_str(), &st), 0);
  // The mask keeps the permission and special bits and drops the file type. Others than the owner
  // may read the file.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(ServerMods, SweepReadsThePlayersListWhenItRuns) {
  ServerModsFixture f;
  writeText(f.mods() / "ghost.jar", "g");
  writeText(f.mods() / "added-meanwhile.jar", "m");
  // An entry made before the check starts, to be told apart from the one the hook adds while it
  // runs.
  ASSERT_EQ(f.userMods.ToggleUserMod("listed-before.jar", false)["success"], true);
  writeText(f.mods() / "listed-before.jar", "b");
  f.server.setFile("fresh.jar", "fresh bytes");
  f.server.setManifest(Json::array({entry("fresh.jar", "fresh bytes")}).dump());
  // While the server's mods are fetched the player adds an own mod and the list changes.
  f.server.onFileRequest([&] {
    // Runs during the download of fresh.jar, thus after the check began and before its sweep. If
    // the list were read at the start, added-meanwhile.jar would be unknown and be disabled. An
    // ASSERT in here leaves only the hook.
    auto mods = f.userMods.loadModConfig();
    ASSERT_TRUE(mods.ok());
    mods->push_back({"added-meanwhile.jar", true, 1});
    ASSERT_TRUE(f.userMods.saveModConfig(*mods).ok());
  });
  ASSERT_TRUE(f.check().ok());
  EXPECT_TRUE(fs::exists(f.mods() / "fresh.jar"));
  EXPECT_TRUE(fs::exists(f.mods() / "added-meanwhile.jar"));
  EXPECT_TRUE(fs::exists(f.mods() / "listed-before.jar"));
  EXPECT_TRUE(fs::exists(f.mods() / "ghost.jar.disabled"));
  EXPECT_FALSE(fs::exists(f.mods() / "added-meanwhile.jar.disabled"));
}

TEST(ServerMods, UpperCaseHashNeverMatchesAndFailsAfterThreeDownloads) {
  ServerModsFixture f;
  f.server.setFile("a.jar", "content");
  Json e = entry("a.jar", "content");
  std::string upper = e["hash"];
  // The digest has the same value in capitals. Hashes are compared as text, letter by letter, so
  // even correct bytes do not match it.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  e["hash"] = upper;
  f.server.setManifest(Json::array({e, entry("later.jar", "later")}).dump());
  writeText(f.mods() / "ghost.jar", "g");

  auto st = f.check();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "mod a.jar indirilemedi veya doğrulanamadı (hash uyuşmazlığı)");
  // One download and two retries. The warnings below therefore begin at 2/3, as the first try is
  // no retry.
  EXPECT_EQ(f.server.requests("a.jar"), 3);
  // The first mod that cannot be verified ends the whole check, so the entries behind it are not
  // fetched.
  EXPECT_EQ(f.server.requests("later.jar"), 0);
  // The rejected download must not stay where the game would load it.
  EXPECT_FALSE(fs::exists(f.mods() / "a.jar"));
  EXPECT_EQ(f.statuses("warning"),
            (std::vector<std::string>{"⚠️ Tekrar deneniyor (2/3): a.jar",
                                      "⚠️ Tekrar deneniyor (3/3): a.jar"}));
  EXPECT_EQ(f.statuses("error"), (std::vector<std::string>{"❌ İndirilemedi: a.jar"}));
  // The check ended there: no sweep, no tracking file.
  EXPECT_TRUE(fs::exists(f.mods() / "ghost.jar"));
  EXPECT_FALSE(fs::exists(f.mods() / "server_mods.json"));
}

TEST(ServerMods, UrlWhoseLastElementIsNotTheNameFailsVerification) {
  ServerModsFixture f;
  f.server.setFile("other.jar", "content");
  // The bytes and the hash agree, but the download is saved under the last part of its address,
  // other.jar, while the check looks for a.jar. It finds none on each of the three tries.
  f.server.setManifest(Json::array({entry("a.jar", "content", "files/other.jar")}).dump());
  auto st = f.check();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "mod a.jar indirilemedi veya doğrulanamadı (hash uyuşmazlığı)");
  EXPECT_EQ(f.server.requests("other.jar"), 3);
  EXPECT_EQ(readText(f.mods() / "other.jar"), "content");
  EXPECT_FALSE(fs::exists(f.mods() / "a.jar"));
}

TEST(ServerMods, BadManifestsFailBeforeAnyFileIsTouched) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string prefix;
  };
  // Each body fails on another ground: the status, the syntax, the outer type, null, a field of
  // the wrong type, an element that is no object. Nearly all come with status 200, so the status
  // alone cannot be relied on.
  const Case cases[] = {
      {"404", "not here", 404, "manifest request returned status 404"},
      {"html", "<html><body>Bakım</body></html>", 200, "failed to decode manifest: "},
      {"object", R"({"name":"a.jar"})", 200, "failed to decode manifest: "},
      {"null", "null", 200, "failed to decode manifest: "},
      {"wrong type", R"([{"name":5,"hash":"x","url":"y"}])", 200, "failed to decode manifest: "},
      {"array of strings", R"(["a.jar"])", 200, "failed to decode manifest: "},
  };
  for (const auto& c : cases) {
    ServerModsFixture f;
    f.server.setManifest(c.body, c.status, "text/html");
    writeText(f.mods() / "ghost.jar", "g");
    auto st = f.check();
    ASSERT_FALSE(st.ok()) << c.name;
    // `rfind` with position 0 looks at the very start only, so this asks whether the message
    // begins with the prefix. The rest is the parser's wording and is left open.
    EXPECT_EQ(st.error().message().rfind(c.prefix, 0), 0u)
        << c.name << ": " << st.error().message();
    // If an error page passed for an empty manifest, the sweep would disable ghost.jar. Nothing
    // may be shown, renamed or recorded before the manifest is understood.
    EXPECT_TRUE(f.sink.events().empty()) << c.name;
    EXPECT_TRUE(fs::exists(f.mods() / "ghost.jar")) << c.name;
    EXPECT_FALSE(fs::exists(f.mods() / "server_mods.json")) << c.name;
  }

  // Nothing listening.
  ServerModsFixture f;
  std::string closed;
  {
    // Started only to learn an address, and gone at the end of the block, so that nobody answers
    // there.
    testing::HttpFixture gone;
    closed = gone.start();
  }
  auto st = f.serverMods.checkModsManifest(closed + "/mods.json", f.mods());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("failed to download manifest: ", 0), 0u)
      << st.error().message();
  // The mods folder is not even created when the manifest cannot be fetched.
  EXPECT_FALSE(fs::exists(f.mods()));
}

TEST(ServerMods, NamesThatAreNotPlainFileNamesAreSkipped) {
  ServerModsFixture f;
  f.server.setFile("good.jar", "good");
  f.server.setFile("evil.jar", "evil");
  Json manifest = Json::array();
  // The entries point at a file the server does have, with its correct hash, so the name alone can
  // be the reason to skip them.
  for (const char* bad : {"../evil.jar", "sub/evil.jar", ".", "..", ""}) {
    manifest.push_back(entry(bad, "evil", "files/evil.jar"));
  }
  manifest.push_back(entry("good.jar", "good"));
  // A missing name is skipped like an empty one, whereas a name of the wrong type, as in the test
  // above, rejects the whole manifest.
  manifest.push_back(Json{{"hash", "x"}});  // no name at all
  f.server.setManifest(manifest.dump());

  ASSERT_TRUE(f.check().ok());
  EXPECT_EQ(f.server.requests("evil.jar"), 0);
  EXPECT_EQ(readText(f.mods() / "good.jar"), "good");
  EXPECT_FALSE(fs::exists(f.mods().parent_path() / "evil.jar"));
  EXPECT_FALSE(fs::exists(f.mods() / "sub"));
  EXPECT_EQ(readText(f.mods() / "server_mods.json"), "[\n  \"good.jar\"\n]");
  // Skipped entries do not count towards the total: the manifest has seven, yet the message says
  // 1/1.
  EXPECT_EQ(f.modals(),
            (std::vector<std::string>{"Mod Kontrolü | Modlar kontrol ediliyor: good.jar (1/1)",
                                      "Mod İndiriliyor | İndiriliyor: good.jar (1/1)"}));
}

TEST(InstallMod, ShortBodyFailsAndKeepsTheEarlierFile) {
  testing::TempDir dir;
  (void)env::SetDirs(dir.path());
  testing::HttpFixture http;
  http.server().Get("/short.jar", [](const httplib::Request&, httplib::Response& res) {
    // Announces 1000 bytes, sends 900 and then gives up. Without comparing the two numbers the cut
    // file would look like a finished download.
    res.set_content_provider(1000, "application/java-archive",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               std::string part(900, 'x');
                               sink.write(part.data(), part.size());
                               return false;  // the server gives up: connection closed
                             });
  });
  http.server().Get("/broken.jar", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("oops", "text/plain");
  });
  const std::string base = http.start();
  const fs::path mods = dir / "instances" / "Velmor" / "mods";
  writeText(mods / "short.jar", "earlier good file");
  writeText(mods / "broken.jar", "earlier good file");

  auto st = installMod(mods, base + "/short.jar", "https://web.example");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "incomplete download: expected 1000 bytes, got 900 bytes");
  // The earlier jar may be replaced only once the new one is complete, so a broken connection
  // costs the player nothing.
  EXPECT_EQ(readText(mods / "short.jar"), "earlier good file");
  EXPECT_FALSE(fs::exists(mods / "short.jar.tmp"));

  st = installMod(mods, base + "/broken.jar", "https://web.example");
  ASSERT_FALSE(st.ok());
  // The server's error text "oops" must not end up as the content of the jar either.
  EXPECT_EQ(st.error().message(), "mod download failed with status 500: " + base + "/broken.jar");
  EXPECT_EQ(readText(mods / "broken.jar"), "earlier good file");
  EXPECT_FALSE(fs::exists(mods / "broken.jar.tmp"));

  // The last part of the address would become the file name, and ".." would mean the folder above.
  // The call has to fail and leave the mods folder standing.
  st = installMod(mods, base + "/files/..", "https://web.example");
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(fs::is_directory(mods));

  std::string closed;
  {
    testing::HttpFixture gone;
    closed = gone.start();
  }
  st = installMod(mods, closed + "/x.jar", "https://web.example");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message().rfind("failed to request mod: ", 0), 0u) << st.error().message();
}

TEST(InstallMod, StreamsTheBodyIntoTheInstanceModsFolder) {
  testing::TempDir dir;
  (void)env::SetDirs(dir.path());
  testing::HttpFixture http;
  // 3 MiB and 17 bytes: too large to arrive in one piece, and uneven, so the short last piece has
  // to be written as well.
  const std::string big(3 * 1024 * 1024 + 17, 'z');
  http.server().Get("/m/big.jar", [&big](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/java-archive");
  });
  const std::string base = http.start();
  // This folder does not exist yet and belongs to another instance than the usual one.
  // `installMod` creates it and goes by the path it is given.
  ASSERT_TRUE(
      installMod(dir / "instances" / "Other" / "mods", base + "/m/big.jar", "https://web.example")
          .ok());
  const fs::path file = dir / "instances" / "Other" / "mods" / "big.jar";
  EXPECT_EQ(fs::file_size(file), big.size());
  // The right size would not reveal pieces written in the wrong order or twice; the digest does.
  EXPECT_EQ(*computeSHA256(file), base::sha256Hex(big));
}

TEST(ServerModHelpers, DigestTrackingAndRenames) {
  testing::TempDir dir;
  writeText(dir / "abc", "abc");
  // The well-known SHA-256 test value for "abc", so the function is measured against the standard
  // and not against the project's own `sha256Hex`.
  EXPECT_EQ(*computeSHA256(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(computeSHA256(dir / "missing").ok());

  // No tracking file means an empty list, not an error; that is the state before the first check.
  auto none = loadTrackedMods(dir.path());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(saveTrackedMods(dir.path(), {"a.jar", "b <x>.jar"}).ok());
  EXPECT_EQ(readText(dir / "server_mods.json"), "[\n  \"a.jar\",\n  \"b \\u003cx\\u003e.jar\"\n]");
  EXPECT_EQ(*loadTrackedMods(dir.path()), (std::vector<std::string>{"a.jar", "b <x>.jar"}));
  // One element that is no string makes the whole list an error, instead of being skipped with the
  // rest kept.
  writeText(dir / "server_mods.json", R"(["a.jar", 3])");
  EXPECT_FALSE(loadTrackedMods(dir.path()).ok());

  // disableMod replaces an older disabled copy; enableMod replaces the live file.
  writeText(dir / "m.jar", "new");
  writeText(dir / "m.jar.disabled", "old");
  // "new" takes the place of "old" under the disabled name; the older copy is lost.
  disableMod(dir / "m.jar");
  EXPECT_FALSE(fs::exists(dir / "m.jar"));
  EXPECT_EQ(readText(dir / "m.jar.disabled"), "new");
  writeText(dir / "m.jar", "other");
  // Now the other way round: the live "other" gives way to the disabled "new", and the disabled
  // name is free again.
  enableMod(dir / "m.jar");
  EXPECT_EQ(readText(dir / "m.jar"), "new");
  EXPECT_FALSE(fs::exists(dir / "m.jar.disabled"));
  // With no disabled copy left, the live file has to stay. Deleting it before looking for the copy
  // would lose the mod.
  enableMod(dir / "m.jar");  // nothing to enable
  // A jar that does not exist is passed over, and no empty disabled file may appear for it.
  disableMod(dir / "none.jar");
  EXPECT_EQ(readText(dir / "m.jar"), "new");
  EXPECT_FALSE(fs::exists(dir / "none.jar.disabled"));
}

}  // namespace
}  // namespace velmor::backend
