/*
 * Finds out whether the web site offers a newer build and, if so, downloads it in the background
 * until it is ready to install. CheckForUpdates decodes the manifest, compares versions and hands
 * the manifest to autoUpdate, which picks the platform's entry, judges the transport, streams into
 * a private folder and moves the result out. The outcome lives in three ready fields behind one
 * mutex, written together at the end of a good download and cleared together by forgetReadyUpdate.
 * A try-lock for checks and an atomic flag for downloads turn overlapping calls away instead of
 * queueing them. Background work runs in updateTasks_, whose stop flag also ends requests that are
 * under way.
 */
#include "backend/update/updater.h"

#include <cmath>
#include <cstdlib>

#include "backend/core/notices.h"
#include "base/files.h"
#include "base/http.h"
#include "base/json_fields.h"
#include "base/log.h"
#include "base/private_dir.h"
#include "base/process.h"
#include "base/text.h"

namespace velmor::backend {

namespace fs = std::filesystem;

namespace {

// Other names pass through unchanged. The tables hold just the three platform keys, so an unlisted
// system finds no entry.
std::string platformKey(std::string_view os) {
  return os == "darwin" ? "macos" : std::string(os);
}

// The entries of the three platforms; null or empty ones are left out.
void readPlatformTable(const base::Json& manifest, std::string_view key,
                       std::map<std::string, std::string>& out) {
  const base::Json& table = base::memberObject(manifest, key, key);
  for (const char* platform : {"windows", "linux", "macos"}) {
    // Declared inside the loop so that a platform without an entry cannot inherit the value of the
    // one before it.
    std::string value;
    base::readField(table, platform, value);
    if (!value.empty()) out[platform] = value;
  }
}

}  // namespace

// An empty result means there is no build for this system; autoUpdate stops on it with [DL-01].
std::string UpdateManifest::getDownloadURLForPlatform(std::string_view os) const {
  auto it = Downloads.find(platformKey(os));
  return it != Downloads.end() ? it->second : "";
}

// An empty result means no digest is published, which makes autoUpdate insist on HTTPS unless the
// web site is on this machine.
std::string UpdateManifest::getSHA256ForPlatform(std::string_view os) const {
  auto it = SHA256.find(platformKey(os));
  return it != SHA256.end() ? it->second : "";
}

void from_json(const base::Json& j, UpdateManifest& m) {
  // null would decode into an empty manifest and read as "up to date"; a broken manifest
  // is reported instead.
  if (!j.is_object()) {
    throw base::JsonDecodeError(fmt::format("cannot decode {} into a manifest", j.type_name()));
  }
  // A manifest without a version leaves Version empty. isNewerVersion reads that as the single
  // number 0, so no update is started.
  base::readField(j, "version", m.Version);
  base::readField(j, "changelog", m.Changelog);
  base::readField(j, "mandatory", m.Mandatory);
  readPlatformTable(j, "downloads", m.Downloads);
  readPlatformTable(j, "sha256", m.SHA256);
}

base::Result<UpdateManifest> decodeUpdateManifest(std::string_view text) {
  return base::parseJsonAs<UpdateManifest>(text);
}

namespace {

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty string gives one empty part, so
// the list is never empty.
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
  // Parsing stops at the first character that is no digit, so "96-beta" reads as 96. A number too
  // large for the type is clamped to its limit instead of wrapping.
  return std::strtoll(part.c_str(), nullptr, 10);
}

}  // namespace

// The first differing part decides, compared as a number: 1.1.100 is newer than 1.1.96 although it
// sorts lower as text, and 1.2 beats 1.1.96 at its second part.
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

// Divides by 1024 until less than one unit step is left. For 1048576 the loop runs once, so div
// becomes 1048576 and the text is "1.0 MB"; for 1536 it does not run, which gives "1.5 KB".
std::string formatBytes(int64_t n) {
  constexpr int64_t kUnit = 1024;
  if (n < kUnit) return fmt::format("{} B", n);
  int64_t div = kUnit;
  int exp = 0;
  // The limit of 5 keeps the index inside the six unit letters, and the largest div, 1024 to the
  // sixth power, still fits in 64 bits.
  for (int64_t m = n / kUnit; m >= kUnit && exp < 5; m /= kUnit) {
    div *= kUnit;
    ++exp;
  }
  return fmt::format("{:.1f} {}B", static_cast<double>(n) / static_cast<double>(div),
                     "KMGTPE"[exp]);
}

std::string hashMismatchText(const std::string& expected, const std::string& actual) {
  // A digest shorter than 16 characters is shown whole, since substr only cuts what is there.
  auto shortForm = [](const std::string& s) { return s.substr(0, 16) + "..."; };
  return fmt::format("hash uyuşmuyor (beklenen: {}, hesaplanan: {})", shortForm(expected),
                     shortForm(actual));
}

// Peels the address down to its host: scheme, then path, query and fragment, then user info, then
// port. Text without "://" is not loopback.
bool isLoopbackUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  std::string_view rest = std::string_view(url).substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Whatever stands before the last "@" is user info, so a "localhost" written there is not
  // mistaken for the host.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  if (!host.empty() && host.front() == '[') {
    // An IPv6 host keeps its brackets, because its own colons would otherwise be taken for a port
    // separator. Without a closing bracket, npos + 1 wraps to 0 and the host becomes empty, which
    // is not loopback.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const std::string lower = base::lowerAscii(std::string(host));
  if (lower == "localhost" || lower == "[::1]") return true;
  // The character check turns away a DNS name that merely begins with "127.".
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
  // The prefix covers both http and https. An address such as "app.zip" becomes the web site
  // followed by "/cdn/app.zip".
  if (address.starts_with("http")) return address;
  return webSite + "/cdn/" + address;
}

std::string withCacheBuster(const std::string& address, int64_t nanos) {
  return address + (address.find('?') == std::string::npos ? "?t=" : "&t=") + std::to_string(nanos);
}

int updateProgressPercent(int64_t total, int64_t declared) {
  // An undeclared length arrives as -1; it and 0 stop here, which also avoids a division by zero.
  if (declared < 1) return 0;
  // The product is formed in double, so a large total cannot overflow. The cast drops the
  // fraction: 999 of 1000 gives 99.
  return static_cast<int>(static_cast<double>(total) * 100.0 / static_cast<double>(declared));
}

std::string updateProgressMessage(int64_t total, int64_t declared) {
  if (declared < 1) return "İndiriliyor... " + formatBytes(total);
  // The percent sign stands before the number, as Turkish writes it, and needs no escaping in a
  // fmt format.
  return fmt::format("[3/4] İndiriliyor... %{} ({} / {}){}", updateProgressPercent(total, declared),
                     formatBytes(total), formatBytes(declared), kUpdateAdvice);
}

// Call this only once the file is complete, and use the returned path afterwards: after a
// successful rename nothing is left under `staged`.
fs::path readyFilePath(base::PrivateDir& work, const fs::path& staged, const fs::path& target) {
  if (base::Status st = base::renamePath(staged, target); !st) {
    // In a sticky folder such as /tmp an entry of that name owned by another user cannot be
    // replaced; the file is just as whole where it was made.
    VLOG("Keeping the file in its private folder:", st.error());
    (void)work.keep();
    return staged;
  }
  return target;
}

// --- Updater

Updater::Updater(base::Deployment deployment, env::Folders folders, EventSink& events,
                 ShellPort& shell)
    : deployment_(std::move(deployment)),
      folders_(std::move(folders)),
      events_(events),
      shell_(shell) {}

std::string Updater::GetCurrentVersion() {
  return std::string(kLauncherVersion);
}

base::Json Updater::CheckForUpdates() {
  // A second caller gets its answer at once instead of waiting. The lock ends with this call while
  // the download goes on, which is why autoUpdate has a guard of its own.
  std::unique_lock lock(updateCheckMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    return {{"success", false}, {"message", "Update check already in progress"}};
  }
  sendStatus(events_, "Güncelleme kontrol ediliyor: Sunucuya bağlanılıyor...", "info");
  const std::string url = updateManifestUrl(deployment_.WebSiteBaseUrl, unixNanos());
  VLOG("Checking for updates at:", url);

  base::RequestOptions options;
  options.totalTimeout = kUpdateCheckTimeout;
  // Lets a quitting launcher break off the request instead of waiting for the timeout.
  options.stop = &updateTasks_.stopFlag();
  auto reply = base::defaultHttpClient().get(url, options);
  if (!reply) {
    VLOG("Update check failed:", reply.error());
    return {{"success", false},
            {"message", "[CHK-01] Sunucuya bağlanılamadı: " + reply.error().message()}};
  }
  if (reply->status != 200) {
    VLOGF("Update check: server returned {}", reply->status);
    return {{"success", false},
            {"message", fmt::format("[CHK-02] Sunucu hatası: {}", reply->status)}};
  }
  sendStatus(events_, "Güncelleme kontrol ediliyor: Sürüm bilgisi okunuyor...", "info");
  auto manifest = decodeUpdateManifest(reply->body);
  if (!manifest) {
    VLOG("Update check: JSON decode failed:", manifest.error());
    return {{"success", false}, {"message", "[CHK-03] Sürüm bilgisi okunamadı"}};
  }
  VLOGF("Update check: Remote={}, Current={}", manifest->Version, kLauncherVersion);
  sendStatus(events_, "Güncelleme kontrol ediliyor: Versiyonlar karşılaştırılıyor...", "info");

  if (isNewerVersion(manifest->Version, std::string(kLauncherVersion))) {
    VLOGF("Update available: {} -> {}", kLauncherVersion, manifest->Version);
    sendStatus(events_, "Güncelleme bulundu: v" + manifest->Version, "warning");
    // Copied before the next line moves the manifest into the task, because the answer below still
    // needs it. The task owns its manifest since this call returns before the download ends; the
    // download's outcome reaches the player only through events.
    const std::string version = manifest->Version;
    (void)updateTasks_.spawn([this, m = std::move(*manifest)] { autoUpdate(m); });
    return {{"success", true},
            {"available", true},
            {"version", version},
            {"message", "Güncelleme başlatılıyor"}};
  }
  VLOG("App is up to date");
  sendStatus(events_, "Uygulama güncel", "success");
  return {{"success", true},
          {"available", false},
          {"message", "Uygulama güncel"},
          {"version", std::string(kLauncherVersion)}};
}

void Updater::emitUpdateProgress(const std::string& message, int percent, bool ready) {
  base::Json payload = {{"message", message}, {"percent", percent}};
  // The key is left out when false. It, and not the percentage, marks the end, because a progress
  // line can show 100 before the checks have passed.
  if (ready) payload["ready"] = true;
  events_.emit("update-progress", payload);
}

void Updater::emitUpdateError(const std::string& title, const std::string& message) {
  sendModal(events_, "error", title, message);
}

// Two separate tasks, so the repeated attempts to remove the old executable do not hold up the
// update check.
void Updater::startUpdateChores() {
  (void)updateTasks_.spawn([this] {
    auto executable = executableProbe_ ? executableProbe_() : base::executablePath();
    // A kill, or a window closed in the middle of an update, leaves these behind; the
    // installation made its files beside the executable that links lead to.
    fs::path installed;
    if (executable) {
      auto resolved = base::resolveSymlinks(*executable);
      // If the links cannot be resolved, the path as found is used instead.
      installed = resolved ? *resolved : *executable;
    }
    (void)removeUpdateLeftovers(base::tempDir(), installed, kUpdateLeftoverAge);
    // The clean-up above runs even when the executable is unknown, with an empty path for it;
    // removing the old executable needs the real one.
    if (!executable) return;
    // Up to ten attempts, one second apart by default. sleepFor answers false when the tasks are
    // being stopped, which ends the attempts early.
    removeOldExecutable(*executable, 10, startupTiming_.oldExecutableRetry,
                        [this](std::chrono::milliseconds d) { return updateTasks_.sleepFor(d); });
  });
  (void)updateTasks_.spawn([this] {
    // A launcher that quits during the delay skips the check altogether.
    if (!updateTasks_.sleepFor(startupTiming_.updateCheckDelay)) return;
    VLOG("Checking for updates in background...");
    (void)CheckForUpdates();
  });
}

// The cheap refusals come first: an overlapping download, a build that is already ready, no entry
// for the platform, an unacceptable transport. Only then is a folder made and the network used.
// The ready fields change at the very end, so a failure on the way leaves an earlier ready update
// as it was.
void Updater::autoUpdate(const UpdateManifest& manifest) {
  bool expected = false;
  // Test and set happen in one step, so of two simultaneous calls just one goes on.
  if (!downloadInProgress_.compare_exchange_strong(expected, true)) {
    VLOG("Download already in progress, skipping overlapping autoUpdate");
    return;
  }
  // Resets the flag on every way out of the function. It is created only after the flag was won,
  // so the call turned away above cannot clear the flag of the download that is running.
  struct ClearFlag {
    std::atomic<bool>& flag;
    ~ClearFlag() { flag = false; }
  } clearFlag{downloadInProgress_};

  const std::filesystem::path temp(base::tempDir());
  const std::filesystem::path path = temp / kUpdateFileName;
  if (auto [readyPath, readyVersion] = readyUpdate();
      readyVersion == manifest.Version && !readyPath.empty()) {
    // The record alone is not enough, since the file lies in the temporary folder and may have
    // gone. If it is no longer a regular file, it is downloaded again.
    if (auto facts = base::linkFacts(readyPath); facts && facts->regular) {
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
  // Stays -1 until onStart sets it; the progress lines then show only the size so far. The hooks
  // capture these locals by reference, which holds because the download finishes inside this
  // function.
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
    // At most one progress event per interval, counted from the start of the body. The last pieces
    // may go unreported; the closing event reports 100.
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
    // No event is sent here, because quitting is no failure the player has to hear about.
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
      // Whole kilobytes, rounded down: 300000 bytes are shown as 292 KB.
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
    // Either the fixed name or the path in the private folder, so readers must take the location
    // from this field.
    readyUpdatePath = readyFilePath(*work, staged, path).string();
    readyUpdateVersion = manifest.Version;
    // The digest computed from the written file, so it is there even when the manifest publishes
    // none; the install step compares the archive with it again.
    readyUpdateSha256 = written->sha256;
  }
  // Must stay outside the block above: readyUpdate takes the same mutex, which is not recursive,
  // and would deadlock inside it.
  VLOGF("Update downloaded to: {} ({} bytes)", readyUpdate().first, written->bytes);
  if (digest.empty()) {
    VLOG("Warning: No SHA256 hash provided in manifest, skipping verification.");
  } else {
    VLOG("Hash verified successfully.");
  }
  emitUpdateProgress("İndirme tamamlandı. Müsait olduğunuzda kurun.", 100, true);
}

// Returns copies made under the lock, so the path and the version belong to the same download.
std::pair<std::string, std::string> Updater::readyUpdate() const {
  std::lock_guard lock(readyUpdateMutex_);
  return {readyUpdatePath, readyUpdateVersion};
}

void Updater::forgetReadyUpdate(const std::string& path) {
  std::lock_guard lock(readyUpdateMutex_);
  // A record that now names another path is left alone. Clearing the version makes the next
  // autoUpdate download again; the file itself is not deleted here.
  if (readyUpdatePath != path) return;
  readyUpdatePath.clear();
  readyUpdateVersion.clear();
  readyUpdateSha256.clear();
}

}  // namespace velmor::backend
