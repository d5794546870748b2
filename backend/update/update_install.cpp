/*
 * Installs a downloaded update over the running launcher and clears away what earlier updates left
 * behind. ApplyReadyUpdate copies the pending update's details under a lock, lets one attempt
 * through at a time and hands over to the route for this system. Both routes check the archive's
 * digest right before unpacking it. On macOS a detached script swaps the bundles after the
 * launcher has quit; on Linux the launcher replaces its own executable, starts the new one and
 * then quits. A failed attempt is reported to the player and returns false, which lets the player
 * try again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "backend/update/updater.h"
#include "base/archive.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/log.h"
#include "base/os.h"
#include "base/private_dir.h"
#include "base/process.h"

namespace velmor::backend {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallErrorTitle = "Güncelleme Hatası";

// The path's normal text without a trailing separator.
std::string cleanText(const fs::path& p) {
  // The path is normalised as text, without looking at the disk: "/a/./b/" becomes "/a/b". The
  // size test below keeps a bare "/" from becoming empty.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// kErrUpdateDigest marks a changed file, while a file that cannot be hashed returns the read error
// itself; archiveUnchanged depends on that difference. The digests are compared as text, so
// `sha256` must be spelled the way hashFile spells it.
base::Status checkUpdateArchive(const fs::path& path, const std::string& sha256) {
  auto digest = base::hashFile(path, base::HashAlgorithm::kSha256);
  if (!digest) return digest.error();
  if (*digest != sha256) {
    return base::Error("[HASH-02] İndirilen güncelleme dosyası sonradan değişmiş, kurulmadı: " +
                           hashMismatchText(sha256, *digest) +
                           ". Güncelleme bir sonraki kontrolde yeniden indirilecek.",
                       kErrUpdateDigest);
  }
  return {};
}

base::Status unzipToDir(const fs::path& archive, const fs::path& dest) {
  auto names = base::zipEntryNames(archive);
  if (!names) return names.error();
  const std::string root = cleanText(dest);
  // All names are checked before anything is written, so one bad entry leaves the destination
  // untouched.
  for (const std::string& name : *names) {
    if (!name.empty() && name.front() == '/') return base::Error("invalid file path: " + name);
    // With root "/tmp/w", the name "a/../../x" becomes "/tmp/x" and is refused. The slash after
    // the root matters: without it "/tmp/w2/x" would pass as inside. An entry that comes down to
    // the root itself, such as "./", is refused too.
    const std::string target = cleanText(fs::path(root + "/" + name));
    if (!target.starts_with(root + "/")) {
      return base::Error("invalid file path: " + target);
    }
  }
  // The writing itself keeps entries inside by what they resolve to and never plants
  // links.
  return base::unzip(archive, dest);
}

fs::path bundlePathOf(const fs::path& executable) {
  const std::string text = executable.string();
  const std::string marker = ".app/Contents/MacOS/";
  // For "/Applications/X.app/Contents/MacOS/x" the match starts at ".app", and adding 4 keeps that
  // suffix, giving "/Applications/X.app". An executable outside a bundle is returned unchanged.
  if (size_t at = text.find(marker); at != std::string::npos) {
    return fs::path(text.substr(0, at + 4));
  }
  return executable;
}

fs::path firstAppBundle(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so sorting makes the choice repeatable when the archive holds
  // several bundles. Only the top level of the folder is looked at; an empty path means no bundle
  // was found.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".app") == 0) return folder / name;
  }
  return {};
}

std::string swapScriptText() {
  // The aside folder is made next to the installed bundle, so moving the old bundle there and back
  // can be a plain rename. The fresh bundle comes from the temporary folder, possibly on another
  // volume, where mv copies and can stop half-way; restore therefore first clears the installed
  // path. If the very first move fails with nothing set aside, restore skips that block and simply
  // reopens the installed bundle.
  return "#!/bin/bash\n"
         "sleep 2\n"
         "installed=$1\n"
         "fresh=$2\n"
         "work=$3\n"
         "left=\n"
         "name=$(basename -- \"$installed\")\n"
         "# The installed bundle stays whole aside until the new one is in its place.\n"
         "aside=$(mktemp -d \"$installed.old.XXXXXX\") || { open \"$installed\"; rm -rf -- "
         "\"$work\"; exit 1; }\n"
         "# After a failed move. What a move to another volume left at the installed path goes\n"
         "# aside under a name of its own, so the old bundle never lands inside it; the aside\n"
         "# folder and the extract folder go only once the old bundle is back at its path.\n"
         "restore() {\n"
         "  if [ -e \"$aside/$name\" ] || [ -L \"$aside/$name\" ]; then\n"
         "    if [ -e \"$installed\" ] || [ -L \"$installed\" ]; then\n"
         "      if left=$(mktemp -d \"$installed.failed.XXXXXX\"); then\n"
         "        mv -- \"$installed\" \"$left/$name\"\n"
         "      fi\n"
         "    fi\n"
         "    if [ -e \"$installed\" ] || [ -L \"$installed\" ] ||\n"
         "      ! mv -- \"$aside/$name\" \"$installed\"; then\n"
         "      open \"$aside/$name\"\n"
         "      exit 1\n"
         "    fi\n"
         "  fi\n"
         "  open \"$installed\"\n"
         "  rmdir -- \"$aside\"\n"
         "  [ -n \"$left\" ] && rm -rf -- \"$left\"\n"
         "  rm -rf -- \"$work\"\n"
         "  exit 1\n"
         "}\n"
         "mv -- \"$installed\" \"$aside/$name\" || restore\n"
         "mv -- \"$fresh\" \"$installed\" || restore\n"
         "open \"$installed\"\n"
         "# The new bundle reaches the disk before the old one, its only whole copy, is deleted.\n"
         "sync\n"
         "rm -rf -- \"$aside\"\n"
         "rm -rf -- \"$work\"\n"
         "rm -- \"$0\"\n";
}

base::Status checkElfExecutable(const fs::path& path) {
  auto facts = base::fileFacts(path);
  if (!facts) return facts.error();
  // Checked before opening, because opening something like a FIFO could block.
  if (!facts->regular) return base::Error(path.string() + " is not a regular file");
  auto file = base::InputFile::open(path);
  if (!file) return file.error();
  char magic[4] = {};
  auto n = file->read(magic, sizeof magic);
  if (!n) return n.error();
  // The literal is split because a hex escape takes every hex digit that follows: written in one
  // piece, the "E" of "ELF" would be read as part of "\x7f".
  if (*n < 4 || std::string_view(magic, 4) != std::string_view("\x7f"
                                                               "ELF",
                                                               4)) {
    return base::Error(path.string() + " is not an executable of this system");
  }
  // A file made of nothing but the four magic bytes passes the test above and is refused here.
  if (facts->size <= 4) return base::Error(path.string() + " is empty");
  return {};
}

// Returns true once the ".old" file is gone. False covers both that there was none and that it
// could not be removed.
bool removeOldExecutable(const fs::path& executable, int tries, std::chrono::milliseconds interval,
                         const std::function<bool(std::chrono::milliseconds)>& sleep) {
  const fs::path old = executable.string() + ".old";
  std::error_code ec;
  // The status of the entry itself is taken, so a link whose target is missing still counts as
  // present.
  if (!fs::exists(fs::symlink_status(old, ec))) return false;
  VLOG("Update cleanup: found old executable, removing...");
  for (int attempt = 1; attempt <= tries; ++attempt) {
    // A file that vanished between the check and the removal counts as removed.
    if (base::Status st = base::removeFile(old); st || st.error().is(base::kErrNotFound)) {
      VLOG("Successfully removed old executable.");
      return true;
    }
    // No wait follows the last attempt, so 3 tries sleep at most twice. A `sleep` that returns
    // false ends the retries early.
    if (attempt == tries || !sleep(interval)) break;
  }
  return false;
}

namespace {

// The length must match exactly, so a longer name that merely begins like one of ours is not
// accepted.
bool allOf(std::string_view text, size_t count, bool (*accept)(char)) {
  return text.size() == count && std::all_of(text.begin(), text.end(), accept);
}

// Plain ranges keep the test to ASCII, independent of the locale.
bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// What lstat says of the entry, when it is the running user's and older than `cutoff`.
bool oursAndOlder(const fs::path& path, time_t cutoff, bool folder) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link under a matching name is neither a folder nor
  // a regular file below and is left alone.
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  return st.st_mtime < cutoff;
}

}  // namespace

bool Updater::archiveUnchanged(const std::string& path, const std::string& sha256,
                               const std::string& title, const std::string& unreadable) {
  base::Status st = checkUpdateArchive(path, sha256);
  if (st) return true;
  VLOG("Update archive not unpacked:", st.error());
  // A changed archive can never pass a later check, so the pending update is dropped and its
  // message shown as it is. After a read error the update stays pending for another try, and the
  // caller's prefix supplies the message's error code.
  if (st.error().is(kErrUpdateDigest)) {
    forgetReadyUpdate(path);
    emitUpdateError(title, st.error().message());
  } else {
    emitUpdateError(title, unreadable + st.error().message());
  }
  return false;
}

std::vector<fs::path> removeUpdateLeftovers(const fs::path& tempDir, const fs::path& executable,
                                            std::chrono::seconds maxAge) {
  // Entries modified at or after this moment stay. With a maxAge of one hour, a folder touched 20
  // minutes ago is kept, so `maxAge` has to outlast any update that may still be running.
  const time_t cutoff = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) -
                        static_cast<time_t>(maxAge.count());
  std::vector<fs::path> removed;
  auto sweep = [&](const fs::path& folder, std::string_view prefix, size_t length,
                   bool (*accept)(char), bool folders) {
    // An executable given without a folder has an empty parent path, which is skipped.
    if (folder.empty()) return;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path path = it->path();
      const std::string name = path.filename().string();
      // An entry goes only if it passes all three tests: the prefix, the exact tail, and then
      // owner, type and age. The order puts the text tests before the one that asks the
      // filesystem.
      if (!name.starts_with(prefix)) continue;
      if (!allOf(std::string_view(name).substr(prefix.size()), length, accept)) continue;
      if (!oursAndOlder(path, cutoff, folders)) continue;
      base::Status st = folders ? base::removeTree(path) : base::removeFile(path);
      if (st) {
        removed.push_back(path);
      } else {
        VLOG("Update cleanup: cannot remove a leftover:", st.error());
      }
    }
  };
  // mkdtemp fills in six letters or digits; AtomicFile names its files ".tmp-" + 16 hex.
  sweep(tempDir, kUpdateWorkDirPrefix, 6, isAlnum, true);
  if (!executable.empty()) {
    // For an executable named "launcher" this matches "launcher.new.tmp-" plus 16 hex digits, the
    // temporary form of the ".new" file that applyLinuxUpdate stages. The finished ".new" file
    // does not match.
    sweep(executable.parent_path(), executable.filename().string() + ".new.tmp-", 16, isLowerHex,
          false);
  }
  if (!removed.empty()) {
    VLOGF("Update cleanup: removed {} leftovers of earlier updates", removed.size());
  }
  return removed;
}

// --- Updater

void Updater::ApplyReadyUpdate() {
  std::string path, version, sha256;
  {
    // The three values are copied under one lock so that they describe the same update; the lock
    // is released before the slow work starts.
    std::lock_guard lock(readyUpdateMutex_);
    path = readyUpdatePath;
    version = readyUpdateVersion;
    sha256 = readyUpdateSha256;
  }
  if (path.empty() || version.empty()) {
    VLOG("ApplyReadyUpdate called but no update is pending in memory");
    return;
  }
  // Two presses must not run two swaps side by side: the second would put the new build
  // over the ".old" one the first kept aside.
  bool idle = false;
  // Only the caller that turns the flag from false to true goes on. After a success the flag stays
  // set, because the launcher is quitting and no second swap may begin.
  if (!applyingUpdate_.compare_exchange_strong(idle, true)) {
    VLOG("ApplyReadyUpdate called while the update is being applied; ignored");
    return;
  }
  VLOG("User requested to apply pending update. Starting the process...");
  // After a failure the player may press again.
  if (!applyUpdateAndRestart(path, version, sha256)) applyingUpdate_ = false;
}

// True means the successor process was started and the quit was requested; false means the
// launcher keeps running.
bool Updater::applyUpdateAndRestart(const std::string& updatePath, const std::string& version,
                                    const std::string& sha256) {
  (void)version;
  auto executable = executableProbe_ ? executableProbe_() : base::executablePath();
  if (!executable) {
    VLOG("Failed to get current exe path:", executable.error());
    emitUpdateError(std::string(kInstallErrorTitle),
                    "[EXEC-01] Uygulama yolu alınamadı: " + executable.error().message());
    return false;
  }
  fs::path exe = *executable;
  // The swap has to act on the real file and not on a link leading to it. If resolving fails, the
  // path as reported is used.
  if (auto resolved = base::resolveSymlinks(exe); resolved) {
    exe = *resolved;
  } else {
    VLOG("Failed to resolve symlinks:", resolved.error());
  }
  VLOGF("Applying update: {} -> {}", updatePath, exe.string());
  if (base::selfSwap() == base::SelfSwap::kAppBundle) {
    return applyMacOSUpdate(updatePath, sha256, exe);
  }
  return applyLinuxUpdate(updatePath, sha256, exe);
}

bool Updater::applyMacOSUpdate(const std::string& updatePath, const std::string& sha256,
                               const fs::path& executable) {
  VLOG("Extracting macOS .app bundle...");
  const std::string title(kInstallErrorTitle);
  const fs::path bundle = bundlePathOf(executable);
  // The script moves the bundle out of its folder and back: both must take writes, or it
  // would fail half-way after the launcher has quit.
  const fs::path folder = bundle.parent_path();
  std::error_code ec;
  // Moving a directory to another parent also changes the directory itself, hence the second test.
  // It applies only when `bundle` is a real directory, not when bundlePathOf returned a plain
  // executable.
  if (!base::isWritable(folder) ||
      (fs::is_directory(fs::symlink_status(bundle, ec)) && !base::isWritable(bundle))) {
    VLOG("Update not installed: the application's folder is not writable:", folder.string());
    emitUpdateError(title, "[MAC-05] Uygulamanın klasörüne yazılamıyor (" + folder.string() +
                               "). Yeni sürümü siteden indirip kendiniz kurun.");
    return false;
  }
  const fs::path temp(base::tempDir());
  // Unpacked and written in a folder of our own: nothing another user left under the fixed
  // names is followed. Removed on a failure here; after the swap the script removes it.
  auto work = base::PrivateDir::create(temp, kUpdateWorkDirPrefix);
  if (!work) {
    VLOG("Failed to extract .app bundle:", work.error());
    emitUpdateError(title, "[MAC-01] Uygulama paketi açılamadı: " + work.error().message());
    return false;
  }
  const fs::path extractDir = *work / kUpdateExtractDirName;
  (void)base::makeDirs(extractDir);

  // The file waited in a shared folder since its download: what is unpacked is what was
  // checked then.
  if (!archiveUnchanged(updatePath, sha256, title, "[MAC-01] Uygulama paketi açılamadı: "))
    return false;
  if (base::Status st = unzipToDir(updatePath, extractDir); !st) {
    VLOG("Failed to extract .app bundle:", st.error());
    emitUpdateError(title, "[MAC-01] Uygulama paketi açılamadı: " + st.error().message());
    return false;
  }
  const fs::path newBundle = firstAppBundle(extractDir);
  if (newBundle.empty()) {
    VLOG("No .app bundle found in extracted zip");
    emitUpdateError(title, "[MAC-02] İndirilen pakette uygulama bulunamadı");
    return false;
  }
  // Written whole inside the private folder, then renamed out: a rename replaces a link
  // planted under the name instead of writing through it.
  const fs::path workPath = work->path();
  const fs::path stagedScript = *work / kUpdateScriptName;
  fs::path script;
  base::Status written =
      base::writeFile(stagedScript, swapScriptText(), static_cast<fs::perms>(0755));
  // The returned path is the one to run, since the script may have stayed in the private folder.
  // The folder's path was copied beforehand because work->path() can be empty after this, while
  // the script's argument and the cleanup below still need it.
  if (written) script = readyFilePath(*work, stagedScript, temp / kUpdateScriptName);
  if (!written) {
    VLOG("Failed to create update script:", written.error());
    emitUpdateError(title,
                    "[MAC-03] Güncelleme scripti oluşturulamadı: " + written.error().message());
    return false;
  }
  // The paths travel as arguments; the script never reads them as shell text.
  base::ProcessSpec spec;
  // The order must match the script: bash takes the first path as $0, which the script deletes at
  // its end, and the next three as the installed bundle, the fresh one and the work folder.
  spec.argv = {"bash", script.string(), bundle.string(), newBundle.string(), workPath.string()};
  if (auto started = base::startDetached(spec); !started) {
    VLOG("Failed to start update script:", started.error());
    // Kept for a script that stayed in it; nothing will run it now.
    if (work->path().empty()) (void)base::removeTree(workPath);
    emitUpdateError(title,
                    "[MAC-04] Güncelleme scripti başlatılamadı: " + started.error().message());
    return false;
  }
  (void)work->keep();
  // Quitting comes after the script has started and the work folder is marked to be kept. The
  // script waits two seconds and then takes the new bundle out of that folder, so it must outlive
  // this function.
  shell_.quit();
  return true;
}

bool Updater::applyLinuxUpdate(const std::string& updatePath, const std::string& sha256,
                               const fs::path& executable) {
  VLOG("Installing the new launcher executable...");
  const std::string title(kInstallErrorTitle);
  const fs::path folder = executable.parent_path();
  // An executable installed by a system package lives in a folder the player cannot
  // write; the package manager owns it, so nothing is touched.
  if (!base::isWritable(folder)) {
    VLOG("Update not installed: the launcher's folder is not writable:", folder.string());
    emitUpdateError(title,
                    "[LNX-01] Uygulama klasörüne yazılamıyor. Bu kurulum sistemin paket "
                    "yöneticisine ait; güncellemeyi paket yöneticisiyle yapın.");
    return false;
  }

  const fs::path unpackDir = folders_.root / kLinuxUpdateDirName;
  std::error_code ec;
  // Emptied first, so an executable left by an earlier attempt cannot be taken for the one in this
  // archive.
  fs::remove_all(unpackDir, ec);
  if (base::Status st = base::makeDirs(unpackDir); st) {
    fs::permissions(unpackDir, fs::perms::owner_all, ec);
  }
  // The file waited in a shared folder since its download: what is unpacked is what was
  // checked then.
  if (!archiveUnchanged(updatePath, sha256, title, "[LNX-02] Güncelleme paketi açılamadı: "))
    return false;
  if (base::Status st = unzipToDir(updatePath, unpackDir); !st) {
    VLOG("Failed to extract the update:", st.error());
    emitUpdateError(title, "[LNX-02] Güncelleme paketi açılamadı: " + st.error().message());
    return false;
  }
  const fs::path fresh = unpackDir / kLinuxExecutableName;
  // Checked while everything is still inside the unpack folder: a package without a usable
  // executable fails before anything beside the running launcher is touched.
  if (base::Status st = checkElfExecutable(fresh); !st) {
    VLOG("No launcher executable in the update:", st.error());
    emitUpdateError(title, "[LNX-03] İndirilen pakette uygulama bulunamadı");
    return false;
  }

  // The new file is made whole beside the running one first, so the rename that puts it in
  // place stays on one filesystem.
  const fs::path staged = executable.string() + ".new";
  // The previous build is kept under this name for the rollback below; it is also the name
  // removeOldExecutable looks for.
  const fs::path old = executable.string() + ".old";
  auto fail = [&](const base::Error& err) {
    VLOG("Failed to install the new executable:", err);
    emitUpdateError(title, "[LNX-04] Yeni sürüm yerleştirilemedi: " + err.message());
  };
  // Made whole on disk before the rename: a crash after it leaves a complete build.
  if (base::CopyOutcome copied = base::copyFile(fresh, staged, {.mode = 0755, .sync = true});
      copied.error) {
    (void)base::removeFile(staged);
    fail(*copied.error);
    return false;
  }
  // Until this call the installed file is untouched, so a failed copy needs no more cleanup than
  // removing the staged file.
  if (base::Status st = base::replaceExecutable(executable, staged, old); !st) {
    (void)base::removeFile(staged);
    fail(st.error());
    return false;
  }

  base::ProcessSpec spec;
  // The path is the same as before, but after the replacement it names the new build.
  spec.argv = {executable.string()};
  if (auto started = base::startDetached(spec); !started) {
    // Renaming over an existing file replaces it in one step, so the new build that would not
    // start is gone once the old one is back. The folder is synced only if that rename worked.
    VLOG("Failed to start the new executable:", started.error());
    // The previous build back in its place.
    if (base::renamePath(old, executable)) (void)base::syncFolder(folder);
    emitUpdateError(title, "[LNX-05] Yeni sürüm başlatılamadı: " + started.error().message());
    return false;
  }
  VLOG("New launcher started; quitting.");
  // Reached only after the new process has started, so a failed start leaves this launcher running
  // to show the error.
  shell_.quit();
  return true;
}

}  // namespace velmor::backend
