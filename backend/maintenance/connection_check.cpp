/*
 * Probes the deployment's services side by side and turns the results into rows and one verdict
 * for the player. TestConnections takes the target list, lets each probe write its own result
 * slot, and builds and logs the rows once the probes are done. connectionVerdict then counts
 * failures by stage and by service group and picks one sentence, while connectionMessage words a
 * single row. The class holds configuration that a test reads but does not change.
 */
#include "backend/maintenance/connection_check.h"

#include "backend/core/game.h"
#include "backend/java/java.h"
#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "base/os.h"
#include "base/task_group.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/meta/minecraft/library.h"

namespace velmor::backend {

using network::ProbeStage;

namespace {

// These names have to match the ones targets() gives out. A service not named here counts as
// outside the community, which changes the verdict.
bool isCommunity(const std::string& service) {
  return service == "api" || service == "mods" || service == "web";
}

}  // namespace

std::string connectionMessage(const ConnectionRow& row) {
  switch (row.stage) {
    case ProbeStage::kOk:
      return fmt::format("Yanıt verdi ({} ms)", row.ms);
    case ProbeStage::kDns:
      return "Sunucu adı çözümlenemedi (DNS)";
    case ProbeStage::kConnect:
      return "Bağlantı kurulamadı: sunucu reddetti veya ulaşılamıyor";
    case ProbeStage::kTimeout:
      return "Zamanında yanıt gelmedi";
    case ProbeStage::kTls:
      return "Güvenli bağlantı kurulamadı: sertifika reddedildi";
    case ProbeStage::kHttp:
      // The stage can come without a status code; 0 then selects the general sentence.
      return row.status > 0 ? fmt::format("Sunucu hata kodu döndürdü: {}", row.status)
                            : "Sunucudan geçerli bir yanıt gelmedi";
    case ProbeStage::kAddress:
      return "Adres geçersiz: http veya https adresi değil";
  }
  return "";
}

// Counts first, then returns the first sentence that fits, so the order of the tests matters. For
// example, "api", "mods" and "web" time out and five other services answer: probed is 8, failed 3,
// outsideFailed 0, and communityFailed equals community at 3, so the community server is named.
std::string connectionVerdict(const std::vector<ConnectionRow>& rows) {
  int probed = 0;
  int failed = 0;
  int unresolved = 0;
  int badAddresses = 0;
  int community = 0;
  int communityFailed = 0;
  int outsideFailed = 0;
  for (const ConnectionRow& row : rows) {
    const bool ok = row.stage == ProbeStage::kOk;
    if (isCommunity(row.service)) {
      ++community;
      if (!ok) ++communityFailed;
    } else if (!ok) {
      ++outsideFailed;
    }
    // A bad address was already counted as a failure of its group, but it says nothing about the
    // network and so stays out of `probed`.
    if (row.stage == ProbeStage::kAddress) {
      ++badAddresses;
      continue;
    }
    ++probed;
    if (!ok) ++failed;
    if (row.stage == ProbeStage::kDns) ++unresolved;
  }
  if (communityFailed + outsideFailed == 0) {
    return "Tüm hizmetlere ulaşılabiliyor; bağlantınızda bir sorun görünmüyor.";
  }
  // Something failed, yet no probed service did, so bad addresses are the cause. This must come
  // before the next test: with nothing but bad addresses, failed and probed are both 0 and would
  // pass as a dead connection.
  if (failed == 0) return "Bazı hizmet adresleri geçersiz; başlatıcıyı güncelleyin.";
  if (failed == probed) {
    if (unresolved == probed) {
      return "Hiçbir hizmetin adı çözümlenemedi; DNS ayarlarınızı veya internet bağlantınızı "
             "kontrol edin.";
    }
    return "Hiçbir hizmete ulaşılamadı; sorun büyük olasılıkla sizin internet bağlantınızda. "
           "Ağınızı, güvenlik duvarınızı veya proxy ayarlarınızı kontrol edin.";
  }
  if (outsideFailed == 0) {
    return communityFailed == community
               ? "İnternet bağlantınız çalışıyor; topluluk sunucusu yanıt vermiyor."
               : "İnternet bağlantınız çalışıyor; topluluk sunucusunun bazı hizmetleri yanıt "
                 "vermiyor.";
  }
  if (communityFailed == 0) {
    return "İnternet bağlantınız ve topluluk sunucusu çalışıyor; oyunun indirme hizmetlerinden "
           "bazıları yanıt vermiyor.";
  }
  return "Bazı hizmetlere ulaşılamıyor; bağlantınız kararsız olabilir.";
}

ConnectionCheck::ConnectionCheck(base::Deployment deployment, env::Folders folders,
                                 network::ProbeOptions probe)
    : deployment_(std::move(deployment)), folders_(std::move(folders)), probe_(std::move(probe)) {}

// A missing file, broken JSON or a missing "libraries" array all end in "", and the caller then
// leaves the "libraries" row out.
std::string ConnectionCheck::storedLibraryAddress() const {
  const auto path = folders_.caches / "minecraft" / (std::string(kGameVersion) + ".json");
  base::Result<std::string> text = base::readFileHead(path, base::kMaxDocumentBytes);
  if (!text) return "";
  base::Result<base::Json> document = base::parseJson(*text);
  if (!document || !document->is_object() || !document->contains("libraries") ||
      !(*document)["libraries"].is_array()) {
    return "";
  }
  for (const base::Json& entry : (*document)["libraries"]) {
    // Entries that do not decode or carry no address are passed over, not treated as an error.
    base::Result<meta::Library> library = meta::DecodeLibrary(entry, base::osName());
    if (library && !library->Artifact.URL.empty()) return library->Artifact.URL;
  }
  return "";
}

std::vector<ConnectionCheck::Target> ConnectionCheck::targets() const {
  const base::Deployment& d = deployment_;
  // An unknown system has no archive; its empty address shows as one that is not http(s).
  base::Result<std::string> java = getJavaDownloadURL(d);
  std::vector<Target> out = {
      {"api", d.ServerApiBaseUrl + "/stats"},
      {"mods", d.ServerApiBaseUrl + "/mods.json"},
      {"web", d.WebSiteBaseUrl + "/cdn/version.json"},
      {"java", java ? *java + ".sha256" : ""},
      {"versions", d.VersionManifestBaseUrl + "/mc/game/version_manifest_v2.json"},
      // A host's root may well be a 404: any answer of the host counts.
      {"assets", d.ResourcesBaseUrl + "/", 500},
      {"loader", d.FabricMetaBaseUrl + "/versions/loader"},
  };
  if (std::string library = storedLibraryAddress(); !library.empty()) {
    // The host is what gets tested, so the path is cut off. An address without an http origin is
    // kept as it stands, and the row is still shown.
    const std::optional<base::HttpOrigin> origin = base::httpOriginOf(library);
    out.push_back({"libraries", origin ? origin->text() + "/" : library, 500});
  }
  return out;
}

base::Json ConnectionCheck::TestConnections() {
  const std::vector<Target> all = targets();
  // Sized before the first probe starts. Each probe writes its own element and the vector does not
  // grow meanwhile, so no lock is needed.
  std::vector<network::ProbeResult> results(all.size());
  {
    base::TaskGroup probes("connection probe");
    for (size_t i = 0; i < all.size(); ++i) {
      // `i` is captured by value because the loop moves on; the rest is captured by reference and
      // has to outlive the probes, which waitIdle below sees to.
      auto run = [this, &all, &results, &probes, i] {
        // A copy per probe: okBelow differs between targets, and probe_ is shared by the threads.
        network::ProbeOptions options = probe_;
        options.okBelow = all[i].okBelow;
        options.stop = &probes.stopFlag();
        results[i] = network::probeService(all[i].url, options);
      };
      // Without a thread of its own the probe still runs, only later.
      if (base::Status spawned = probes.spawn(run); !spawned) {
        VLOG("Connection test:", spawned.error());
        run();
      }
    }
    probes.waitIdle();
  }

  std::vector<ConnectionRow> rows;
  base::Json out = base::Json::array();
  // Rows follow the order of the targets, not the order in which the probes finished.
  for (size_t i = 0; i < all.size(); ++i) {
    const network::ProbeResult& r = results[i];
    ConnectionRow row{all[i].service, r.host, r.stage, r.status, r.elapsed.count()};
    VLOGF("Connection test: {} {} {} {} {} ms {}", row.service, base::clipText(all[i].url),
          network::probeStageName(row.stage), row.status, row.ms, r.error);
    out.push_back(base::Json{{"service", row.service},
                             {"host", row.host},
                             {"stage", std::string(network::probeStageName(row.stage))},
                             {"status", row.status},
                             {"ms", row.ms},
                             {"message", connectionMessage(row)}});
    rows.push_back(std::move(row));
  }
  // "success" means that the test ran; it is true even when no service answered.
  return base::Json{
      {"success", true}, {"verdict", connectionVerdict(rows)}, {"rows", std::move(out)}};
}

}  // namespace velmor::backend
