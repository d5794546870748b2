// The launcher's own updates: the version manifest on the web site, the comparison with
// this build's version, the streamed download with its checks, and the install step that
// swaps the new build in. `Updater` holds the operations and their state; the helpers that
// need no state are free functions beside it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/core/ports.h"
#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "base/os.h"
#include "base/private_dir.h"
#include "base/task_group.h"
#include "internal/env/env.h"

namespace velmor::backend {

// This build's version.
inline constexpr std::string_view kLauncherVersion = "1.1.96";

inline constexpr std::chrono::seconds kUpdateCheckTimeout{15};
inline constexpr std::chrono::seconds kUpdateDownloadTimeout{600};
inline constexpr std::chrono::seconds kUpdateTestTimeout{10};
inline constexpr std::chrono::milliseconds kUpdateProgressInterval{500};
// A build smaller than this is an error page or a cut transfer, not a launcher.
inline constexpr int64_t kMinUpdateSize = 1024 * 1024;

// File names in the temporary directory.
inline constexpr std::string_view kUpdateFileName = "VelmorLauncher_update.app";
inline constexpr std::string_view kUpdateExtractDirName = "velmor_update_extract";
inline constexpr std::string_view kUpdateScriptName = "update_velmor.sh";
inline constexpr std::string_view kUpdateTestFileName = "VelmorLauncher_test.exe";

// The advice appended to download failures and progress lines.
inline constexpr std::string_view kUpdateAdvice =
    "\n\nBu işlem birkaç dakika sürebilir.\nOtomatik yükleme yapmazsa lütfen siteden tekrar "
    "indirin.";

// The refusal of a build that neither HTTPS nor a published digest vouches for.
inline constexpr std::string_view kInsecureUpdateMessage =
    "[DL-05] Güncelleme güvenli olmayan bir bağlantıdan sunuldu (HTTPS veya SHA256 doğrulaması "
    "yok)";

// "version.json". Missing keys read as empty.
struct UpdateManifest {
  std::string Version;
  std::string Changelog;
  bool Mandatory = false;
  std::map<std::string, std::string> Downloads;  // "windows", "linux", "macos"
  std::map<std::string, std::string> SHA256;

  // The entry of the given system ("darwin" reads "macos").
  std::string getDownloadURLForPlatform(std::string_view os = base::osName()) const;
  std::string getSHA256ForPlatform(std::string_view os = base::osName()) const;
};

// Decodes the manifest text: a JSON object whose known keys have their types. Anything
// else (an HTML page, null, a number) is an error.
base::Result<UpdateManifest> decodeUpdateManifest(std::string_view text);

// Whether `remote` is a later version than `current` (dot-separated numbers; a part is
// read as the number it begins with, 0 when it begins with none).
bool isNewerVersion(const std::string& remote, const std::string& current);

// "512 B", "1.5 KB", "1.0 MB", ...
std::string formatBytes(int64_t n);

// "hash uyuşmuyor (beklenen: ..., hesaplanan: ...)": each digest cut to 16 characters.
std::string hashMismatchText(const std::string& expected, const std::string& actual);

// Whether the build may be fetched from `url` at all: over HTTPS, or with a published
// SHA-256 that decides, or from a web site on this machine (a stand-in; nothing crosses a
// network). Anything else could be swapped on the way and installed unchecked.
bool updateTransportAllowed(const std::string& url, const std::string& webSite,
                            const std::string& sha256);
// Whether the address names this machine (127.x.x.x, localhost, [::1]).
bool isLoopbackUrl(const std::string& url);

// Nanoseconds since the Unix epoch, the cache-buster of update requests.
int64_t unixNanos();

// The manifest address: `webSite` + "/cdn/version.json?t=" + nanos.
std::string updateManifestUrl(const std::string& webSite, int64_t nanos);
// A download address from the manifest: one that does not begin with "http" is put
// after `webSite` + "/cdn/" unchanged.
std::string resolveUpdateUrl(const std::string& webSite, const std::string& address);
// Appends "?t=" + nanos, or "&t=" + nanos when the address already has a query.
std::string withCacheBuster(const std::string& address, int64_t nanos);

// The progress line of the download: with a declared length, the percent and sizes and
// the advice; without one, the size so far.
std::string updateProgressMessage(int64_t total, int64_t declared);
int updateProgressPercent(int64_t total, int64_t declared);

// What went wrong in streamUpdateFile.
inline constexpr base::ErrorKind kErrUpdateRequest{"update request failed"};
inline constexpr base::ErrorKind kErrUpdateStatus{"update status"};  // code(): the status
inline constexpr base::ErrorKind kErrUpdateCreate{"update file not created"};
inline constexpr base::ErrorKind kErrUpdateWrite{"update file not written"};
inline constexpr base::ErrorKind kErrUpdateRead{"update body cut short"};
inline constexpr base::ErrorKind kErrUpdateStopped{"update download stopped"};
inline constexpr base::ErrorKind kErrUpdateTooSmall{"update too small"};  // code(): the bytes
inline constexpr base::ErrorKind kErrUpdateDigest{"update digest mismatch"};
inline constexpr base::ErrorKind kErrUpdateInsecure{"update redirected to plain http"};

// What the file must pass before it takes its name.
struct UpdateChecks {
  // The SHA-256 the manifest publishes (either letter case); empty: none.
  std::string sha256;
  // A smaller file fails with kErrUpdateTooSmall.
  int64_t minSize = 0;
  // Redirects may lead only to HTTPS (kErrUpdateInsecure otherwise).
  bool httpsRedirectsOnly = false;
};

struct UpdateStreamHooks {
  // Once the reply is 200 and the file is open: the declared length (-1 when none).
  std::function<void(int64_t declared)> onStart;
  // After each piece written: the total so far.
  std::function<void(int64_t total)> onProgress;
  // When set, ends the transfer at its next piece.
  const std::atomic<bool>* stop = nullptr;
};

// What streamUpdateFile wrote.
struct StreamedUpdate {
  int64_t bytes = 0;
  std::string sha256;  // lower-case hex of the whole file
};

// GETs `url` within `timeout` and streams the body into `path` through a temporary file
// beside it, which takes the name only once whole and past `checks` (size and digest are
// decided on the temporary file). The file is the owner's alone (rw-------) under any umask.
// Returns the bytes written and their SHA-256; on an error whatever was under `path` before
// is left as it was, and the error's kind tells the stage.
base::Result<StreamedUpdate> streamUpdateFile(const std::string& url,
                                              const std::filesystem::path& path,
                                              std::chrono::milliseconds timeout,
                                              const UpdateChecks& checks,
                                              const UpdateStreamHooks& hooks);

// The prefix of the private folders (mkdtemp, rwx------) in the temporary directory that
// every update file is made in; only finished files are renamed out to their fixed names,
// and a rename replaces whatever was left under such a name, never writing through it.
// Where the name is another user's in a sticky folder, the file stays inside.
inline constexpr std::string_view kUpdateWorkDirPrefix = "velmor_update_";

// Renames the finished file `staged` (inside `work`) out to `target` and gives the path
// the file ended up at: `target`, or `staged` itself, with `work` kept on disk, when the
// name cannot be taken.
std::filesystem::path readyFilePath(base::PrivateDir& work, const std::filesystem::path& staged,
                                    const std::filesystem::path& target);

// Removes what a killed or cut-short update left behind, when older than `maxAge`: the
// private folders of `tempDir` named `kUpdateWorkDirPrefix` + six letters or digits, and
// the files "<executable>.new.tmp-" + sixteen hexadecimal digits. Only entries of the
// running user with exactly those names are touched, and no link is followed or removed.
// Gives the paths removed.
std::vector<std::filesystem::path> removeUpdateLeftovers(const std::filesystem::path& tempDir,
                                                         const std::filesystem::path& executable,
                                                         std::chrono::seconds maxAge);
inline constexpr std::chrono::seconds kUpdateLeftoverAge = std::chrono::hours(24);

// --- installation (update_install.cpp)

// Whether the archive at `path` still has the SHA-256 `sha256` (lower-case hex) it was
// downloaded with: an error with kErrUpdateDigest ("[HASH-02] ...", the player's text) when
// it changed, the read's error when it cannot be read.
base::Status checkUpdateArchive(const std::filesystem::path& path, const std::string& sha256);

// Unpacks the zip archive into `dest`. An entry whose name would leave `dest` stops it
// with "invalid file path: <target>" before anything is written.
base::Status unzipToDir(const std::filesystem::path& archive, const std::filesystem::path& dest);

// The installed bundle of an executable inside "<X>.app/Contents/MacOS/", else the
// executable itself.
std::filesystem::path bundlePathOf(const std::filesystem::path& executable);

// The first entry of `folder` in name order whose name ends in ".app" (at least four
// characters); empty when there is none.
std::filesystem::path firstAppBundle(const std::filesystem::path& folder);

// The swap script. It takes its paths as arguments ("$1" installed bundle, "$2" new
// bundle, "$3" the folder the new bundle was unpacked in), so no path is ever read as shell
// text. The installed bundle is moved aside, not deleted, until the new one is in its
// place and synced; if a move fails, what it left at the installed path goes aside under
// another name, the old bundle is moved back and started again, and only then are its
// aside folder and "$3" removed.
std::string swapScriptText();

// The name of the new executable inside a Linux update archive.
inline constexpr std::string_view kLinuxExecutableName = "velmorlauncher";
// The private folder of the data directory that a Linux update is unpacked into.
inline constexpr std::string_view kLinuxUpdateDirName = "update";

// Whether the file starts with the ELF magic and holds more than that.
base::Status checkElfExecutable(const std::filesystem::path& path);

// Removes "<executable>.old" left by an earlier update: up to `tries` attempts,
// `interval` apart; `sleep` returns false to give up early. True when a file was removed.
bool removeOldExecutable(const std::filesystem::path& executable, int tries,
                         std::chrono::milliseconds interval,
                         const std::function<bool(std::chrono::milliseconds)>& sleep);

// --- update probe (update_probe.cpp)

// Checks that the file is a Windows PE executable; the error names what arrived instead.
base::Status validateWindowsExe(const std::filesystem::path& path);

// The start-up chores. NewApp turns them on; an Updater made directly (as in tests) runs
// them only when asked. Tests shorten the delays.
struct StartupTiming {
  bool runChores = false;
  std::chrono::milliseconds updateCheckDelay{2000};    // start → background update check
  std::chrono::milliseconds oldExecutableRetry{1000};  // between removal attempts
};

// The self-update: the check, the background download, the installation and the
// diagnostic download test. Events go to `events`; the installation asks `shell` to quit.
class Updater {
 public:
  Updater(base::Deployment deployment, env::Folders folders, EventSink& events, ShellPort& shell);

  // Bound: the version constant.
  std::string GetCurrentVersion();
  // Bound: fetches the manifest; when it offers a newer version, starts autoUpdate in the
  // background and answers at once. One check at a time.
  base::Json CheckForUpdates();
  // Bound: installs the downloaded update and restarts, if one is ready.
  void ApplyReadyUpdate();
  // Bound: a diagnostic download of the update file; the report map.
  base::Json TestUpdateFile();

  // Downloads and checks the build the manifest names for this system, then marks it
  // ready; reports only through events. One download at a time.
  void autoUpdate(const UpdateManifest& manifest);
  // The ready update's path and version (both empty until a download finished).
  std::pair<std::string, std::string> readyUpdate() const;
  // The install steps answer true once the new build is on its way and the launcher quits;
  // false after a failure they reported. Each checks the archive against `sha256`, the
  // digest it was downloaded with, right before unpacking it (checkUpdateArchive).
  bool applyUpdateAndRestart(const std::string& updatePath, const std::string& version,
                             const std::string& sha256);
  // The swap of an ".app" bundle through a detached script.
  bool applyMacOSUpdate(const std::string& updatePath, const std::string& sha256,
                        const std::filesystem::path& executable);
  // The swap of a single executable: unpacked into the data directory, checked, put in
  // place beside `executable` by base::replaceExecutable (the old one kept as
  // "<name>.old"), started.
  bool applyLinuxUpdate(const std::string& updatePath, const std::string& sha256,
                        const std::filesystem::path& executable);
  // Where the installation finds the running executable; unset: the system's answer. Tests
  // point it at a copy.
  void setExecutableProbe(std::function<base::Result<std::filesystem::path>()> probe) {
    executableProbe_ = std::move(probe);
  }

  void setStartupTiming(const StartupTiming& timing) { startupTiming_ = timing; }
  const StartupTiming& startupTiming() const { return startupTiming_; }
  // The two start-up chores: removing an earlier update's ".old" executable, and the
  // update check after its delay.
  void startUpdateChores();
  // The background tasks of start-up and of the update download.
  base::TaskGroup& updateTasks() { return updateTasks_; }

 private:
  void emitUpdateProgress(const std::string& message, int percent, bool ready = false);
  void emitUpdateError(const std::string& title, const std::string& message);

  base::Deployment deployment_;
  env::Folders folders_;
  EventSink& events_;
  ShellPort& shell_;

  // The archive that failed its check before unpacking is no longer ready: the next check
  // downloads it again.
  void forgetReadyUpdate(const std::string& path);
  // checkUpdateArchive right before unpacking; a failure is told to the player (a changed
  // archive as itself and forgotten, anything else after `unreadable`) and answers false.
  bool archiveUnchanged(const std::string& path, const std::string& sha256,
                        const std::string& title, const std::string& unreadable);

  std::string readyUpdatePath;
  std::string readyUpdateVersion;
  std::string readyUpdateSha256;         // the digest the ready file was downloaded with
  mutable std::mutex readyUpdateMutex_;  // the three ready fields
  std::mutex updateCheckMutex_;          // one CheckForUpdates at a time (try-lock)
  std::atomic<bool> downloadInProgress_{false};
  // Held while ApplyReadyUpdate runs and after it handed over; cleared after a failure.
  std::atomic<bool> applyingUpdate_{false};
  std::function<base::Result<std::filesystem::path>()> executableProbe_;
  StartupTiming startupTiming_;
  // Keep last: destroyed first, it joins the tasks, which use the members above.
  base::TaskGroup updateTasks_{"background task"};
};

}  // namespace velmor::backend
