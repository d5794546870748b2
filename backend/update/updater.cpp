#include "backend/update/updater.h"

#include <cmath>
#include <cstdlib>

#include "backend/app.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "base/private_dir.h"
#include "base/process.h"
#include "base/text.h"

namespace velmor::backend {

namespace {

std::string platformKey(std::string_view os) {
  return os == "darwin" ? "macos" : std::string(os);
}

// Reads an optional string member; null reads as empty.
base::Status readString(const base::Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) {
    return base::Error(
        fmt::format("json: cannot decode {} of type {} into a string", key, it->type_name()));
  }
  out = it->get<std::string>();
  return {};
}

base::Status readPlatformTable(const base::Json& j, const char* key,
                               std::map<std::string, std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_object()) {
    return base::Error(
        fmt::format("json: cannot decode {} of type {} into an object", key, it->type_name()));
  }
  for (const char* platform : {"windows", "linux", "macos"}) {
    std::string value;
    if (base::Status st = readString(*it, platform, value); !st) return st;
    if (!value.empty()) out[platform] = value;
  }
  return {};
}

}  // namespace

std::string UpdateManifest::getDownloadURLForPlatform(std::string_view os) const {
  auto it = Downloads.find(platformKey(os));
  return it != Downloads.end() ? it->second : "";
}

std::string UpdateManifest::getSHA256ForPlatform(std::string_view os) const {
  auto it = SHA256.find(platformKey(os));
  return it != SHA256.end() ? it->second : "";
}

base::Result<UpdateManifest> decodeUpdateManifest(std::string_view text) {
  auto json = base::parseJson(text);
  if (!json) return json.error();
  // null would decode into an empty manifest and read as "up to date"; a broken manifest
  // is reported instead.
  if (!json->is_object()) {
    return base::Error(fmt::format("json: cannot decode {} into a manifest", json->type_name()));
  }
  UpdateManifest m;
  if (base::Status st = readString(*json, "version", m.Version); !st) return st.error();
  if (base::Status st = readString(*json, "changelog", m.Changelog); !st) return st.error();
  if (auto it = json->find("mandatory"); it != json->end() && !it->is_null()) {
    if (!it->is_boolean()) return base::Error("json: cannot decode mandatory into a boolean");
    m.Mandatory = it->get<bool>();
  }
  if (base::Status st = readPlatformTable(*json, "downloads", m.Downloads); !st) {
    return st.error();
  }
  if (base::Status st = readPlatformTable(*json, "sha256", m.SHA256); !st) return st.error();
  return m;
}

namespace {

std::vector<std::string> splitDots(const std::string& v) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = v.find('.', start);
    parts.push_back(v.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// The number a version part begins with (blanks and a sign allowed), 0 when none.
long long leadingNumber(const std::string& part) {
  return std::strtoll(part.c_str(), nullptr, 10);
}

}  // namespace

bool isNewerVersion(const std::string& remote, const std::string& current) {
  const auto r = splitDots(remote);
  const auto c = splitDots(current);
  const size_t common = std::min(r.size(), c.size());
  for (size_t i = 0; i < common; ++i) {
    const long long a = leadingNumber(r[i]);
    const long long b = leadingNumber(c[i]);
    if (a != b) return a > b;
  }
  return r.size() > c.size();
}

std::string formatBytes(int64_t n) {
  constexpr int64_t kUnit = 1024;
  if (n < kUnit) return fmt::format("{} B", n);
  int64_t div = kUnit;
  int exp = 0;
  for (int64_t m = n / kUnit; m >= kUnit && exp < 5; m /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(n) / static_cast<double>(div),
                     "KMGTPE"[exp]);
}

std::string hashMismatchText(const std::string& expected, const std::string& actual) {
  auto shortForm = [](const std::string& s) { return s.substr(0, 16) + "..."; };
  return fmt::format("hash uyuşmuyor (beklenen: {}, hesaplanan: {})", shortForm(expected),
                     shortForm(actual));
}

base::Status verifyFileHash(const std::filesystem::path& path, const std::string& expected) {
  auto file = base::InputFile::open(path);
  if (!file) return base::wrap("dosya açılamadı", file.error());
  base::Hasher hasher(base::HashAlgorithm::kSha256);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    auto n = file->read(buffer.data(), buffer.size());
    if (!n) return base::wrap("hash hesaplanamadı", n.error());
    if (*n == 0) break;
    hasher.update(buffer.data(), *n);
  }
  const std::string actual = hasher.hexDigest();
  if (base::lowerAscii(expected) == actual) return {};
  return base::Error(hashMismatchText(expected, actual));
}

bool isLoopbackUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  std::string_view rest = std::string_view(url).substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const std::string lower = base::lowerAscii(std::string(host));
  if (lower == "localhost" || lower == "[::1]") return true;
  return lower.starts_with("127.") && lower.find_first_not_of("0123456789.") == std::string::npos;
}

bool updateTransportAllowed(const std::string& url, const std::string& webSite,
                            const std::string& sha256) {
  return base::lowerAscii(url.substr(0, 8)) == "https://" || !sha256.empty() ||
         isLoopbackUrl(webSite);
}

int64_t unixNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string updateManifestUrl(const std::string& webSite, int64_t nanos) {
  return webSite + "/cdn/version.json?t=" + std::to_string(nanos);
}

std::string resolveUpdateUrl(const std::string& webSite, const std::string& address) {
  if (address.starts_with("http")) return address;
  return webSite + "/cdn/" + address;
}

std::string withCacheBuster(const std::string& address, int64_t nanos) {
  return address + (address.find('?') == std::string::npos ? "?t=" : "&t=") + std::to_string(nanos);
}

int updateProgressPercent(int64_t total, int64_t declared) {
  if (declared < 1) return 0;
  return static_cast<int>(static_cast<double>(total) * 100.0 / static_cast<double>(declared));
}

std::string updateProgressMessage(int64_t total, int64_t declared) {
  if (declared < 1) return "İndiriliyor... " + formatBytes(total);
  return fmt::format("[3/4] İndiriliyor... %{} ({} / {}){}", updateProgressPercent(total, declared),
                     formatBytes(total), formatBytes(declared), kUpdateAdvice);
}

// --- App

std::string App::GetCurrentVersion() {
  return std::string(kLauncherVersion);
}

base::Json App::CheckForUpdates() {
  std::unique_lock lock(updateCheckMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    return {{"success", false}, {"message", "Update check already in progress"}};
  }
  SendStatus("Güncelleme kontrol ediliyor: Sunucuya bağlanılıyor...", "info");
  const std::string url = updateManifestUrl(deployment_.WebSiteBaseUrl, unixNanos());
  VLOG("Checking for updates at:", url);

  base::RequestOptions options;
  options.totalTimeout = kUpdateCheckTimeout;
  std::string body;
  bool tooLarge = false;
  const std::atomic<bool>& stop = updateTasks_.stopFlag();
  options.stop = &stop;
  auto reply = base::defaultHttpClient().getStream(
      url,
      {.onResponse = {},
       .onData =
           [&](std::string_view chunk) {
             if (chunk.size() > base::kMaxDocumentBytes - body.size()) {
               tooLarge = true;
               return false;
             }
             body.append(chunk);
             return !stop.load();
           }},
      options);
  if (!reply) {
    const base::Error error =
        tooLarge ? base::Error(fmt::format("Get {}: response body larger than {} bytes",
                                           base::quote(url), base::kMaxDocumentBytes))
                 : reply.error();
    VLOG("Update check failed:", error);
    return {{"success", false}, {"message", "[CHK-01] Sunucuya bağlanılamadı: " + error.message()}};
  }
  if (reply->status != 200) {
    VLOGF("Update check: server returned {}", reply->status);
    return {{"success", false},
            {"message", fmt::format("[CHK-02] Sunucu hatası: {}", reply->status)}};
  }
  SendStatus("Güncelleme kontrol ediliyor: Sürüm bilgisi okunuyor...", "info");
  auto manifest = decodeUpdateManifest(body);
  if (!manifest) {
    VLOG("Update check: JSON decode failed:", manifest.error());
    return {{"success", false}, {"message", "[CHK-03] Sürüm bilgisi okunamadı"}};
  }
  VLOGF("Update check: Remote={}, Current={}", manifest->Version, kLauncherVersion);
  SendStatus("Güncelleme kontrol ediliyor: Versiyonlar karşılaştırılıyor...", "info");

  if (isNewerVersion(manifest->Version, std::string(kLauncherVersion))) {
    VLOGF("Update available: {} -> {}", kLauncherVersion, manifest->Version);
    SendStatus("Güncelleme bulundu: v" + manifest->Version, "warning");
    const std::string version = manifest->Version;
    (void)updateTasks_.spawn([this, m = std::move(*manifest)] { autoUpdate(m); });
    return {{"success", true},
            {"available", true},
            {"version", version},
            {"message", "Güncelleme başlatılıyor"}};
  }
  VLOG("App is up to date");
  SendStatus("Uygulama güncel", "success");
  return {{"success", true},
          {"available", false},
          {"message", "Uygulama güncel"},
          {"version", std::string(kLauncherVersion)}};
}

void App::emitUpdateProgress(const std::string& message, int percent, bool ready) {
  base::Json payload = {{"message", message}, {"percent", percent}};
  if (ready) payload["ready"] = true;
  emit("update-progress", payload);
}

void App::emitUpdateError(const std::string& title, const std::string& message) {
  emit("modal", {{"type", "error"}, {"title", title}, {"message", message}, {"autoClose", true}});
}

void App::startUpdateChores() {
  (void)updateTasks_.spawn([this] {
    auto executable = base::executablePath();
    if (!executable) return;
    removeOldExecutable(*executable, 10, startupTiming_.oldExecutableRetry,
                        [this](std::chrono::milliseconds d) { return updateTasks_.sleepFor(d); });
  });
  (void)updateTasks_.spawn([this] {
    if (!updateTasks_.sleepFor(startupTiming_.updateCheckDelay)) return;
    VLOG("Checking for updates in background...");
    (void)CheckForUpdates();
  });
}

void App::autoUpdate(const UpdateManifest& manifest) {
  bool expected = false;
  if (!downloadInProgress_.compare_exchange_strong(expected, true)) {
    VLOG("Download already in progress, skipping overlapping autoUpdate");
    return;
  }
  struct ClearFlag {
    std::atomic<bool>& flag;
    ~ClearFlag() { flag = false; }
  } clearFlag{downloadInProgress_};

  const std::filesystem::path temp(base::tempDir());
  const std::filesystem::path path = temp / kUpdateFileName;
  if (auto [readyPath, readyVersion] = readyUpdate();
      readyVersion == manifest.Version && readyPath == path.string()) {
    if (auto facts = base::linkFacts(path); facts && facts->regular) {
      VLOGF("Update v{} is already downloaded and verified; not downloading it again",
            manifest.Version);
      emitUpdateProgress("İndirme tamamlandı. Müsait olduğunuzda kurun.", 100, true);
      return;
    }
  }

  emitUpdateProgress(
      fmt::format("Bilgiler alınıyor...\nv{} → v{}", kLauncherVersion, manifest.Version), 5);

  const std::string address = manifest.getDownloadURLForPlatform();
  if (address.empty()) {
    VLOG("No download URL for platform:", base::osName());
    emitUpdateError(
        "Güncelleme Bulunamadı",
        fmt::format("[DL-01] Bu platform için güncelleme mevcut değil: {}", base::osName()));
    return;
  }
  const std::string url =
      withCacheBuster(resolveUpdateUrl(deployment_.WebSiteBaseUrl, address), unixNanos());
  const std::string digest = manifest.getSHA256ForPlatform();
  if (!updateTransportAllowed(url, deployment_.WebSiteBaseUrl, digest)) {
    VLOG("Update download refused: plain HTTP without a published SHA256:", url);
    emitUpdateError("İndirme Başarısız", std::string(kInsecureUpdateMessage));
    return;
  }
  VLOG("Downloading update from:", url);

  // Made in a folder of our own and renamed out only once checked, so the fixed name never
  // holds an unverified file and no link planted in the shared folder is written through.
  auto work = base::PrivateDir::create(temp, kUpdateWorkDirPrefix);
  if (!work) {
    VLOG("Failed to create temp file:", work.error());
    emitUpdateError("Hata", "[FS-01] Dosya oluşturulamadı: " + work.error().message());
    return;
  }
  const std::filesystem::path staged = *work / kUpdateFileName;
  auto lastReport = std::chrono::steady_clock::now();
  int64_t declared = -1;
  UpdateStreamHooks hooks;
  hooks.stop = &updateTasks_.stopFlag();
  hooks.onStart = [&](int64_t length) {
    declared = length;
    VLOGF("Update file size: {} bytes", length);
    lastReport = std::chrono::steady_clock::now();
    emitUpdateProgress("Güncelleme indiriliyor...", 10);
  };
  hooks.onProgress = [&](int64_t total) {
    auto now = std::chrono::steady_clock::now();
    if (now - lastReport <= kUpdateProgressInterval) return;
    lastReport = now;
    emitUpdateProgress(updateProgressMessage(total, declared),
                       updateProgressPercent(total, declared));
  };
  UpdateChecks checks;
  checks.sha256 = digest;
  checks.minSize = kMinUpdateSize;
  // Without a digest only the transport vouches for the file: it stays on HTTPS.
  checks.httpsRedirectsOnly = digest.empty() && !isLoopbackUrl(deployment_.WebSiteBaseUrl);
  if (!digest.empty()) VLOG("Verifying SHA256 hash...");
  auto written = streamUpdateFile(url, staged, kUpdateDownloadTimeout, checks, hooks);
  if (!written) {
    const base::Error& err = written.error();
    if (err.is(kErrUpdateStopped)) {
      VLOG("Update download stopped: the launcher is quitting");
    } else if (const base::Error* status = err.find(kErrUpdateStatus)) {
      VLOGF("Download failed: server returned {}", status->code());
      emitUpdateError("İndirme Başarısız",
                      fmt::format("[DL-03] Sunucu hata kodu: {}", status->code()));
    } else if (err.is(kErrUpdateCreate)) {
      VLOG("Failed to create temp file:", err);
      emitUpdateError("Hata", "[FS-01] Dosya oluşturulamadı: " + err.message());
    } else if (err.is(kErrUpdateWrite)) {
      VLOG("Failed to write update:", err);
      emitUpdateError("İndirme Hatası", "[IO-01] Dosya yazılamadı: " + err.message());
    } else if (err.is(kErrUpdateRead)) {
      VLOG("Failed to read update:", err);
      emitUpdateError("İndirme Hatası", "[IO-02] İndirme kesintiye uğradı: " + err.message());
    } else if (const base::Error* small = err.find(kErrUpdateTooSmall)) {
      VLOGF("Downloaded file too small: {} bytes", small->code());
      emitUpdateError("İndirme Hatası", fmt::format("[DL-04] İndirilen dosya geçersiz ({} KB)",
                                                    small->code() / 1024));
    } else if (err.is(kErrUpdateDigest)) {
      VLOG("Hash verification failed:", err);
      emitUpdateError("Güvenlik Hatası", "[HASH-01] Dosya doğrulanamadı: " + err.message());
    } else if (err.is(kErrUpdateInsecure)) {
      VLOG("Update download refused: redirected to plain HTTP without a published SHA256:", err);
      emitUpdateError("İndirme Başarısız", std::string(kInsecureUpdateMessage));
    } else {
      VLOG("Download failed:", err);
      emitUpdateError("İndirme Başarısız", "[DL-02] Güncelleme indirilemedi: " + err.message() +
                                               std::string(kUpdateAdvice));
    }
    return;
  }
  {
    // The checked file and the fields change together: a reader sees both old or both new.
    std::lock_guard lock(readyUpdateMutex_);
    if (base::Status st = base::renamePath(staged, path); !st) {
      VLOG("Failed to write update:", st.error());
      emitUpdateError("İndirme Hatası", "[IO-01] Dosya yazılamadı: " + st.error().message());
      return;
    }
    readyUpdatePath = path.string();
    readyUpdateVersion = manifest.Version;
  }
  VLOGF("Update downloaded to: {} ({} bytes)", path.string(), *written);
  if (digest.empty()) {
    VLOG("Warning: No SHA256 hash provided in manifest, skipping verification.");
  } else {
    VLOG("Hash verified successfully.");
  }
  emitUpdateProgress("İndirme tamamlandı. Müsait olduğunuzda kurun.", 100, true);
}

std::pair<std::string, std::string> App::readyUpdate() const {
  std::lock_guard lock(readyUpdateMutex_);
  return {readyUpdatePath, readyUpdateVersion};
}

}  // namespace velmor::backend
