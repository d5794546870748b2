/*
 * Exercises the updater from its pure helpers (version order, sizes, addresses, manifest decoding)
 * up to whole updates against a loopback web site. `UpdateSite` owns the shared state: a temporary
 * folder made current through TMPDIR, the recorded events, and the server. A test registers its
 * routes, calls `start()`, which creates the `Updater`, and then runs a check. The check answers
 * before the download ends, so tests wait for the task queue before they look at files, modals or
 * the ready fields. `ChangingSite` adds a manifest and build that can be swapped between two
 * checks. The last tests cover planted links, entries of other users and the start-up chores.
 */
#include "backend/update/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/app.h"
#include "base/digest.h"
#include "tests/backend/update/as_user.h"
#include "tests/support/archive_builder.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::readText;
using testing::waitForFile;
using testing::writeText;

// A `std::string`, so that it can be joined to a literal with `+` in the expected messages.
const std::string kAdvice(kUpdateAdvice);

TEST(IsNewerVersion, ComparesNumberByNumber) {
  // The rows fit reading the leading digits of each part and taking a part without digits, or an
  // absent one, as 0: "1.1.x" acts like 1.1.0, "V2.0.0" like 0.0.0 and "1.1.3-beta" like 1.1.3.
  // Parts compare as numbers, so 1.10.0 is newer than 1.9.0 although it sorts lower as text.
  const struct {
    const char* remote;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.1.97", "1.1.96", true},    {"1.2.0", "1.1.96", true},     {"1.1.96", "1.1.96", false},
      {"1.1.96.1", "1.1.96", true},  {"1.1", "1.1.96", false},      {"1.1.x", "1.1.96", false},
      {"V2.0.0", "1.1.96", false},   {"1.1.96", "1.1.96.0", false}, {"2.0", "1.1.96", true},
      {"1.1.3-beta", "1.1.2", true}, {" 1.1.97", "1.1.96", true},   {"1.1.95", "1.1.96", false},
      {"", "1.1.96", false},         {"1.10.0", "1.9.0", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isNewerVersion(c.remote, c.current), c.newer) << c.remote << " vs " << c.current;
  }
}

TEST(FormatBytes, PicksTheLargestUnit) {
  // The unit is chosen before rounding: 1048575 is still below 1 MiB, so it stays in KB, and
  // 1023.999 then rounds to "1024.0 KB". The `int64_t` casts matter because shifting a plain int
  // by 40 or 60 would overflow it.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {4404020, "4.2 MB"},
      {10485760, "10.0 MB"},
      {int64_t(1) << 40, "1.0 TB"},
      {int64_t(3) << 60, "3.0 EB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(formatBytes(n), text) << n;
}

TEST(UpdateProgress, MessageAndPercent) {
  // 42% of 10485760 is 4404019.2, so 4404020 is the first whole byte count that reaches 42. The
  // cut-download test further down relies on the same pair of numbers.
  EXPECT_EQ(updateProgressPercent(4404020, 10485760), 42);
  EXPECT_EQ(updateProgressMessage(4404020, 10485760),
            "[3/4] İndiriliyor... %42 (4.2 MB / 10.0 MB)" + kAdvice);
  // 99.9 is cut to 99, not rounded, so 100 is not shown while bytes are still due.
  EXPECT_EQ(updateProgressPercent(999, 1000), 99);
  // A total of -1 or 0 means the length is unknown. The percentage is then 0 and the message falls
  // back to the received size, without a step number or the advice.
  EXPECT_EQ(updateProgressPercent(5000, -1), 0);
  EXPECT_EQ(updateProgressMessage(5000, -1), "İndiriliyor... 4.9 KB");
  EXPECT_EQ(updateProgressMessage(100, 0), "İndiriliyor... 100 B");
}

TEST(UpdateUrls, RelativeAbsoluteAndQueries) {
  const std::string site = "https://site.example";
  EXPECT_EQ(updateManifestUrl(site, 123), "https://site.example/cdn/version.json?t=123");
  // A relative address is appended to the site plus "/cdn/" as it stands, so a leading slash gives
  // a double one. Absolute http and https addresses pass through unchanged. The cache-buster joins
  // with "&" when the address already has a query, else with "?".
  const struct {
    const char* address;
    const char* resolved;
    const char* busted;
  } cases[] = {
      {"builds/launcher.zip", "https://site.example/cdn/builds/launcher.zip",
       "https://site.example/cdn/builds/launcher.zip?t=7"},
      {"builds/launcher.zip?v=2", "https://site.example/cdn/builds/launcher.zip?v=2",
       "https://site.example/cdn/builds/launcher.zip?v=2&t=7"},
      {"/builds/l.zip", "https://site.example/cdn//builds/l.zip",
       "https://site.example/cdn//builds/l.zip?t=7"},
      {"https://other.example/l.zip", "https://other.example/l.zip",
       "https://other.example/l.zip?t=7"},
      {"http://other.example/l.zip?a=b", "http://other.example/l.zip?a=b",
       "http://other.example/l.zip?a=b&t=7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveUpdateUrl(site, c.address), c.resolved);
    EXPECT_EQ(withCacheBuster(resolveUpdateUrl(site, c.address), 7), c.busted);
  }
}

TEST(UpdateManifest, DecodesTheKnownKeysAndRefusesOtherShapes) {
  // The platform is asked for as "darwin" but its manifest key is "macos". A null download reads
  // as no address, and the unknown key "extra" does not spoil the decoding.
  auto m = decodeUpdateManifest(
      R"({"version":"2.0.0","changelog":"c","mandatory":true,"extra":1,)"
      R"("downloads":{"linux":"l.zip","macos":"m.zip","windows":null},"sha256":{"linux":"AB"}})");
  ASSERT_TRUE(m.ok()) << m.error().message();
  EXPECT_EQ(m->Version, "2.0.0");
  EXPECT_TRUE(m->Mandatory);
  EXPECT_EQ(m->getDownloadURLForPlatform("linux"), "l.zip");
  EXPECT_EQ(m->getDownloadURLForPlatform("darwin"), "m.zip");
  EXPECT_EQ(m->getDownloadURLForPlatform("windows"), "");
  EXPECT_EQ(m->getSHA256ForPlatform("linux"), "AB");
  EXPECT_EQ(m->getSHA256ForPlatform("darwin"), "");

  // An empty object is a valid manifest with an empty version. The version comparison then finds
  // nothing newer, as its row with an empty remote version shows.
  auto empty = decodeUpdateManifest("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Version, "");

  // The first text is no JSON at all. The others parse but hold the wrong type, at the top level
  // or under a known key, and one wrong entry refuses the whole manifest.
  for (const char* bad :
       {"<!DOCTYPE html><html></html>", "null", "[]", "42", R"({"version":1})",
        R"({"downloads":"x"})", R"({"mandatory":"yes"})", R"({"downloads":{"linux":5}})"}) {
    EXPECT_FALSE(decodeUpdateManifest(bad).ok()) << bad;
  }
}

TEST(HashMismatchText, EachDigestShortenedTo16Characters) {
  const std::string digest = base::sha256Hex("velmor");
  EXPECT_EQ(hashMismatchText(std::string(64, '0'), digest),
            "hash uyuşmuyor (beklenen: 0000000000000000..., hesaplanan: " + digest.substr(0, 16) +
                "...)");
  // The expected digest is text from the manifest, so it can be shorter than 16 characters. It is
  // then shown whole, still followed by the dots.
  EXPECT_EQ(hashMismatchText("abc", digest),
            "hash uyuşmuyor (beklenen: abc..., hesaplanan: " + digest.substr(0, 16) + "...)");
}

// --- the check and the download against a loopback web site

std::string bytesOfSize(size_t n) {
  std::string s(n, '\0');
  // A repeatable pattern: 7, 138, 13 and so on. Since 131 is odd, 256 neighbouring bytes are all
  // different, so lost or shifted bytes show up in a comparison. The same size gives the same
  // content, which lets a test rebuild the expected file.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

// The order of the members matters. `tmp` is initialised from `dir`, and destruction runs in
// reverse: the updater goes first, while the sink, shell and server it works with still exist, and
// the folder goes last.
struct UpdateSite {
  testing::TempDir dir;
  testing::ScopedEnv tmp{"TMPDIR", dir.path().c_str()};
  testing::RecordingEventSink sink;
  testing::FakeShellPort shell;
  testing::HttpFixture http;
  std::string base;
  std::unique_ptr<Updater> updater;

  // Serves `manifest` as "/site/cdn/version.json" (with the given status and type).
  void serveManifest(std::string body, int status = 200, std::string type = "application/json") {
    // Captured by copy, because the handler runs on a server thread after this function's
    // parameters are gone.
    http.server().Get("/site/cdn/version.json",
                      [=](const httplib::Request& req, httplib::Response& res) {
                        // A manifest request without the cache-buster gets 400, so a check that
                        // succeeds through this route also shows that `t` was sent.
                        if (!req.has_param("t")) {
                          res.status = 400;
                          return;
                        }
                        res.status = status;
                        res.set_content(body, type);
                      });
  }
  // Call it after the routes are set and before using `updater`, which is null until then. The
  // server starts even when `siteUrl` names another site, because `base` can still serve as a
  // build's address.
  void start(std::string siteUrl = "") {
    base = http.start();
    base::Deployment d = base::Deployment::fromBuild();
    d.WebSiteBaseUrl = siteUrl.empty() ? base + "/site" : siteUrl;
    updater = std::make_unique<Updater>(d, env::foldersUnder(dir / "data"), sink, shell);
  }
  fs::path updateFile() const { return dir / "VelmorLauncher_update.app"; }
  // What an update left in the temporary folder besides its fixed names.
  std::vector<std::string> workLeftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      // Private work folders are matched by their prefix, while ".part" counts anywhere in the
      // name, so a partial file with a further suffix is found too.
      if (name.rfind("velmor_update_", 0) == 0 || name.find(".part") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  }
  // ASSERT needs a void function, and a failure returns from this helper alone: the calling test
  // goes on and its own checks run.
  void waitForDownload() { ASSERT_TRUE(updater->updateTasks().waitIdle(std::chrono::seconds(60))); }
  std::vector<Json> payloads(const std::string& name) const {
    std::vector<Json> out;
    for (auto& e : sink.named(name)) out.push_back(e.payload);
    return out;
  }
};

// Version 9.9.9 is above the build's 1.1.96, so a check against this manifest starts a download.
// With an empty `digest` the "sha256" key is left out altogether, which is how a site without
// published digests looks.
Json manifestFor(const std::string& linuxUrl, const std::string& digest = "") {
  Json m = {{"version", "9.9.9"},
            {"changelog", "x"},
            {"downloads", {{"linux", linuxUrl}, {"macos", "m.zip"}, {"windows", "w.exe"}}}};
  if (!digest.empty()) m["sha256"] = {{"linux", digest}};
  return m;
}

TEST(CheckForUpdates, UpToDateAnswersAndReportsEachStep) {
  UpdateSite s;
  // No "downloads" are given: with equal versions the check ends before an address is needed.
  s.serveManifest(Json{{"version", "1.1.96"}}.dump());
  s.start();
  EXPECT_EQ(s.updater->CheckForUpdates(), (Json{{"success", true},
                                                {"available", false},
                                                {"message", "Uygulama güncel"},
                                                {"version", "1.1.96"}}));
  // Comparing the whole list pins the order and the number of the steps as well as their wording.
  EXPECT_EQ(
      s.payloads("status"),
      (std::vector<Json>{
          {{"message", "Güncelleme kontrol ediliyor: Sunucuya bağlanılıyor..."}, {"type", "info"}},
          {{"message", "Güncelleme kontrol ediliyor: Sürüm bilgisi okunuyor..."}, {"type", "info"}},
          {{"message", "Güncelleme kontrol ediliyor: Versiyonlar karşılaştırılıyor..."},
           {"type", "info"}},
          {{"message", "Uygulama güncel"}, {"type", "success"}}}));
  EXPECT_TRUE(s.payloads("update-progress").empty());
  EXPECT_EQ(s.updater->GetCurrentVersion(), "1.1.96");
}

TEST(CheckForUpdates, FailuresAnswerWithTheirCodesOnly) {
  // The status is judged before the body: "{}" would decode as a manifest, yet with 500 it is
  // CHK-02. With 200, a page that isn't JSON and a JSON null both end as CHK-03.
  const struct {
    const char* body;
    int status;
    const char* type;
    std::string message;
  } cases[] = {
      {"{}", 500, "application/json", "[CHK-02] Sunucu hatası: 500"},
      {"nope", 404, "text/plain", "[CHK-02] Sunucu hatası: 404"},
      {"<!DOCTYPE html><html><body>bakım</body></html>", 200, "text/html",
       "[CHK-03] Sürüm bilgisi okunamadı"},
      {"null", 200, "application/json", "[CHK-03] Sürüm bilgisi okunamadı"},
  };
  for (const auto& c : cases) {
    UpdateSite s;
    s.serveManifest(c.body, c.status, c.type);
    s.start();
    Json answer = s.updater->CheckForUpdates();
    EXPECT_EQ(answer, (Json{{"success", false}, {"message", c.message}})) << c.body;
    // The failure is told in the answer alone; the events stay plain "info" steps, with no error
    // or success among them.
    for (const auto& p : s.payloads("status")) EXPECT_EQ(p["type"], "info") << c.body;
  }
}

TEST(CheckForUpdates, UnreachableSiteIsChk01) {
  UpdateSite s;
  s.start("http://127.0.0.1:1");
  Json answer = s.updater->CheckForUpdates();
  EXPECT_EQ(answer["success"], false);
  const std::string message = answer["message"];
  EXPECT_EQ(message.rfind("[CHK-01] Sunucuya bağlanılamadı: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("[CHK-01] Sunucuya bağlanılamadı: ").size());
  // Just the connecting step was reported, since the later ones need a response.
  EXPECT_EQ(s.payloads("status").size(), 1u);
}

TEST(CheckForUpdates, ASecondCheckWhileOneRunsIsTurnedAway) {
  UpdateSite s;
  std::promise<void> entered;
  std::atomic<bool> first{true};
  std::promise<void> release;
  auto released = release.get_future().share();
  s.http.server().Get("/site/cdn/version.json",
                      [&](const httplib::Request&, httplib::Response& res) {
                        // `exchange` lets one request in to wait. Later ones are answered at once;
                        // otherwise the last check would call `set_value` on `entered` a second
                        // time, which throws.
                        if (first.exchange(false)) {
                          entered.set_value();
                          released.wait();
                        }
                        res.set_content(Json{{"version", "1.1.96"}}.dump(), "application/json");
                      });
  s.start();
  auto running = std::async(std::launch::async, [&] { return s.updater->CheckForUpdates(); });
  // Once the handler has been entered, the first check is surely under way, so the next call meets
  // it without relying on timing.
  entered.get_future().wait();
  const size_t eventsBefore = s.sink.events().size();
  EXPECT_EQ(s.updater->CheckForUpdates(),
            (Json{{"success", false}, {"message", "Update check already in progress"}}));
  // The refused check reports nothing, so the page's progress still belongs to the running one.
  EXPECT_EQ(s.sink.events().size(), eventsBefore);
  // Has to come before `running.get()`: the first check can't finish while its request is held.
  release.set_value();
  EXPECT_EQ(running.get()["success"], true);
  // The lock is free again.
  EXPECT_EQ(s.updater->CheckForUpdates()["success"], true);
}

TEST(AutoUpdate, DownloadsARelativeAddressWithAQueryAndMarksItReady) {
  UpdateSite s;
  const std::string build = bytesOfSize(kMinUpdateSize);
  std::string upper = base::sha256Hex(build);
  // The published digest is put in upper case while the computed one is lower case, so the
  // download passes only if the comparison ignores case. The cast to unsigned char is needed
  // because `toupper` is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  s.serveManifest(manifestFor("builds/l.zip?channel=stable", upper).dump());
  std::string seenQuery;
  s.http.server().Get(
      "/site/cdn/builds/l.zip", [&](const httplib::Request& req, httplib::Response& res) {
        // Records that the address kept its own query and also got the cache-buster, giving
        // "stable|t".
        seenQuery = req.get_param_value("channel") + "|" + (req.has_param("t") ? "t" : "");
        res.set_content(build, "application/zip");
      });
  s.start();

  EXPECT_EQ(s.updater->CheckForUpdates(), (Json{{"success", true},
                                                {"available", true},
                                                {"version", "9.9.9"},
                                                {"message", "Güncelleme başlatılıyor"}}));
  EXPECT_EQ(s.payloads("status").back(),
            (Json{{"message", "Güncelleme bulundu: v9.9.9"}, {"type", "warning"}}));
  s.waitForDownload();
  EXPECT_EQ(seenQuery, "stable|t");
  auto progress = s.payloads("update-progress");
  // The first two events and the last one are fixed. How many byte reports fall between them
  // depends on timing, hence a lower bound and not an exact count.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(),
            (Json{{"message", "Bilgiler alınıyor...\nv1.1.96 → v9.9.9"}, {"percent", 5}}));
  EXPECT_EQ(progress[1], (Json{{"message", "Güncelleme indiriliyor..."}, {"percent", 10}}));
  EXPECT_EQ(progress.back(), (Json{{"message", "İndirme tamamlandı. Müsait olduğunuzda kurun."},
                                   {"percent", 100},
                                   {"ready", true}}));
  EXPECT_TRUE(s.payloads("modal").empty());
  EXPECT_EQ(readText(s.updateFile()), build);
  EXPECT_EQ(s.updater->readyUpdate(),
            std::make_pair(s.updateFile().string(), std::string("9.9.9")));
}

TEST(AutoUpdate, FailuresEndWithTheirModalAndLeaveTheEarlierFileAlone) {
  const std::string exact = bytesOfSize(kMinUpdateSize);
  // The size limit is tested from both sides: one byte below it is refused and shown as 1023 KB,
  // cut and not rounded, while `exact` passes the size check and goes on to the digest. The "no
  // entry" row has a newer version but no linux address, so it fails before a request for the
  // build.
  const struct {
    const char* name;
    Json manifest;
    int status;
    std::string body;
    std::string title;
    std::string message;
  } cases[] = {
      {"no entry", Json{{"version", "9.9.9"}, {"downloads", {{"macos", "m.zip"}}}}, 200, "",
       "Güncelleme Bulunamadı", "[DL-01] Bu platform için güncelleme mevcut değil: linux"},
      {"status", manifestFor("b.zip"), 404, "gone", "İndirme Başarısız",
       "[DL-03] Sunucu hata kodu: 404"},
      {"one byte short", manifestFor("b.zip"), 200, bytesOfSize(kMinUpdateSize - 1),
       "İndirme Hatası", "[DL-04] İndirilen dosya geçersiz (1023 KB)"},
      {"html page", manifestFor("b.zip"), 200, "<!DOCTYPE html><html></html>", "İndirme Hatası",
       "[DL-04] İndirilen dosya geçersiz (0 KB)"},
      // The size is reported before the digest, as when it was checked first.
      {"short and wrong digest", manifestFor("b.zip", std::string(64, 'a')), 200, "tiny",
       "İndirme Hatası", "[DL-04] İndirilen dosya geçersiz (0 KB)"},
      {"wrong digest", manifestFor("b.zip", std::string(64, 'a')), 200, exact, "Güvenlik Hatası",
       "[HASH-01] Dosya doğrulanamadı: hash uyuşmuyor (beklenen: aaaaaaaaaaaaaaaa..., "
       "hesaplanan: " +
           base::sha256Hex(exact).substr(0, 16) + "...)"},
  };
  for (const auto& c : cases) {
    UpdateSite s;
    s.serveManifest(c.manifest.dump());
    s.http.server().Get("/site/cdn/b.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/zip");
    });
    // Planted under the final name to show that a download reaches that name only after its checks
    // have passed.
    writeText(s.updateFile(), "an earlier download");
    s.start();
    // The answer says an update is available even in these rows, because the download's outcome
    // comes later as a modal.
    EXPECT_EQ(s.updater->CheckForUpdates()["available"], true) << c.name;
    s.waitForDownload();
    auto modals = s.payloads("modal");
    ASSERT_EQ(modals.size(), 1u) << c.name;
    EXPECT_EQ(
        modals[0],
        (Json{{"type", "error"}, {"title", c.title}, {"message", c.message}, {"autoClose", true}}))
        << c.name;
    EXPECT_EQ(readText(s.updateFile()), "an earlier download") << c.name;
    EXPECT_EQ(s.workLeftovers(), std::vector<std::string>{}) << c.name;
    // The file planted earlier is not taken for a ready update: the fields are filled by a
    // successful download, not by what lies in the folder.
    EXPECT_EQ(s.updater->readyUpdate(), std::make_pair(std::string(), std::string())) << c.name;
    for (const auto& p : s.payloads("update-progress")) EXPECT_FALSE(p.contains("ready"));
  }
}

// A manifest and a build that the test swaps between checks.
struct ChangingSite {
  // Guards the fields below, which the test thread replaces while server threads read them.
  std::mutex mutex;
  std::string manifest;
  int status = 200;
  std::string build;
  size_t declared = 0;  // 0: the build's own length
  int buildRequests = 0;

  // The handlers keep `this`, so this object must live as long as requests can arrive. The tests
  // wait for the download before they end.
  void serve(UpdateSite& s) {
    s.http.server().Get("/site/cdn/version.json",
                        [this](const httplib::Request&, httplib::Response& res) {
                          std::lock_guard lock(mutex);
                          res.set_content(manifest, "application/json");
                        });
    s.http.server().Get("/site/cdn/b.zip", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++buildRequests;
      res.status = status;
      if (declared == 0) {
        res.set_content(build, "application/zip");
        return;
      }
      // Copied while the lock is held: the provider runs after this handler has returned and
      // released it, when `set` could already be replacing `build`.
      const std::string body = build;
      res.set_content_provider(declared, "application/zip",
                               [body](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body.data(), body.size());
                                 return false;  // cut short
                               });
    });
  }
  // Manifest, body, status and length change under one lock, so a request can't see half of an old
  // site and half of a new one. A nonzero `length` is sent as the declared size; set above the
  // body's real size, it produces a cut download.
  void set(const std::string& version, std::string digest, std::string body, int code = 200,
           size_t length = 0) {
    std::lock_guard lock(mutex);
    Json m = manifestFor("b.zip", digest);
    m["version"] = version;
    manifest = m.dump();
    build = std::move(body);
    status = code;
    declared = length;
  }
  int requests() {
    std::lock_guard lock(mutex);
    return buildRequests;
  }
};

TEST(AutoUpdate, ALaterFailedDownloadKeepsTheReadyBuildAndItsFields) {
  // The two builds differ in length, so reading the file back tells which of them is in place.
  const std::string ready = bytesOfSize(kMinUpdateSize + 10);
  const std::string next = bytesOfSize(kMinUpdateSize + 20);
  // Each row fails at a different point after the version was found newer: the digest, the size,
  // the status and the transfer. The last declares twice the bytes that are sent.
  const struct {
    const char* name;
    std::string digest;
    std::string body;
    int status;
    size_t declared;
    std::string prefix;
  } cases[] = {
      {"digest mismatch", std::string(64, 'b'), next, 200, 0, "[HASH-01] "},
      {"too small", "", "<html>bakım</html>", 200, 0, "[DL-04] "},
      {"server error", "", "oops", 500, 0, "[DL-03] "},
      {"cut short", "", next, 200, next.size() * 2, "[IO-02] "},
  };
  for (const auto& c : cases) {
    UpdateSite s;
    ChangingSite site;
    site.serve(s);
    site.set("1.1.97", base::sha256Hex(ready), ready);
    s.start();
    ASSERT_EQ(s.updater->CheckForUpdates()["available"], true);
    s.waitForDownload();
    ASSERT_EQ(s.updater->readyUpdate(),
              std::make_pair(s.updateFile().string(), std::string("1.1.97")));

    // A higher version is needed here, because one that is already ready would not be downloaded
    // again.
    site.set("1.1.98", c.digest, c.body, c.status, c.declared);
    ASSERT_EQ(s.updater->CheckForUpdates()["version"], "1.1.98") << c.name;
    s.waitForDownload();
    auto modals = s.payloads("modal");
    // One modal in total means that the first, good download raised none.
    ASSERT_EQ(modals.size(), 1u) << c.name;
    const std::string message = modals[0]["message"];
    EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << c.name << ": " << message;
    EXPECT_EQ(readText(s.updateFile()), ready) << c.name;
    // Path and version must still describe the older build. If the fields moved to 1.1.98 while
    // the file stayed, an install would use 1.1.97 under the wrong version.
    EXPECT_EQ(s.updater->readyUpdate(),
              std::make_pair(s.updateFile().string(), std::string("1.1.97")))
        << c.name;
    EXPECT_EQ(s.workLeftovers(), std::vector<std::string>{}) << c.name;
  }
}

TEST(AutoUpdate, AVersionAlreadyReadyIsNotFetchedAgain) {
  UpdateSite s;
  ChangingSite site;
  site.serve(s);
  const std::string build = bytesOfSize(kMinUpdateSize);
  site.set("1.1.97", "", build);
  s.start();
  (void)s.updater->CheckForUpdates();
  s.waitForDownload();
  ASSERT_EQ(site.requests(), 1);
  // Taken after the first download has finished, so the growth measured below comes from the
  // second check alone.
  const size_t before = s.payloads("update-progress").size();

  EXPECT_EQ(s.updater->CheckForUpdates()["version"], "1.1.97");
  s.waitForDownload();
  EXPECT_EQ(site.requests(), 1);
  // The page still learns that the build waits for the restart.
  auto progress = s.payloads("update-progress");
  // Exactly one more event: the second check goes straight to the ready message, without the 5 and
  // 10 percent steps.
  ASSERT_EQ(progress.size(), before + 1);
  EXPECT_EQ(progress.back(), (Json{{"message", "İndirme tamamlandı. Müsait olduğunuzda kurun."},
                                   {"percent", 100},
                                   {"ready", true}}));
  EXPECT_EQ(readText(s.updateFile()), build);

  // A ready file that went away is fetched again.
  fs::remove(s.updateFile());
  (void)s.updater->CheckForUpdates();
  s.waitForDownload();
  // The second request shows that the remembered version is not enough: the file itself has to be
  // there as well.
  EXPECT_EQ(site.requests(), 2);
  EXPECT_EQ(readText(s.updateFile()), build);
}

TEST(UpdateTransport, HttpsOrAPublishedDigestOrASiteOnThisMachine) {
  // It is the site's host that must be local, not the build's: a build on a loopback address is
  // refused when the site is remote. The last rows pin how the host is read: the port and a user
  // name before "@" don't count, and a loopback address that is merely the start of a longer name,
  // part of the path or the user name doesn't make the site local.
  const struct {
    const char* url;
    const char* site;
    const char* digest;
    bool allowed;
  } cases[] = {
      {"https://cdn.example/l.zip", "https://site.example", "", true},
      {"HTTPS://cdn.example/l.zip", "https://site.example", "", true},
      {"http://cdn.example/l.zip", "https://site.example", "ab12", true},
      {"http://cdn.example/l.zip", "https://site.example", "", false},
      {"http://127.0.0.1:8080/l.zip", "https://site.example", "", false},
      {"ftp://cdn.example/l.zip", "https://site.example", "", false},
      {"http://cdn.example/l.zip", "http://127.0.0.1:9000", "", true},
      {"http://cdn.example/l.zip", "http://127.1.2.3", "", true},
      {"http://cdn.example/l.zip", "http://localhost:9000", "", true},
      {"http://cdn.example/l.zip", "http://[::1]:9000", "", true},
      {"http://cdn.example/l.zip", "http://user@127.0.0.1", "", true},
      {"http://cdn.example/l.zip", "http://127.0.0.1.evil.example", "", false},
      {"http://cdn.example/l.zip", "http://evil.example/127.0.0.1", "", false},
      {"http://cdn.example/l.zip", "http://127.0.0.1@evil.example", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(updateTransportAllowed(c.url, c.site, c.digest), c.allowed)
        << c.url << " from " << c.site << " digest " << c.digest;
  }
}

TEST(AutoUpdate, PlainHttpWithoutADigestIsRefusedWhenTheSiteIsNotLocal) {
  const std::string build = bytesOfSize(kMinUpdateSize);
  const struct {
    const char* name;
    std::string digest;
    bool refused;
  } cases[] = {
      {"no digest", "", true},
      {"published digest", base::sha256Hex(build), false},
  };
  for (const auto& c : cases) {
    UpdateSite s;
    std::atomic<int> requests{0};
    s.http.server().Get("/b.zip", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(build, "application/zip");
    });
    // The server runs, but the configured site is a name that is reserved never to resolve. No
    // manifest can be fetched from it, so the test builds one by hand and calls `autoUpdate`
    // directly.
    s.start("https://velmor.invalid");
    UpdateManifest manifest;
    manifest.Version = "9.9.9";
    // `base` is known only after `start()`. The address is plain http, so the transport rule has
    // to decide.
    manifest.Downloads["linux"] = s.base + "/b.zip";
    if (!c.digest.empty()) manifest.SHA256["linux"] = c.digest;
    // Runs the download on this thread, so the results can be checked right away without waiting
    // for the task queue.
    s.updater->autoUpdate(manifest);
    auto modals = s.payloads("modal");
    if (c.refused) {
      EXPECT_EQ(modals, (std::vector<Json>{{{"type", "error"},
                                            {"title", "İndirme Başarısız"},
                                            {"message", std::string(kInsecureUpdateMessage)},
                                            {"autoClose", true}}}))
          << c.name;
      // The refusal comes before a connection is made, not after the bytes have arrived.
      EXPECT_EQ(requests.load(), 0) << c.name;
      EXPECT_FALSE(fs::exists(s.updateFile())) << c.name;
      EXPECT_EQ(s.updater->readyUpdate().first, "") << c.name;
    } else {
      EXPECT_TRUE(modals.empty()) << c.name << Json(modals).dump();
      EXPECT_EQ(readText(s.updateFile()), build) << c.name;
    }
  }
  EXPECT_EQ(std::string(kInsecureUpdateMessage).rfind("[DL-05] ", 0), 0u);
}

TEST(StreamUpdateFile, ARedirectToPlainHttpIsRefusedWhenOnlyHttpsMayFollow) {
  testing::TempDir dir;
  testing::HttpFixture http;
  http.server().Get(
      "/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
  http.server().Get("/to", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("the build", "application/zip");
  });
  const std::string base = http.start();
  // The first address is plain http in both rounds, so the flag governs redirects and not the
  // address passed in. The relative "/to" keeps the plain scheme: one round must refuse that hop
  // and the other must follow it.
  for (bool httpsOnly : {true, false}) {
    // Separate targets, so the round that succeeds can't leave a file where the refused round
    // expects none.
    const fs::path target = dir / (httpsOnly ? "refused" : "followed");
    UpdateChecks checks;
    checks.httpsRedirectsOnly = httpsOnly;
    auto got = streamUpdateFile(base + "/from", target, std::chrono::seconds(10), checks, {});
    if (httpsOnly) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(got.error().is(kErrUpdateInsecure)) << got.error().message();
      EXPECT_FALSE(fs::exists(target));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(readText(target), "the build");
    }
  }
}

TEST(AutoUpdate, AnUpdateFileThatCannotBeCreatedIsFs01AndNoLinkIsFollowed) {
  {
    // The temporary folder is a file: nothing can be created there.
    UpdateSite s;
    s.serveManifest(manifestFor("b.zip").dump());
    s.http.server().Get("/site/cdn/b.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytesOfSize(kMinUpdateSize), "application/zip");
    });
    writeText(s.dir / "not-a-folder", "x");
    // Overrides the TMPDIR that `s` has set. It is declared after `s`, so it is undone first and
    // the outer setting comes back before `s` ends.
    testing::ScopedEnv tmp("TMPDIR", (s.dir / "not-a-folder").c_str());
    s.start();
    (void)s.updater->CheckForUpdates();
    s.waitForDownload();
    auto modals = s.payloads("modal");
    ASSERT_EQ(modals.size(), 1u);
    EXPECT_EQ(modals[0]["title"], "Hata");
    const std::string message = modals[0]["message"];
    EXPECT_EQ(message.rfind("[FS-01] Dosya oluşturulamadı: ", 0), 0u) << message;
    EXPECT_EQ(s.updater->readyUpdate().first, "");
  }
  {
    // A link planted under the file's name is replaced, never written through.
    UpdateSite s;
    const std::string build = bytesOfSize(kMinUpdateSize);
    s.serveManifest(manifestFor("b.zip").dump());
    s.http.server().Get("/site/cdn/b.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(build, "application/zip");
    });
    const fs::path victim = s.dir / "victim.txt";
    writeText(victim, "not yours");
    fs::create_symlink(victim, s.updateFile());
    s.start();
    (void)s.updater->CheckForUpdates();
    s.waitForDownload();
    EXPECT_TRUE(s.payloads("modal").empty());
    EXPECT_EQ(readText(victim), "not yours");
    // Reading the file back would succeed through a link too, so the link's absence is checked
    // separately.
    EXPECT_FALSE(fs::is_symlink(s.updateFile()));
    EXPECT_EQ(readText(s.updateFile()), build);
  }
}

// Another user's link under each fixed name of the shared temporary folder: the operation
// that uses the name succeeds, and the file or folder the link names is untouched.
TEST(FixedTempNames, APlantedLinkIsNeverWrittenThrough) {
  enum class Op { kDownload, kInstall, kTest };
  // The download uses two of the names, its final one and the ".part" one. The install uses the
  // extraction folder and the swap script, and the diagnostic test uses its own file.
  const struct {
    const char* name;
    Op op;
    bool folder;  // the link names a folder
  } cases[] = {
      {"VelmorLauncher_update.app", Op::kDownload, false},
      {"VelmorLauncher_update.app.part", Op::kDownload, false},
      {"velmor_update_extract", Op::kInstall, true},
      {"update_velmor.sh", Op::kInstall, false},
      {"VelmorLauncher_test.exe", Op::kTest, false},
  };
  for (const auto& c : cases) {
    UpdateSite s;
    // A second folder keeps the link's target out of the temporary folder, so cleaning up there
    // can't be what changes it.
    testing::TempDir outside;
    const fs::path victim = outside / "victim";
    if (c.folder) {
      fs::create_directories(victim);
    } else {
      writeText(victim, "not yours");
    }
    fs::create_symlink(victim, s.dir / c.name);
    const std::string build = bytesOfSize(kMinUpdateSize);
    s.serveManifest(manifestFor("b.zip").dump());
    s.http.server().Get("/site/cdn/b.zip", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(build, "application/zip");
    });
    s.start();

    if (c.op == Op::kDownload) {
      (void)s.updater->CheckForUpdates();
      s.waitForDownload();
      EXPECT_TRUE(s.payloads("modal").empty()) << c.name << Json(s.payloads("modal")).dump();
      EXPECT_EQ(readText(s.updateFile()), build) << c.name;
      EXPECT_EQ(s.updater->readyUpdate().first, s.updateFile().string()) << c.name;
    } else if (c.op == Op::kInstall) {
      // A stand-in for bash records what it was asked to run instead of swapping.
      const fs::path record = s.dir / "bash-args.txt";
      // The arguments go to a ".tmp" file, one per line, which is then renamed. Waiting for the
      // final name therefore can't yield a half-written record.
      writeText(outside / "bin" / "bash", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() +
                                              ".tmp' && mv '" + record.string() + ".tmp' '" +
                                              record.string() + "'\n");
      fs::permissions(outside / "bin" / "bash", static_cast<fs::perms>(0755));
      const std::string path = (outside / "bin").string() + ":" + std::getenv("PATH");
      testing::ScopedEnv env("PATH", path.c_str());
      const fs::path zip = outside / "u.zip";
      testing::writeZip(zip, {testing::ArchiveItem::file("New.app/Contents/new", "new")});
      // The bundle to replace is worked out from this path by going up from Contents/MacOS to
      // "X.app", which then shows up as the second line of the record.
      const fs::path exe = outside / "X.app" / "Contents" / "MacOS" / "launcher";
      EXPECT_TRUE(s.updater->applyMacOSUpdate(
          zip.string(), *base::hashFile(zip, base::HashAlgorithm::kSha256), exe))
          << c.name;
      EXPECT_TRUE(s.payloads("modal").empty()) << c.name << Json(s.payloads("modal")).dump();
      // The script is started as a separate process, so its record can appear after
      // `applyMacOSUpdate` has returned.
      ASSERT_TRUE(waitForFile(record)) << c.name;
      const std::string script = (s.dir / "update_velmor.sh").string();
      const std::string args = readText(record);
      // The third argument must lie in a private "velmor_update_" folder. Only its beginning is
      // compared, since the rest of the name differs from run to run.
      EXPECT_EQ(args.rfind(script + "\n" + (outside / "X.app").string() + "\n" +
                               s.dir.path().string() + "/velmor_update_",
                           0),
                0u)
          << c.name << ": " << args;
      EXPECT_FALSE(fs::is_symlink(script)) << c.name;
      // The link has become a real file holding the whole script, so the script was written to the
      // fixed name and not to the link's target.
      EXPECT_EQ(readText(script), swapScriptText()) << c.name;
      EXPECT_EQ(s.shell.quitCount(), 1) << c.name;
    } else {
      Json report = s.updater->TestUpdateFile();
      EXPECT_EQ(report["success"], true) << c.name << report.dump();
      EXPECT_EQ(report["tempPath"], (s.dir / c.name).string()) << c.name;
      EXPECT_FALSE(fs::is_symlink(s.dir / c.name)) << c.name;
      EXPECT_EQ(readText(s.dir / c.name), build) << c.name;
    }
    if (c.folder) {
      // Had the archive been unpacked through the link, its bundle would now lie in here.
      EXPECT_TRUE(fs::is_empty(victim)) << c.name;
    } else {
      EXPECT_EQ(readText(victim), "not yours") << c.name;
    }
  }
}

// In a sticky temporary folder, as /tmp is, the player cannot replace another user's entry
// under a fixed name: the checked file stays in the private folder it was made in and is
// used from there, and a second check does not fetch it again.
TEST(FixedTempNames, AnotherUsersEntryUnderTheNameKeepsTheFileInItsPrivateFolder) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the entry is planted as another user and the update runs as a "
                    "third one";
  }
  for (const char* name : {"VelmorLauncher_update.app", "VelmorLauncher_test.exe"}) {
    SCOPED_TRACE(name);
    testing::TempDir dir;
    // Lets the player's uid pass through to "tmp" below, since the operation later runs without
    // root's rights.
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    const fs::path sticky = dir / "tmp";
    fs::create_directory(sticky);
    // With the sticky bit an entry can be renamed or removed only by its owner, the folder's owner
    // or root. The player is none of these for the planted file.
    fs::permissions(sticky, static_cast<fs::perms>(01777));
    writeText(sticky / name, "theirs");
    ASSERT_EQ(::chown((sticky / name).c_str(), kOtherUid, kOtherUid), 0);
    testing::ScopedEnv tmp("TMPDIR", sticky.c_str());

    const std::string build = bytesOfSize(kMinUpdateSize);
    std::atomic<int> requests{0};
    testing::HttpFixture http;
    http.server().Get("/site/cdn/version.json",
                      [](const httplib::Request&, httplib::Response& res) {
                        res.set_content(manifestFor("b.zip").dump(), "application/json");
                      });
    http.server().Get("/site/cdn/b.zip", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content(build, "application/zip");
    });
    testing::RecordingEventSink sink;
    testing::FakeShellPort shell;
    base::Deployment d = base::Deployment::fromBuild();
    d.WebSiteBaseUrl = http.start() + "/site";
    Updater updater(d, env::foldersUnder(dir / "data"), sink, shell);

    fs::path kept;
    {
      // The change of user ends with this block, so the planting before it and the checks after it
      // run as root.
      AsUser player(kPlayerUid);
      ASSERT_TRUE(player.ok());
      if (std::string(name) == "VelmorLauncher_update.app") {
        UpdateManifest manifest;
        manifest.Version = "9.9.9";
        manifest.Downloads["linux"] = d.WebSiteBaseUrl + "/cdn/b.zip";
        updater.autoUpdate(manifest);
        kept = updater.readyUpdate().first;
        // The same manifest again: the build kept in the private folder has to count as ready,
        // although the fixed name holds someone else's file.
        updater.autoUpdate(manifest);
        EXPECT_EQ(requests.load(), 1) << "the build ready in the private folder is fetched again";
        EXPECT_EQ(sink.named("update-progress").back().payload["ready"], true);
      } else {
        Json report = updater.TestUpdateFile();
        EXPECT_EQ(report["success"], true) << report.dump();
        kept = report.value("tempPath", "");
      }
    }
    // The text after `<<` is evaluated only when the check fails, and then there is a modal, so
    // `front()` has an element.
    EXPECT_TRUE(sink.named("modal").empty()) << sink.named("modal").front().payload.dump();
    // The expected path is the sticky folder, then a "velmor_update_" folder, then the usual file
    // name.
    EXPECT_EQ(kept.parent_path().parent_path(), sticky) << kept;
    EXPECT_EQ(kept.parent_path().filename().string().rfind("velmor_update_", 0), 0u) << kept;
    EXPECT_EQ(kept.filename(), name);
    EXPECT_EQ(readText(kept), build);
    EXPECT_EQ(readText(sticky / name), "theirs");
  }
}

// The start-up chore removes what a killed update left: only our own private folders and
// the new build's temporary files, by their exact names, older than a day, links untouched.
enum class LeftoverKind { kFolder, kFile, kLink };
struct Leftover {
  const char* name;
  bool beside;  // beside the executable, else in the temporary folder
  LeftoverKind kind;
  // Dated 25 hours back when true and 23 when false, one hour to either side of the day's limit.
  bool old;
  bool otherOwner;
  bool removed;
};

// Plants the entries, runs the start-up chores once and checks what is left.
void checkLeftoverRemoval(const std::vector<Leftover>& cases) {
  UpdateSite s;
  // The chores also run an update check. With an unreachable site it fails quickly and no download
  // adds files to the folder being examined.
  s.start("http://127.0.0.1:1");
  const fs::path opt = s.dir / "opt";
  const fs::path exe = opt / "velmorlauncher";
  writeText(exe, "the running build");
  testing::TempDir outside;
  writeText(outside / "folder" / "keep", "not ours");
  writeText(outside / "file", "not ours");

  const auto now = std::chrono::system_clock::now();
  for (const auto& c : cases) {
    const fs::path path = (c.beside ? opt : s.dir.path()) / c.name;
    if (c.kind == LeftoverKind::kFolder) {
      writeText(path / "inside", "x");
      // Removing the folder must delete this link and not go through it; "keep" behind it is
      // checked at the end.
      fs::create_directory_symlink(outside / "folder", path / "link");
    } else if (c.kind == LeftoverKind::kFile) {
      writeText(path, "x");
    } else {
      fs::create_directory_symlink(outside / (c.beside ? "file" : "folder"), path);
    }
    const auto when = now - (c.old ? std::chrono::hours(25) : std::chrono::hours(23));
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(when), 0},
                               {std::chrono::system_clock::to_time_t(when), 0}};
    // Done after the entry is filled, because adding files to a folder renews its time.
    // AT_SYMLINK_NOFOLLOW dates the link itself and not its target.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    if (c.otherOwner) {
      ASSERT_EQ(::lchown(path.c_str(), kOtherUid, kOtherUid), 0) << c.name;
    }
  }
  // Makes the updater treat `exe` as the running program, so "beside the executable" means the
  // "opt" folder here.
  s.updater->setExecutableProbe([&]() -> base::Result<fs::path> { return exe; });
  s.updater->setStartupTiming({.updateCheckDelay = std::chrono::milliseconds(1)});
  s.updater->startUpdateChores();
  ASSERT_TRUE(s.updater->updateTasks().waitIdle(std::chrono::seconds(20)));

  for (const auto& c : cases) {
    const fs::path path = (c.beside ? opt : s.dir.path()) / c.name;
    // `symlink_status` looks at the entry itself, so a link counts as present whatever its target
    // is.
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed) << c.name;
  }
  EXPECT_EQ(readText(outside / "folder" / "keep"), "not ours");
  EXPECT_EQ(readText(outside / "file"), "not ours");
  EXPECT_EQ(readText(exe), "the running build");
}

TEST(StartupChores, OldLeftoversOfOurUpdatesAreRemovedAndNothingElse) {
  using enum LeftoverKind;
  // A name must fit exactly: "velmor_update_" plus six characters, or the executable's name plus
  // ".new.tmp-" and 16 hexadecimal digits. So "extract" and "Ab12Cd7", with seven characters,
  // stay, as do the name ending in "g" and the one with just four digits. A fitting name on the
  // wrong kind of entry stays too, and so does a fitting entry that is only 23 hours old.
  checkLeftoverRemoval({
      {"velmor_update_Ab12Cd", false, kFolder, true, false, true},
      {"velmor_update_x9Y8z7", false, kFolder, false, false, false},
      {"velmor_update_extract", false, kFolder, true, false, false},
      {"velmor_update_Ab12Cd7", false, kFolder, true, false, false},
      {"velmor_update_LnkLnk", false, kLink, true, false, false},
      {"velmor_update_FileFi", false, kFile, true, false, false},
      {"velmorlauncher.new.tmp-0123456789abcdef", true, kFile, true, false, true},
      {"velmorlauncher.new.tmp-fedcba9876543210", true, kFile, false, false, false},
      {"velmorlauncher.new.tmp-0123456789abcdeg", true, kFile, true, false, false},
      {"velmorlauncher.new.tmp-0123", true, kFile, true, false, false},
      {"velmorlauncher.new", true, kFile, true, false, false},
      {"other.new.tmp-0123456789abcdef", true, kFile, true, false, false},
      {"velmorlauncher.new.tmp-aaaaaaaaaaaaaaaa", true, kLink, true, false, false},
  });
}

TEST(StartupChores, LeftoversOfAnotherUserAreLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the entries are planted as another user";
  using enum LeftoverKind;
  // The entries come in pairs that differ in owner. The removed one of each pair proves that the
  // chore ran and would have matched the other.
  checkLeftoverRemoval({
      {"velmor_update_Ab12Cd", false, kFolder, true, false, true},
      {"velmor_update_OtherU", false, kFolder, true, true, false},
      {"velmorlauncher.new.tmp-0123456789abcdef", true, kFile, true, false, true},
      {"velmorlauncher.new.tmp-bbbbbbbbbbbbbbbb", true, kFile, true, true, false},
  });
}

TEST(AutoUpdate, ProgressShowsPercentAndACutDownloadIsIo02) {
  UpdateSite s;
  s.serveManifest(manifestFor("big.zip").dump());
  s.http.server().Get("/site/cdn/big.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(10485760, "application/zip",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;  // cut short
                               // One byte short of 42 percent: 4404019 of 10485760 is cut to 41.
                               // The single byte after the pause brings the count to 4404020, and
                               // the report that follows the pause shows 42.
                               std::string part = bytesOfSize(4404019);
                               sink.write(part.data(), part.size());
                               std::this_thread::sleep_for(std::chrono::milliseconds(700));
                               sink.write("x", 1);
                               // Gives the last byte time to reach the client and be reported
                               // before the connection is broken off.
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               return false;
                             });
  });
  s.start();
  (void)s.updater->CheckForUpdates();
  s.waitForDownload();
  const Json expected = {{"message", "[3/4] İndiriliyor... %42 (4.2 MB / 10.0 MB)" + kAdvice},
                         {"percent", 42}};
  auto progress = s.payloads("update-progress");
  // Searched for and not compared by position, because the number of reports before it depends on
  // timing.
  EXPECT_NE(std::find(progress.begin(), progress.end(), expected), progress.end())
      << Json(progress).dump(1);
  auto modals = s.payloads("modal");
  ASSERT_EQ(modals.size(), 1u);
  EXPECT_EQ(modals[0]["title"], "İndirme Hatası");
  const std::string message = modals[0]["message"];
  EXPECT_EQ(message.rfind("[IO-02] İndirme kesintiye uğradı: ", 0), 0u) << message;
  EXPECT_FALSE(fs::exists(s.updateFile()));
}

TEST(AutoUpdate, WithoutADeclaredLengthProgressShowsTheSizeOnly) {
  UpdateSite s;
  s.serveManifest(manifestFor("chunked.zip").dump());
  s.http.server().Get("/site/cdn/chunked.zip", [](const httplib::Request&, httplib::Response& res) {
    // A chunked response carries no length, so the total stays unknown to the client. `offset` is
    // the number of bytes sent so far: 0 on the first call, more than 0 on the second, which ends
    // the body with `done()`.
    res.set_chunked_content_provider("application/zip", [](size_t offset, httplib::DataSink& sink) {
      // Most of it, a pause, then the last KiB: the report after the pause shows 1 MiB.
      std::string part = bytesOfSize(offset == 0 ? kMinUpdateSize - 1024 : 1024);
      sink.write(part.data(), part.size());
      if (offset > 0) {
        sink.done();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
      }
      return true;
    });
  });
  s.start();
  (void)s.updater->CheckForUpdates();
  s.waitForDownload();
  auto progress = s.payloads("update-progress");
  // This text can't come from before the pause: 1 MiB less 1024 bytes would be shown as "1023.0
  // KB".
  const Json expected = {{"message", "İndiriliyor... 1.0 MB"}, {"percent", 0}};
  EXPECT_NE(std::find(progress.begin(), progress.end(), expected), progress.end())
      << Json(progress).dump(1);
  // An unknown length is no failure; the finished file still passes the size check and becomes
  // ready.
  EXPECT_EQ(progress.back()["ready"], true);
  EXPECT_EQ(fs::file_size(s.updateFile()), static_cast<uintmax_t>(kMinUpdateSize));
}

TEST(StartupChores, CheckRunsAfterTheDelayAndQuittingFirstEndsThemAtOnce) {
  {
    UpdateSite s;
    s.serveManifest(Json{{"version", "1.1.96"}}.dump());
    s.start();
    s.updater->setStartupTiming({.updateCheckDelay = std::chrono::milliseconds(200)});
    s.updater->startUpdateChores();
    // Half of the 200 ms delay passes without an event, so the check really waits before it
    // starts.
    EXPECT_FALSE(s.sink.waitFor("status", std::chrono::milliseconds(100)));
    ASSERT_TRUE(s.sink.waitFor("status", std::chrono::seconds(10)));
    ASSERT_TRUE(s.updater->updateTasks().waitIdle(std::chrono::seconds(20)));
    EXPECT_EQ(s.sink.named("status").back().payload["message"], "Uygulama güncel");
  }
  {
    UpdateSite s;
    s.start("http://127.0.0.1:1");
    s.updater->setStartupTiming({.updateCheckDelay = std::chrono::seconds(30)});
    s.updater->startUpdateChores();
    const auto begin = std::chrono::steady_clock::now();
    s.updater.reset();
    // Destroying the updater has to break into the 30-second wait. Simply joining the sleeping
    // task would exceed the 2 seconds allowed.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    EXPECT_TRUE(s.sink.named("status").empty());
  }
}

// The host starts the chores at start-up only when its updater's timing turns them on.
TEST(StartupChores, AppStartupRunsThemWhenTurnedOn) {
  for (bool on : {false, true}) {
    UpdateSite s;
    s.serveManifest(Json{{"version", "1.1.96"}}.dump());
    base::Deployment d = base::Deployment::fromBuild();
    d.WebSiteBaseUrl = s.http.start() + "/site";
    // The App brings its own updater, so `s.start()` is not called and `s.updater` stays null; `s`
    // lends just the site, the sink and the shell.
    App app(d, s.dir / "data");
    // Has to be set before `startup`, which is where the timing decides whether the chores run.
    app.updater().setStartupTiming(
        {.runChores = on, .updateCheckDelay = std::chrono::milliseconds(50)});
    app.startup({&s.sink, &s.shell});
    if (on) {
      ASSERT_TRUE(s.sink.waitFor("status", std::chrono::seconds(10)));
      ASSERT_TRUE(app.updater().updateTasks().waitIdle(std::chrono::seconds(20)));
      EXPECT_EQ(s.sink.named("status").back().payload["message"], "Uygulama güncel");
    } else {
      // Waits ten times the 50 ms delay, so chores started by mistake would have reported by then.
      EXPECT_FALSE(s.sink.waitFor("status", std::chrono::milliseconds(500)));
    }
  }
}

}  // namespace
}  // namespace velmor::backend
