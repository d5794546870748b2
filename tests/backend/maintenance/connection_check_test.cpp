// "Is it me or the server": every service of the deployment probed at once against real
// loopback servers, each failing its own way, and the verdict drawn from the rows.
#include "backend/maintenance/connection_check.h"

#include <gtest/gtest.h>

#include <chrono>

#include "backend/core/game.h"
#include "backend/java/java.h"
#include "base/json.h"
#include "tests/support/fault_server.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trickle_server.h"

namespace velmor::backend {
namespace {

using namespace std::chrono_literals;
using base::Json;
using network::ProbeStage;
using testing::Fault;
using testing::FaultServer;

// run() passes this name in unresolvableHosts, so the dns row does not depend on the resolver of
// the machine running the test.
constexpr const char* kUnresolvable = "versions.velmor.test";

// The whole answer's bound: every probe's 5 s, side by side, and a little for the rest.
constexpr auto kAnswerBound = 6s;

// Gives each test its own data folder. The document storeVersionDocument() writes and the check
// run() builds share `folders`, so store first and run afterwards.
struct Fixture {
  testing::TempDir dir;
  env::Folders folders = env::foldersUnder(dir / "data");

  // A stored document of the game's version whose first library address is on `base`.
  void storeVersionDocument(const std::string& base) {
    // The first library has empty "downloads", so the check has to go past it and take its address
    // from the second one. The libraries row then shows the host of `base`.
    const Json document = {
        {"id", kGameVersion},
        {"libraries",
         Json::array(
             {{{"name", "org.lwjgl:lwjgl:3.3.3:natives-only"}, {"downloads", Json::object()}},
              {{"name", "com.mojang:brigadier:1.3.10"},
               {"downloads",
                {{"artifact",
                  {{"path", "com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar"},
                   {"sha1", "d15b53a14cf20fdcaa98f731af5dda654452c010"},
                   {"size", 77392},
                   {"url", base + "/com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar"}}}}}}})}};
    // The check looks for the document under this folder and file name. With none stored there,
    // the answer has no libraries row at all.
    testing::writeText(folders.caches / "minecraft" / (std::string(kGameVersion) + ".json"),
                       base::toJsonText(document));
  }

  // Times only TestConnections(), not the building of the check. `took` may be null when a test
  // has no interest in the duration.
  Json run(const base::Deployment& deployment, std::chrono::nanoseconds* took = nullptr) {
    network::ProbeOptions probe;
    probe.unresolvableHosts = {kUnresolvable};
    ConnectionCheck check(deployment, folders, probe);
    // A steady clock keeps a change of the system time from distorting the measured bound.
    const auto started = std::chrono::steady_clock::now();
    Json answer = check.TestConnections();
    if (took != nullptr) *took = std::chrono::steady_clock::now() - started;
    return answer;
  }
};

// Every address of `deployment` that the test reads on one base.
base::Deployment allOn(const std::string& base) {
  // Six base addresses cover seven services, because api and mods share ServerApiBaseUrl. The
  // eighth, libraries, takes its address from the stored document and is not touched here.
  base::Deployment d = base::Deployment::fromBuild();
  d.ServerApiBaseUrl = base;
  d.WebSiteBaseUrl = base;
  d.OpenJdkArchiveBaseUrl = base;
  d.VersionManifestBaseUrl = base;
  d.ResourcesBaseUrl = base;
  d.FabricMetaBaseUrl = base;
  return d;
}

// The path part of the Java archive's checksum address.
std::string javaChecksumPath(const base::Deployment& d) {
  // The checksum address is the archive's address plus ".sha256". Cutting off as many characters
  // as the base has leaves the path with its leading slash, which is the form FaultServer's put()
  // and hits() take; this holds while the address begins with that base.
  const std::string url = *getJavaDownloadURL(d) + ".sha256";
  return url.substr(d.OpenJdkArchiveBaseUrl.size());
}

// The pointer leads into `answer` and lasts no longer than it does. Null means that the service
// has no row, which one test below expects for libraries.
const Json* rowOf(const Json& answer, const std::string& service) {
  for (const Json& row : answer["rows"]) {
    if (row["service"] == service) return &row;
  }
  return nullptr;
}

// The bases are chosen so that one run meets refusal, a slow body, a 503, an unknown name, a wrong
// scheme and a head that comes too slowly, next to one healthy server.
TEST(TestConnections, EachServiceFailingItsOwnWayGetsItsOwnRow) {
  Fixture f;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
  testing::RefusingPort refused;
  testing::SilentListener silent;
  // Both trickling servers are given the same head, at different places. Here it is the first
  // argument and only the ten body bytes come second; for slowHead the head itself is second. The
  // expected rows are ok with 200 and timeout, so a probe is settled by the head and does not wait
  // for the body.
  testing::TrickleServer slowBody(ok, std::string(10, 'x'));
  testing::TrickleServer slowHead("", ok);
  FaultServer unavailable;
  unavailable.inject(Fault::kUnavailable, "/", 30);
  FaultServer healthy;
  healthy.put("/versions/loader", "[]");

  base::Deployment d = base::Deployment::fromBuild();
  d.ServerApiBaseUrl = refused.base();  // api and mods
  d.WebSiteBaseUrl = slowBody.base();
  d.OpenJdkArchiveBaseUrl = unavailable.base();
  // No port is given, and the expected host still ends in ":80", the default of http.
  d.VersionManifestBaseUrl = std::string("http://") + kUnresolvable;
  // The scheme is refused before any connection, so the assets row has an empty host and status 0.
  d.ResourcesBaseUrl = "ftp://127.0.0.1";
  d.FabricMetaBaseUrl = healthy.base();
  f.storeVersionDocument(slowHead.base());

  std::chrono::nanoseconds took{};
  const Json answer = f.run(d, &took);
  EXPECT_LT(took, kAnswerBound);
  EXPECT_EQ(answer["success"], true);

  auto hostOf = [](const std::string& base) { return base.substr(std::string("http://").size()); };
  // An empty message stands for the success text, which contains the measured time and so can't be
  // written down in advance.
  struct Case {
    const char* service;
    std::string host;
    const char* stage;
    int status;
    std::string message;
  };
  // Listed in the order the rows must come in, since the loop below compares them by position.
  const Case cases[] = {
      {"api", hostOf(refused.base()), "connect", 0,
       "Bağlantı kurulamadı: sunucu reddetti veya ulaşılamıyor"},
      {"mods", hostOf(refused.base()), "connect", 0,
       "Bağlantı kurulamadı: sunucu reddetti veya ulaşılamıyor"},
      {"web", hostOf(slowBody.base()), "ok", 200, ""},
      {"java", hostOf(unavailable.base()), "http", 503, "Sunucu hata kodu döndürdü: 503"},
      {"versions", std::string(kUnresolvable) + ":80", "dns", 0, "Sunucu adı çözümlenemedi (DNS)"},
      {"assets", "", "address", 0, "Adres geçersiz: http veya https adresi değil"},
      {"loader", hostOf(healthy.base()), "ok", 200, ""},
      {"libraries", hostOf(slowHead.base()), "timeout", 0, "Zamanında yanıt gelmedi"},
  };
  // Fatal on purpose: the loop indexes the rows by the length of `cases`, so a shorter answer must
  // stop the test here.
  ASSERT_EQ(answer["rows"].size(), std::size(cases)) << answer.dump();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.service);
    const Json& row = answer["rows"][i];
    EXPECT_EQ(row["service"], c.service);
    EXPECT_EQ(row["host"], c.host);
    EXPECT_EQ(row["stage"], c.stage);
    EXPECT_EQ(row["status"], c.status);
    // Also fatal, because the expected success text is built from this number with get<int64_t>().
    ASSERT_TRUE(row["ms"].is_number_integer());
    const std::string expected = c.message.empty()
                                     ? fmt::format("Yanıt verdi ({} ms)", row["ms"].get<int64_t>())
                                     : c.message;
    EXPECT_EQ(row["message"], expected);
  }
  // Failures lie both with the community server (api, mods) and with the download services, while
  // web and loader answer, so neither side can be named. The bad assets address does not decide
  // the verdict when other services fail too.
  EXPECT_EQ(answer["verdict"], "Bazı hizmetlere ulaşılamıyor; bağlantınız kararsız olabilir.");
  // The probe of the deployment's bad address sent nothing anywhere; the others asked once.
  EXPECT_EQ(healthy.hits("/versions/loader"), 1);
}

TEST(TestConnections, AllServicesAnsweringIsAllWell) {
  Fixture f;
  FaultServer server;
  const base::Deployment d = allOn(server.base());
  // These five paths and the Java checksum below serve six services. Nothing is put at "/", where
  // assets and libraries are probed.
  for (const char* path : {"/stats", "/mods.json", "/cdn/version.json",
                           "/mc/game/version_manifest_v2.json", "/versions/loader"}) {
    server.put(path, "{}");
  }
  server.put(javaChecksumPath(d), "abc");
  f.storeVersionDocument(server.base());  // the root of the host answers 404: the host is up

  const Json answer = f.run(d);
  ASSERT_EQ(answer["rows"].size(), 8u) << answer.dump();
  for (const Json& row : answer["rows"]) {
    // Holds for the two 404 rows as well; the 503 of the test above, in contrast, gave the stage
    // http.
    EXPECT_EQ(row["stage"], "ok") << row.dump();
    EXPECT_EQ(row["host"], server.base().substr(7));
    EXPECT_EQ(row["message"], fmt::format("Yanıt verdi ({} ms)", row["ms"].get<int64_t>()));
  }
  EXPECT_EQ((*rowOf(answer, "assets"))["status"], 404);
  EXPECT_EQ((*rowOf(answer, "libraries"))["status"], 404);
  EXPECT_EQ(answer["verdict"],
            "Tüm hizmetlere ulaşılabiliyor; bağlantınızda bir sorun görünmüyor.");
  EXPECT_EQ(server.hits(javaChecksumPath(d)), 1);
  EXPECT_EQ(server.hits("/"), 2);  // assets and libraries
}

// Eight probes of 5 s one after another would need 40 s, so staying under 6 s shows that they run
// side by side.
TEST(TestConnections, EverySilentServiceStillAnswersWithinItsBound) {
  Fixture f;
  testing::SilentListener silent;
  f.storeVersionDocument(silent.base());
  std::chrono::nanoseconds took{};
  const Json answer = f.run(allOn(silent.base()), &took);
  EXPECT_LT(took, kAnswerBound);
  ASSERT_EQ(answer["rows"].size(), 8u);
  for (const Json& row : answer["rows"]) EXPECT_EQ(row["stage"], "timeout") << row.dump();
  EXPECT_EQ(answer["verdict"],
            "Hiçbir hizmete ulaşılamadı; sorun büyük olasılıkla sizin internet bağlantınızda. "
            "Ağınızı, güvenlik duvarınızı veya proxy ayarlarınızı kontrol edin.");
}

TEST(TestConnections, NoLibrariesRowWithoutAStoredVersionDocument) {
  Fixture f;
  // A document that is not one counts as none.
  testing::writeText(f.folders.caches / "minecraft" / (std::string(kGameVersion) + ".json"), "{");
  // The text is no address for any service, so each row ends at stage address. The verdict then
  // blames the addresses, although nothing was reached either.
  const Json answer = f.run(allOn("not an address"));
  ASSERT_EQ(answer["rows"].size(), 7u) << answer.dump();
  EXPECT_EQ(rowOf(answer, "libraries"), nullptr);
  for (const Json& row : answer["rows"]) EXPECT_EQ(row["stage"], "address") << row.dump();
  EXPECT_EQ(answer["verdict"], "Bazı hizmet adresleri geçersiz; başlatıcıyı güncelleyin.");
}

// Calls connectionVerdict() on hand-made rows, so that mixes of stages can be tried without
// servers or waiting.
TEST(ConnectionVerdict, NamesWhereTheFailuresAre) {
  using S = ProbeStage;
  // Stages are matched to these names by position. The first three belong to the community server,
  // the other five to the game's downloads.
  const std::vector<std::string> services = {"api",      "mods",   "web",    "java",
                                             "versions", "assets", "loader", "libraries"};
  // One stage per service above; a shorter list leaves the last services out.
  struct Case {
    // At most eight entries, as each one indexes `services`. Seven leave out libraries, as when no
    // version document is stored.
    std::vector<S> stages;
    const char* verdict;
  };
  // The rows walk through the choices. Failures in all of api, mods and web blame the community
  // server, one of the three only some of its services, and failures among the downloads alone the
  // download services. Nothing answering blames the player's connection, even with one bad address
  // among the timeouts, but eight dns failures get a text of their own. A bad address as the sole
  // failure asks for an update. Failures on both sides, as mods and libraries in the last row,
  // mean an unstable connection.
  const Case cases[] = {
      {{S::kOk, S::kOk, S::kOk, S::kOk, S::kOk, S::kOk, S::kOk, S::kOk},
       "Tüm hizmetlere ulaşılabiliyor; bağlantınızda bir sorun görünmüyor."},
      {{S::kOk, S::kOk, S::kOk, S::kOk, S::kOk, S::kOk, S::kOk},
       "Tüm hizmetlere ulaşılabiliyor; bağlantınızda bir sorun görünmüyor."},
      {{S::kTimeout, S::kConnect, S::kHttp, S::kOk, S::kOk, S::kOk, S::kOk, S::kOk},
       "İnternet bağlantınız çalışıyor; topluluk sunucusu yanıt vermiyor."},
      {{S::kConnect, S::kConnect, S::kConnect, S::kOk, S::kOk, S::kOk, S::kOk},
       "İnternet bağlantınız çalışıyor; topluluk sunucusu yanıt vermiyor."},
      {{S::kOk, S::kOk, S::kTls, S::kOk, S::kOk, S::kOk, S::kOk, S::kOk},
       "İnternet bağlantınız çalışıyor; topluluk sunucusunun bazı hizmetleri yanıt vermiyor."},
      {{S::kOk, S::kOk, S::kOk, S::kTimeout, S::kHttp, S::kOk, S::kDns, S::kOk},
       "İnternet bağlantınız ve topluluk sunucusu çalışıyor; oyunun indirme hizmetlerinden "
       "bazıları yanıt vermiyor."},
      {{S::kTimeout, S::kConnect, S::kDns, S::kTimeout, S::kTls, S::kTimeout, S::kHttp,
        S::kTimeout},
       "Hiçbir hizmete ulaşılamadı; sorun büyük olasılıkla sizin internet bağlantınızda. "
       "Ağınızı, güvenlik duvarınızı veya proxy ayarlarınızı kontrol edin."},
      {{S::kTimeout, S::kTimeout, S::kTimeout, S::kTimeout, S::kTimeout, S::kAddress, S::kTimeout},
       "Hiçbir hizmete ulaşılamadı; sorun büyük olasılıkla sizin internet bağlantınızda. "
       "Ağınızı, güvenlik duvarınızı veya proxy ayarlarınızı kontrol edin."},
      {{S::kDns, S::kDns, S::kDns, S::kDns, S::kDns, S::kDns, S::kDns, S::kDns},
       "Hiçbir hizmetin adı çözümlenemedi; DNS ayarlarınızı veya internet bağlantınızı kontrol "
       "edin."},
      {{S::kOk, S::kOk, S::kOk, S::kOk, S::kOk, S::kAddress, S::kOk, S::kOk},
       "Bazı hizmet adresleri geçersiz; başlatıcıyı güncelleyin."},
      {{S::kOk, S::kTimeout, S::kOk, S::kOk, S::kOk, S::kOk, S::kOk, S::kConnect},
       "Bazı hizmetlere ulaşılamıyor; bağlantınız kararsız olabilir."},
  };
  for (const Case& c : cases) {
    std::vector<ConnectionRow> rows;
    std::string trace;
    for (size_t i = 0; i < c.stages.size(); ++i) {
      // Host, status and time are the same in each row, even for stages such as kHttp, so only
      // service and stage can make the verdicts differ.
      rows.push_back({services[i], "h:1", c.stages[i], 0, 1});
      trace += services[i] + "=" + std::string(network::probeStageName(c.stages[i])) + " ";
    }
    // The cases have no labels, so the trace spells out the failing one, for example "api="
    // followed by its stage name.
    EXPECT_EQ(connectionVerdict(rows), c.verdict) << trace;
  }
}

}  // namespace
}  // namespace velmor::backend
