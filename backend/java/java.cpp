/*
 * Keeps a working Java 21 runtime in the launcher's Java folder and returns the path of its
 * executable. checkJava first acts on a marker left by markJavaForRedownload, then looks for an
 * executable and runs it with -version. Only when none is found or that run fails does it
 * download: it needs a configured SHA-256 and enough disk room, resumes a partial archive,
 * unpacks, searches and verifies again. Clearing the folder before a new download spares the
 * partial archive, whereas ResetJava deletes everything. Progress goes to the player as events or
 * through the optional StepProgress.
 */
#include "backend/java/java.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "backend/core/notices.h"
#include "base/archive.h"
#include "base/digest.h"
#include "base/disk_space.h"
#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "internal/network/download_file.h"

namespace velmor::backend {

namespace fs = std::filesystem;

// One row for each supported pair of system and processor, keyed as os_arch, such as linux_arm64.
// A pair with no row, such as windows_arm64, makes getJavaDownloadURL return an error.
const std::map<std::string, JavaArchive>& javaArchiveTable() {
  static const std::map<std::string, JavaArchive> table = {
      {"windows_amd64", {JavaArchiveKind::kZip, "openjdk-21.0.2_windows-x64_bin.zip"}},
      {"darwin_amd64", {JavaArchiveKind::kTarGz, "openjdk-21.0.2_macos-x64_bin.tar.gz"}},
      {"darwin_arm64", {JavaArchiveKind::kTarGz, "openjdk-21.0.2_macos-aarch64_bin.tar.gz"}},
      {"linux_amd64", {JavaArchiveKind::kTarGz, "openjdk-21.0.2_linux-x64_bin.tar.gz"}},
      {"linux_arm64", {JavaArchiveKind::kTarGz, "openjdk-21.0.2_linux-aarch64_bin.tar.gz"}},
  };
  return table;
}

std::string javaArchiveKey(std::string_view os, std::string_view arch) {
  return std::string(os) + "_" + std::string(arch);
}

base::Result<std::string> getJavaDownloadURL(const base::Deployment& deployment,
                                             std::string_view os, std::string_view arch) {
  const auto& table = javaArchiveTable();
  auto it = table.find(javaArchiveKey(os, arch));
  if (it == table.end()) {
    return base::Error(fmt::format("no OpenJDK URL defined for {}/{}", os, arch));
  }
  // The three parts are joined as they are, so OpenJdkArchiveBaseUrl and kOpenJdkArchivePath must
  // bring the slashes.
  return deployment.OpenJdkArchiveBaseUrl + std::string(kOpenJdkArchivePath) + it->second.fileName;
}

// Compares the whole name, ignoring ASCII case: Java.EXE matches, javac.exe does not.
bool isJavaExecutableName(std::string_view name) {
  const std::string lower = base::lowerAscii(name);
  return lower == "java" || lower == "java.exe" || lower == "javaw.exe";
}

namespace {

using Found = std::optional<fs::path>;

// One folder level of the search; recursion handles the rest.
base::Result<Found> searchFolder(const fs::path& folder, JavaSearch mode) {
  // Strict search turns a read error into a failure and takes no folder as a match; lenient search
  // passes over what it cannot read and accepts an entry by its name alone. An empty Found means
  // nothing matched, which is no error.
  const bool strict = mode == JavaSearch::kFilesStrict;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    if (strict) return base::Error(fmt::format("open {}: {}", folder.string(), ec.message()));
    return Found{};
  }
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  if (ec) {
    if (strict) return base::Error(fmt::format("read {}: {}", folder.string(), ec.message()));
  }
  // Directory order is unspecified, so sorting makes the result repeatable: java.exe comes before
  // javaw.exe because '.' sorts before 'w'.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& entry : entries) {
    std::error_code statEc;
    // The entry itself, links not followed: a link to a folder is not a folder here.
    const bool isFolder = fs::is_directory(entry.symlink_status(statEc));
    if (statEc) {
      if (strict) {
        return base::Error(fmt::format("lstat {}: {}", entry.path().string(), statEc.message()));
      }
      continue;
    }
    if (isJavaExecutableName(entry.path().filename().string()) && (!strict || !isFolder)) {
      return Found{entry.path()};
    }
    // Linked folders do not count as folders, so the recursion cannot follow a link back into a
    // parent and run in a circle.
    if (isFolder) {
      auto inner = searchFolder(entry.path(), mode);
      if (!inner) return inner.error();
      if (*inner) return inner;
    }
  }
  return Found{};
}

base::Status removeJavaDir(const fs::path& javaDir) {
  std::error_code ec;
  fs::remove_all(javaDir, ec);
  if (ec) return base::Error(fmt::format("remove {}: {}", javaDir.string(), ec.message()));
  return {};
}

// The partial archive download and its side file: a runtime that is renewed or broken
// does not make a half-downloaded archive worthless.
std::vector<std::string> partialArchiveNames(const base::Deployment& deployment) {
  auto url = getJavaDownloadURL(deployment);
  // With no URL there is no name to keep, and the empty list makes clearJavaDir remove the whole
  // folder.
  if (!url) return {};
  const std::string part = url->substr(url->rfind('/') + 1) + network::kPartialSuffix;
  return {part, part + network::kResumeSuffix};
}

// Removes the Java folder's content except the regular files named in `keep`.
base::Status clearJavaDir(const fs::path& javaDir, const std::vector<std::string>& keep) {
  std::error_code ec;
  // symlink_status does not follow links, so a Java folder that is itself a link is removed as a
  // link, not emptied. The folder may be gone afterwards, which is why callers create it again.
  if (keep.empty() || !fs::is_directory(fs::symlink_status(javaDir, ec))) {
    return removeJavaDir(javaDir);
  }
  // Paths are collected first and removed after, since it is unspecified what a running
  // directory_iterator returns for entries deleted meanwhile.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(javaDir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code typeEc;
    // The name alone is not enough: a folder or link with a kept name is removed as well.
    const bool kept =
        std::find(keep.begin(), keep.end(), it->path().filename().string()) != keep.end() &&
        it->symlink_status(typeEc).type() == fs::file_type::regular;
    if (!kept) doomed.push_back(it->path());
  }
  if (ec) return base::Error(fmt::format("read {}: {}", javaDir.string(), ec.message()));
  for (const fs::path& path : doomed) {
    fs::remove_all(path, ec);
    if (ec) return base::Error(fmt::format("remove {}: {}", path.string(), ec.message()));
  }
  return {};
}

}  // namespace

network::DownloadResult downloadJavaArchive(
    const std::string& url, const fs::path& target, std::string_view sha256,
    const std::function<void(int64_t received, int64_t total)>& onProgress,
    const std::function<void(int retry, int of)>& onRetry, const std::atomic<bool>* stop) {
  network::DownloadOptions options;
  options.digest = base::HashAlgorithm::kSha256;
  options.expectedDigest = base::lowerAscii(sha256);  // published in either case
  options.rejectMismatch = true;
  options.createMode = 0644;
  options.retries = network::kTransientRetries;
  options.resume = true;
  options.onProgress = onProgress;
  options.stop = stop;
  // Set only when the caller gave an onRetry, since calling an empty std::function throws; the
  // wrapper drops the error, which the caller's callback does not take.
  if (onRetry) options.onRetry = [&](int retry, int of, const base::Error&) { onRetry(retry, of); };
  return network::DownloadFile(url, target, options);
}

// A total of 0 or less means the length is unknown, and only the received amount is shown.
// Otherwise the product is taken before the division, as whole numbers would give 0 the other way
// round: 50 of 200 MiB gives 50 * 100 / 200 = 25, shown as %25 (50 / 200 MB).
std::string javaDownloadMessage(int64_t received, int64_t total) {
  constexpr int64_t kMiB = 1024 * 1024;
  if (total <= 0) return fmt::format("Java indiriliyor... ({} MB)", received / kMiB);
  return fmt::format("Java indiriliyor... %{} ({} / {} MB)", received * 100 / total,
                     received / kMiB, total / kMiB);
}

base::Result<std::optional<fs::path>> findJavaExecutable(const fs::path& folder, JavaSearch mode) {
  return searchFolder(folder, mode);
}

// Takes a file or a folder to search. The runtime passes when -version exits successfully in time
// and its output holds "version" but neither "Error" nor "error"; the error words are looked for
// first, so an output with both is rejected.
base::Status verifyJavaExecutable(const std::string& pathIn, std::chrono::milliseconds limit) {
  std::string path = pathIn;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    VLOGF("Received directory path, searching for java executable in: {}", path);
    auto found = findJavaExecutable(path, JavaSearch::kAnyLenient);
    if (!found || !*found) return base::Error(fmt::format("dizinde Java bulunamadı: {}", path));
    path = (*found)->string();
  }
  if (path.ends_with("javaw.exe")) {
    // The last 9 characters are javaw.exe, so bin/javaw.exe becomes bin/ plus java.exe. The
    // console program is used unless it surely does not exist; a different status error still
    // selects it.
    std::string console = path.substr(0, path.size() - 9) + "java.exe";
    std::error_code existsEc;
    (void)fs::status(console, existsEc);
    if (existsEc != std::errc::no_such_file_or_directory) path = console;
  }
  VLOGF("Verifying Java executable: {}", path);

  base::ProcessSpec spec;
  spec.argv = {path, "-version"};
  std::string output;
  auto run = base::runWithTimeout(spec, limit, &output);
  std::optional<base::Error> runError;
  if (!run) {
    runError = run.error();
  } else {
    output = run->output;
    if (!run->status.success()) runError = base::Error(run->status.text());
  }
  if (runError) {
    VLOGF("Java verification failed: {}, output: {}", *runError, output);
    // The cause stays inside the wrapped error because verifyPatiently asks it for kErrTimeout to
    // decide on a second run.
    return base::wrap("Java çalıştırılamadı", *runError);
  }
  VLOGF("Java version output: {}", output);
  if (output.find("Error") != std::string::npos || output.find("error") != std::string::npos) {
    return base::Error(fmt::format("Java hatası: {}", output));
  }
  if (output.find("version") == std::string::npos) {
    return base::Error(fmt::format("geçersiz Java çıktısı: {}", output));
  }
  VLOG("Java verification successful");
  return {};
}

// checkJava looks only at whether the marker exists, so its content does not matter. The marker is
// not among the names clearJavaDir is told to keep, so clearing the folder also removes it.
void JavaRuntime::markJavaForRedownload() {
  // Best effort: without the marker the next launch simply re-verifies the runtime.
  (void)base::writeFile(folders_.java / kJavaRedownloadMarker, "1", base::kFileMode);
  VLOG("Marked Java for re-download");
}

base::Status JavaRuntime::verifyPatiently(const std::string& path) const {
  base::Status verified = verifyJavaExecutable(path, verifyLimits_.first);
  if (verified || !verified.error().is(base::kErrTimeout)) return verified;
  // Slow is not broken: 200 MB are fetched again only for a runtime that fails with time.
  VLOGF("Java verification ran out of time, trying once more with {} ms",
        verifyLimits_.retry.count());
  return verifyJavaExecutable(path, verifyLimits_.retry);
}

base::Json JavaRuntime::ResetJava() {
  // The folder is not taken from under a repair, which checks and fetches it.
  const std::shared_ptr<void> hold = repairHold_ ? repairHold_() : std::make_shared<int>(0);
  // With no repairHold_ set, the dummy int keeps hold non-null, so a null here can only come from
  // repairHold_ refusing. hold lives until the method returns and so covers the deletion below.
  if (!hold) {
    return {{"success", false}, {"message", "⚠️ Onarım sürüyor, bitince tekrar deneyin"}};
  }
  VLOG("Resetting Java installation...");
  sendStatus(events_, "🔄 Java sıfırlanıyor...", "info");
  if (base::Status st = removeJavaDir(folders_.java); !st) {
    VLOGF("Failed to remove Java directory: {}", st.error());
    return {{"success", false}, {"message", "Java klasörü silinemedi: " + st.error().message()}};
  }
  (void)base::makeDirs(folders_.java);
  VLOG("Java directory cleared, will be re-downloaded on next launch");
  sendStatus(events_, "✅ Java sıfırlandı - sonraki başlatmada indirilecek", "success");
  return {{"success", true},
          {"message", "Java sıfırlandı. Bir sonraki oyun başlatmada yeniden indirilecek."}};
}

base::Result<std::string> JavaRuntime::checkJava(StepProgress* progress,
                                                 const std::atomic<bool>* stop,
                                                 network::FileTally* tally) {
  const fs::path& javaDir = folders_.java;
  if (tally) tally->checked.fetch_add(1);
  (void)base::makeDirs(javaDir);

  std::error_code ec;
  if (fs::exists(javaDir / kJavaRedownloadMarker, ec)) {
    VLOG("Java marked for re-download, cleaning up...");
    sendStatus(events_, "🔄 Java yeniden indiriliyor (önceki hata)", "warning");
    if (base::Status st = clearJavaDir(javaDir, partialArchiveNames(deployment_)); !st) {
      VLOGF("Failed to remove Java directory: {}", st.error());
      return base::Error(
          "Java klasörü kullanımda olduğu için yenilenemedi. Lütfen Görev Yöneticisi'nden "
          "(Task Manager) açık olan 'java.exe' ve 'javaw.exe' işlemlerini kapatın.");
    }
    (void)base::makeDirs(javaDir);
  }

  // Strict, so that a folder that cannot be read ends as an error; taken for an empty one, it
  // would start a needless 200 MB download.
  auto existing = findJavaExecutable(javaDir, JavaSearch::kFilesStrict);
  if (!existing) return existing.error();
  if (*existing) {
    const std::string path = (*existing)->string();
    sendStatus(events_, "☕ Java doğrulanıyor...", "info");
    base::Status verified = verifyPatiently(path);
    if (verified) {
      VLOG("Found and verified Java at:", path);
      sendStatus(events_, "☕ Java bulundu ✓", "success");
      return path;
    }
    VLOGF("Java verification failed, will re-download: {}", verified.error());
    sendStatus(events_, "⚠️ Java bozuk, yeniden indiriliyor...", "warning");
    if (base::Status st = clearJavaDir(javaDir, partialArchiveNames(deployment_)); !st) {
      return base::Error(
          "Bozuk Java dizini silinemedi. Arka planda çalışan oyunları veya Java işlemlerini "
          "kapatıp tekrar deneyin.");
    }
    (void)base::makeDirs(javaDir);
  }

  auto url = getJavaDownloadURL(deployment_);
  if (!url) {
    showStepError(events_, progress, "❌ Java Hatası",
                  "Java indirme bağlantısı bulunamadı:\n" + url.error().message());
    return url.error();
  }
  // Downloaded code is only unpacked and run when it is the published archive.
  const std::string key = javaArchiveKey();
  auto expected = deployment_.OpenJdkArchiveSha256.find(key);
  // Refused before anything is downloaded: without a digest, downloadJavaArchive would have
  // nothing to compare the archive with.
  if (expected == deployment_.OpenJdkArchiveSha256.end() || expected->second.empty()) {
    VLOGF("No SHA-256 configured for the Java archive of {}", key);
    return base::Error(fmt::format(
        "Java arşivi doğrulanamıyor: bu sistem ({}) için SHA-256 değeri tanımlı değil.", key));
  }

  showStep(events_, progress, "☕ Java Yükleniyor",
           "Java 21 indiriliyor...\n\nBu işlem internet hızınıza bağlı olarak birkaç dakika "
           "sürebilir.",
           0);
  sendStatus(events_, "☕ Java indiriliyor... (yaklaşık 200MB)", "info");
  VLOG("Downloading Java from:", *url);

  const std::string archiveName = url->substr(url->rfind('/') + 1);
  // The name becomes a path inside javaDir, so it must not contain anything that could lead
  // elsewhere.
  if (!base::isPlainFileName(archiveName)) {
    return base::Error(fmt::format("invalid archive name in download URL: {}", *url));
  }
  const fs::path archivePath = javaDir / archiveName;
  // The bytes a kept partial archive already holds need no room again.
  int64_t kept = 0;
  if (auto part = base::linkFacts(javaDir / (archiveName + network::kPartialSuffix));
      part && part->regular) {
    kept = std::min(part->size, diskNeeds_.archive);
  }
  // Capping kept at diskNeeds_.archive keeps the sum from falling below the unpacked size. With an
  // archive bound of 200 and 300 unpacked, a partial file of 50 leaves 150 + 300 = 450, one of 250
  // leaves 0 + 300 = 300.
  const int64_t needed = diskNeeds_.archive - kept + diskNeeds_.unpacked;
  // Counted with what the game's files and the server mods of the same launch claim.
  base::Result<base::RoomClaim> room = base::claimRoom({{javaDir, needed}});
  if (!room) return room.error();
  // The modal shows how far the 200 MB have come, at most twice a second.
  std::chrono::steady_clock::time_point lastReport{};
  network::DownloadResult got = downloadJavaArchive(
      *url, archivePath, expected->second,
      [&](int64_t received, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastReport < std::chrono::milliseconds(500)) return;
        lastReport = now;
        // The unpacking that follows is the last tenth of the step.
        const double done = total > 0 ? 0.9 * static_cast<double>(received) / total : -1;
        // Half the archive received gives 0.9 * 0.5 = 0.45; with an unknown total, -1 leaves the
        // last share standing.
        showStep(events_, progress, "☕ Java Yükleniyor", javaDownloadMessage(received, total),
                 done);
      },
      [&](int retry, int of) {
        sendStatus(events_,
                   fmt::format("⚠️ Tekrar deneniyor ({}/{}): {}", retry, of, archiveName),
                   "warning");
      },
      stop);
  // Only the bytes fetched in this run count: 200 received with 50 of them resumed adds 150.
  if (tally) tally->bytes.fetch_add(got.received - got.resumedFrom);
  // Tested before the failed step, so that a full disk gets its own explanation whichever step met
  // it.
  if (!got.ok() && got.status.error().is(base::kErrNoSpace)) {
    // The reply's length, when it came, is a better figure than the bound.
    const int64_t told = got.declaredLength - got.resumedFrom + diskNeeds_.unpacked;
    // The larger figure is reported. With needed at 450, a declared length of 220, 50 resumed and
    // 300 unpacked, told is 220 - 50 + 300 = 470 and wins.
    return base::explainNoRoom(got.status.error(), javaDir, std::max(needed, told));
  }
  if (got.failedStep == network::DownloadStep::kCreateFile) return *got.status.error().cause();
  if (got.failedStep == network::DownloadStep::kChecksum) {
    VLOGF("Java archive checksum mismatch: expected {}, got {}", expected->second, got.digest);
    std::error_code rmEc;
    fs::remove(archivePath, rmEc);
    return base::Error(
        "İndirilen Java arşivi doğrulanamadı (SHA-256 uyuşmuyor). Arşiv silindi, lütfen tekrar "
        "deneyin.");
  }
  if (!got.ok()) return got.status.error();

  sendStatus(events_, "📦 Java arşivi indirme tamamlandı, çıkartılıyor...", "info");
  base::Status unpacked;
  if (archiveName.ends_with(".zip")) {
    unpacked = base::unzip(archivePath, javaDir);
  } else if (archiveName.ends_with(".tar.gz")) {
    unpacked = base::untarGz(archivePath, javaDir);
  } else {
    return base::Error(fmt::format("unsupported archive type: {}", archivePath.string()));
  }
  if (!unpacked && unpacked.error().is(base::kErrNoSpace)) {
    // Half a runtime may still answer "-version" at the next start: none stays, nor the
    // archive, whose room the next try needs.
    if (base::Status st = clearJavaDir(javaDir, {}); !st) {
      VLOGF("Failed to clear the Java folder after a full disk: {}", st.error());
    }
    (void)base::makeDirs(javaDir);
    return base::explainNoRoom(unpacked.error(), javaDir, diskNeeds_.unpacked);
  }
  if (!unpacked) return unpacked.error();
  sendStatus(events_, "✅ Java kurulumu tamamlandı!", "success");

  // Lenient here: an unreadable subfolder among the unpacked files is passed over instead of
  // ending the search with an error.
  auto found = findJavaExecutable(javaDir, JavaSearch::kAnyLenient);
  if (!found || !*found) return base::Error("failed to find java executable after extraction");
  const std::string path = (*found)->string();
  sendStatus(events_, "☕ Java doğrulanıyor...", "info");
  // The path is returned only after this check. On failure the files stay; if they fail again at
  // the next checkJava, it clears the folder and downloads anew.
  if (base::Status st = verifyPatiently(path); !st) {
    return base::wrap("indirilen Java çalışmıyor", st.error());
  }
  VLOG("Java set to:", path);
  if (tally) tally->repaired.fetch_add(1);
  return path;
}

}  // namespace velmor::backend
