/*
 * Brings the game's mods folder in line with a manifest the server publishes. checkModsManifest
 * fetches and filters the list, then takes each mod in turn: it switches a disabled copy back on,
 * hashes it, and downloads it through installMod when the hash differs or the file is missing. The
 * sweep of leftover jars and the write of the tracking file come after the whole list has passed,
 * so a check that ends early does neither. The player's own jars are told apart by the names in
 * the UserMods config.
 */
#include "backend/mods/server_mods.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "backend/core/notices.h"
#include "backend/mods/user_mods.h"
#include "base/digest.h"
#include "base/disk_space.h"
#include "base/files.h"
#include "base/http.h"
#include "base/log.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/network/download_file.h"

namespace velmor::backend {

namespace fs = std::filesystem;

// checkModsManifest decodes the whole manifest through this before it touches the mods folder, so
// a decoding error leaves the files there as they were.
void from_json(const base::Json& j, ModInfo& m) {
  base::requireObject(j, "ModInfo");
  base::readField(j, "name", m.Name);
  base::readField(j, "hash", m.Hash);
  base::readField(j, "url", m.URL);
}

base::Result<std::string> computeSHA256(const fs::path& path) {
  return base::hashFile(path, base::HashAlgorithm::kSha256);
}

base::Result<std::vector<std::string>> loadTrackedMods(const fs::path& modsDir) {
  auto text = base::readFile(modsDir / kTrackedModsFileName);
  if (!text) {
    // A first run has no tracking file yet, so that case is an empty list; other read errors are
    // passed on.
    if (text.error().is(base::kErrNotFound)) return std::vector<std::string>{};
    return text.error();
  }
  return base::parseJsonAs<std::vector<std::string>>(*text);
}

base::Status saveTrackedMods(const fs::path& modsDir, const std::vector<std::string>& names) {
  return base::writeJsonFile(modsDir / kTrackedModsFileName, base::OrderedJson(names), 2,
                             base::kFileMode);
}

namespace {

// Appends to the full name instead of replacing the extension: "a.jar" becomes "a.jar.disabled",
// which no longer ends in ".jar" and so is not picked up by the sweep again.
fs::path withSuffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

}  // namespace

void enableMod(const fs::path& path) {
  const fs::path disabled = withSuffix(path, kDisabledSuffix);
  // With no disabled copy this is a no-op, which lets checkModsManifest call it for each listed
  // mod without testing first.
  if (!base::pathExists(disabled)) return;
  const std::string name = path.filename().string();
  if (base::Status st = base::renamePath(disabled, path); !st) {
    VLOGF("Failed to re-enable mod {}: {}", name, st.error());
    return;
  }
  VLOGF("Re-enabled mod: {}", name);
}

void disableMod(const fs::path& path) {
  if (!base::pathExists(path)) return;
  const std::string name = path.filename().string();
  const fs::path disabled = withSuffix(path, kDisabledSuffix);
  if (base::Status st = base::renamePath(path, disabled); !st) {
    VLOGF("Failed to disable mod {}: {}", name, st.error());
    return;
  }
  VLOGF("Disabled removed mod: {}", name);
}

namespace {

// No file system takes a longer name; a longer one would also be echoed into messages.
constexpr size_t kMaxFileName = 255;

// The last path element of a download address (trailing "/" dropped).
std::string lastUrlElement(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  // "mods/a.jar/" gives "a.jar", text without a slash is returned whole, and "///" gives an empty
  // name, which installMod still has to judge.
  size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

}  // namespace

base::Status installMod(const fs::path& modsDir, const std::string& url,
                        const std::string& webSiteBaseUrl, const std::string& expectedSha256,
                        const std::atomic<bool>* stop, int64_t* received) {
  if (auto st = base::makeDirs(modsDir); !st) return st;

  // The name is taken from the address, not from the manifest's name field, and before escaping,
  // so a blank in it stays a blank on disk.
  const std::string fileName = lastUrlElement(url);
  // The name comes from the server; it must not lead out of the mods folder.
  if (!base::isPlainFileName(fileName) || fileName.size() > kMaxFileName) {
    return base::Error("invalid mod file name in download address " +
                       base::quote(base::clipText(url)));
  }
  const fs::path finalPath = modsDir / fileName;
  VLOGF("Downloading mod: {} -> {}", base::clipText(url), finalPath.string());

  network::DownloadOptions options;
  // The limit covers the whole transfer, so a large file on a slow line can be cut off; the resume
  // option below lets the next attempt go on from there.
  options.request.totalTimeout = std::chrono::seconds(30);
  options.request.tlsTimeout = std::chrono::seconds(10);
  options.request.noReuse = true;
  options.request.headers = {{"User-Agent", "VelmorLauncher/1.0 (+" + webSiteBaseUrl + ")"}};
  options.acceptStatus = [](int status) { return status == 200; };
  options.requireDeclaredLength = true;
  options.keepExistingMode = false;
  options.tempSuffix = ".tmp";
  // The data is flushed before the rename, so that a crash cannot leave the final name on a file
  // whose contents never reached the disk.
  options.sync = true;
  // Counted with what Java and the game's files of the same launch claim; held until the
  // file is in place.
  base::RoomClaim room;
  // Runs while DownloadFile is at work and stores the claim in the local above, which it captures
  // by reference. The claim therefore lasts until installMod returns, not just until this callback
  // does.
  options.checkRoom = [&](int64_t bytes) -> base::Status {
    base::Result<base::RoomClaim> claimed = base::claimRoom({{modsDir, bytes}});
    if (!claimed) return claimed.error();
    room = std::move(*claimed);
    return {};
  };
  // No retries of its own (the check makes three attempts), but each attempt continues
  // what the one before received.
  options.resume = true;
  if (!expectedSha256.empty()) {
    options.digest = base::HashAlgorithm::kSha256;
    options.expectedDigest = expectedSha256;
  }

  // The address is the manifest's text; it is requested as a web client would send it.
  base::Result<std::string> requestUrl = base::escapeUrl(url);
  if (!requestUrl) return base::wrap("failed to create request", requestUrl.error());

  options.stop = stop;
  network::DownloadResult got = network::DownloadFile(*requestUrl, finalPath, options);
  // Bytes kept from an earlier attempt are taken off, so that summing over attempts counts them
  // once: a file of 1000 bytes that continued from 400 reports 600. This is set on failure too.
  if (received != nullptr) *received = got.received - got.resumedFrom;
  if (got.httpStatus == 200) VLOGF("Expected mod size: {} bytes", got.declaredLength);
  // Tested before the switch because a full disk can surface at more than one step.
  // checkModsManifest looks for kErrNoSpace in the returned error to stop retrying, so that kind
  // has to survive here.
  if (!got.ok() && got.status.error().is(base::kErrNoSpace)) {
    return base::explainNoRoom(got.status.error(), modsDir,
                               std::max<int64_t>(got.declaredLength - got.resumedFrom, 0));
  }
  using Step = network::DownloadStep;
  // There is no default case, so the compiler can warn when a new step is added to the enum
  // without being handled here.
  switch (got.failedStep) {
    case Step::kNone:
    // A checksum mismatch is not turned into an error here: the caller hashes the file itself and
    // decides whether to try again.
    case Step::kChecksum:
      break;
    case Step::kRequest:
      return base::wrap("failed to request mod", got.status.error());
    case Step::kStatus:
      return base::Error(fmt::format("mod download failed with status {}: {}", got.httpStatus,
                                     base::clipText(url)));
    case Step::kCreateFolder:
    case Step::kCreateFile:
    case Step::kPermissions:
      // For these steps the inner cause is reported in place of the download's own error.
      return base::wrap("failed to create temp file", *got.status.error().cause());
    case Step::kWrite:
    case Step::kTransfer:
    case Step::kTooLarge:
    case Step::kRejected:
      return base::wrap("failed to download mod", got.status.error());
    case Step::kLength:
      return got.status.error();
    case Step::kSync:
      return base::wrap("failed to sync file to disk", got.status.error());
    case Step::kClose:
      return base::wrap("failed to close file", got.status.error());
    case Step::kRename:
      return base::wrap("failed to rename temp file", got.status.error());
  }
  VLOGF("Mod downloaded successfully: {} ({} bytes)", fileName, got.received);
  return {};
}

// The event sink and the player's mods are held by reference and must outlive this object; the
// deployment is its own copy.
ServerMods::ServerMods(base::Deployment deployment, EventSink& events, UserMods& userMods)
    : deployment_(std::move(deployment)), events_(events), userMods_(userMods) {}

base::Status ServerMods::checkModsManifest(const std::string& manifestUrl, const fs::path& modsDir,
                                           StepProgress* progress, const std::atomic<bool>* stop,
                                           network::FileTally* tally) {
  // A null flag means the check cannot be stopped from outside.
  auto stopped = [stop] { return stop != nullptr && stop->load(); };
  VLOG("Checking mods manifest from:", manifestUrl);
  // A silent service costs a launch the short budget at most; the launch goes on without it.
  auto response = base::defaultHttpClient().get(manifestUrl, base::withShortBudget({}));
  if (!response) return base::wrap("failed to download manifest", response.error());
  if (response->status != 200) {
    return base::Error(fmt::format("manifest request returned status {}", response->status));
  }
  auto manifest = base::parseJsonAs<std::vector<ModInfo>>(response->body);
  if (!manifest) return base::wrap("failed to decode manifest", manifest.error());
  VLOGF("Found {} mods in manifest", manifest->size());

  // Names from the server become paths: only plain file names are used, and none longer
  // than a file name can be.
  std::vector<ModInfo> mods;
  for (auto& m : *manifest) {
    // A bad name drops that one entry, and the rest of the manifest is still processed.
    if (base::isPlainFileName(m.Name) && m.Name.size() <= kMaxFileName) {
      mods.push_back(std::move(m));
    } else {
      VLOGF("Skipping mod with invalid name: {}", base::quote(base::clipText(m.Name)));
    }
  }

  if (auto st = base::makeDirs(modsDir); !st) {
    return base::wrap("failed to create mods directory", st.error());
  }

  // This first read of the player's list serves only the count below; the sweep reads it again.
  auto userConfig = userMods_.loadModConfig();
  std::set<std::string> configNames;
  if (userConfig) {
    for (const auto& m : *userConfig) configNames.insert(m.FileName);
  }

  auto tracked = loadTrackedMods(modsDir);
  // An unreadable tracking file is treated like an empty one. The count made here goes to the log
  // and changes no file.
  if (!tracked || tracked->empty()) {
    VLOG("No tracking file found. Running migration to identify legacy server mods...");
    int legacy = 0;
    std::error_code ec;
    for (fs::directory_iterator it(modsDir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (isModFileName(name) && configNames.count(name) == 0) ++legacy;
    }
    VLOGF("Identified {} potential legacy server mods for comparison", legacy);
  }

  const size_t total = mods.size();
  std::vector<std::string> names;
  int okCount = 0;
  int fetched = 0;
  // The message names the file being worked on; the share counts the files done.
  auto doneBefore = [&](size_t k) { return static_cast<double>(k - 1) / total; };
  for (size_t k = 1; k <= total; ++k) {
    const ModInfo& mod = mods[k - 1];
    if (stopped()) return base::Error("mods check stopped");
    if (tally) tally->checked.fetch_add(1);
    showStep(events_, progress, "Mod Kontrolü",
             fmt::format("Modlar kontrol ediliyor: {} ({}/{})", mod.Name, k, total), doneBefore(k));
    // Added before the mod is known to be good. That is enough, because a mod that fails ends the
    // check before the list is used.
    names.push_back(mod.Name);

    const fs::path path = modsDir / mod.Name;
    // Comes before the hash, so a mod that was switched off earlier and is listed again can be
    // reused without a download. If both copies exist, the disabled one takes the place of the
    // active one and is what gets hashed.
    enableMod(path);

    bool present = base::pathExists(path);
    std::string localHash;
    if (present) {
      auto digest = computeSHA256(path);
      if (digest) {
        localHash = *digest;
      } else {
        VLOGF("Failed to hash existing mod {}: {}", mod.Name, digest.error());
        // A file that cannot be read is handled as missing and fetched anew.
        present = false;
      }
    }
    // The comparison is exact, so a hash in upper case or an empty one never matches a local
    // digest.
    if (present && localHash == mod.Hash) {
      ++okCount;
      continue;
    }

    if (present) {
      VLOGF("Mod hash mismatch: {} (local: {}, remote: {})", mod.Name, localHash, mod.Hash);
      sendStatus(events_, "🔄 Güncelleniyor: " + mod.Name, "info");
      showStep(events_, progress, "Mod Güncelleniyor",
               fmt::format("Güncelleniyor: {} ({}/{})", mod.Name, k, total), doneBefore(k));
    } else {
      VLOGF("Mod missing: {}", mod.Name);
      sendStatus(events_, "📥 İndiriliyor: " + mod.Name, "info");
      showStep(events_, progress, "Mod İndiriliyor",
               fmt::format("İndiriliyor: {} ({}/{})", mod.Name, k, total), doneBefore(k));
    }

    constexpr int kAttempts = 3;
    bool done = false;
    // In the worst case one mod takes three transfers of 30 s and two pauses of 1 s, about 92 s,
    // plus hashing.
    for (int attempt = 1; attempt <= kAttempts && !done; ++attempt) {
      if (attempt > 1) {
        VLOGF("Retry attempt {}/{} for {}", attempt, kAttempts, mod.Name);
        sendStatus(events_,
                   fmt::format("⚠️ Tekrar deneniyor ({}/{}): {}", attempt, kAttempts, mod.Name),
                   "warning");
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
      const std::string url = deployment_.ServerApiBaseUrl + "/" + mod.URL;
      int64_t received = 0;
      base::Status st =
          installMod(modsDir, url, deployment_.WebSiteBaseUrl, mod.Hash, stop, &received);
      // Counted before the stop and error checks, so bytes of broken attempts are in the tally
      // too.
      if (tally) tally->bytes.fetch_add(received);
      // Tested before the status, because a stopped transfer also comes back as an error and would
      // otherwise be reported and retried as a failed download.
      if (stopped()) return base::Error("mods check stopped");
      if (!st) {
        VLOGF("Failed to install/update mod {} (attempt {}): {}", mod.Name, attempt, st.error());
        // Another attempt finds no more room than this one did.
        if (st.error().is(base::kErrNoSpace)) {
          sendStatus(events_, "❌ İndirilemedi: " + mod.Name, "error");
          return st.error();
        }
        continue;
      }
      // Hashes the file under the manifest's name, while installMod stores it under the last
      // element of the address. An entry can therefore pass only if both name the same file.
      auto digest = computeSHA256(path);
      if (!digest) {
        VLOGF("Failed to verify hash for {} (attempt {}): {}", mod.Name, attempt, digest.error());
        continue;
      }
      if (*digest == mod.Hash) {
        ++fetched;
        if (tally) tally->repaired.fetch_add(1);
        done = true;
        break;
      }
      VLOGF("Hash verification failed for {} (attempt {}). Expected {}, got {}", mod.Name, attempt,
            mod.Hash, *digest);
      std::error_code ec;
      // The wrong file is removed so that it is not left in the game's folder if the attempts run
      // out.
      fs::remove(path, ec);
    }
    if (!done) {
      sendStatus(events_, "❌ İndirilemedi: " + mod.Name, "error");
      return base::Error(
          fmt::format("mod {} indirilemedi veya doğrulanamadı (hash uyuşmazlığı)", mod.Name));
    }
  }

  // Sweep: a ".jar" that is neither the server's nor the player's own is switched off. The
  // player's list is read now: it may have changed while the mods were fetched.
  std::set<std::string> ownNames;
  if (auto own = userMods_.loadModConfig(); own) {
    // Entries that are switched off count as the player's own too, so the sweep leaves their files
    // to UserMods.
    for (const auto& m : *own) ownNames.insert(m.FileName);
  }
  std::set<std::string> manifestNames(names.begin(), names.end());
  std::error_code ec;
  // Names are collected first and renamed afterwards, so the folder does not change while it is
  // being listed.
  std::vector<std::string> ghosts;
  for (fs::directory_iterator it(modsDir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    std::string name = it->path().filename().string();
    // The ".jar" test also keeps the sweep away from ".tmp" files waiting to be continued, the
    // tracking file and copies already disabled.
    if (!isModFileName(name) || manifestNames.count(name) > 0 || ownNames.count(name) > 0) {
      continue;
    }
    ghosts.push_back(std::move(name));
  }
  if (ec) {
    // A listing that broke off is no listing: nothing is switched off on half of it.
    VLOG("Failed to read mods dir for sweeping:", ec.message());
  } else {
    std::sort(ghosts.begin(), ghosts.end());
    for (const auto& name : ghosts) {
      VLOGF("Found undefined mod (Ghost): {} - Disabling...", name);
      disableMod(modsDir / name);
    }
  }

  // A failure here is only logged: the mods themselves are in place by now, so the check still
  // succeeds.
  if (auto st = saveTrackedMods(modsDir, names); !st) {
    VLOGF("Warning: Failed to save tracked mods: {}", st.error());
  }
  if (fetched > 0)
    sendStatus(events_, fmt::format("✅ {} mod indirildi/güncellendi", fetched), "success");
  VLOGF("Mods check complete: {} OK, {} downloaded/updated", okCount, fetched);
  return {};
}

}  // namespace velmor::backend
