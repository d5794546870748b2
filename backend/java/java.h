// The launcher's own Java runtime: one fixed OpenJDK build kept in the installer's Java
// folder, verified by running it before every launch and fetched again when missing,
// broken or marked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend/core/ports.h"
#include "backend/core/progress.h"
#include "base/deployment.h"
#include "base/error.h"
#include "base/json.h"
#include "base/os.h"
#include "internal/env/env.h"
#include "internal/network/download_file.h"

namespace velmor::backend {

enum class JavaArchiveKind { kZip, kTarGz };

struct JavaArchive {
  JavaArchiveKind kind;
  std::string fileName;  // "openjdk-21.0.2_linux-x64_bin.tar.gz"
};

// The table of Java archives by "<os>_<arch>" ("linux_amd64", "darwin_arm64", ...). Built
// once, never changed.
const std::map<std::string, JavaArchive>& javaArchiveTable();

// The path under OpenJdkArchiveBaseUrl where the 21.0.2 archives live.
inline constexpr std::string_view kOpenJdkArchivePath =
    "/java/GA/jdk21.0.2/f2283984656d49d69e91c558476027ac/13/GPL/";

// Name of the marker file in the Java folder that asks for a fresh download.
inline constexpr std::string_view kJavaRedownloadMarker = ".needs_redownload";

// How long "java -version" may take.
inline constexpr std::chrono::milliseconds kJavaVerifyTimeout{10000};

// The limits of a runtime's check: one that runs out of the first (a busy machine: the game's
// files are hashed on every core beside it) is run once more with the second before it counts
// as broken.
struct JavaVerifyLimits {
  std::chrono::milliseconds first = kJavaVerifyTimeout;
  std::chrono::milliseconds retry{30000};
};

// What a fresh runtime takes on disk, for the room check before its download; it must be
// known before the first request, so these are bounds: above the table's archives (about
// 200 MB) and above the runtimes they unpack to.
struct JavaDiskNeeds {
  int64_t archive = 0;   // the archive while it is downloaded and unpacked
  int64_t unpacked = 0;  // the runtime it unpacks to
};
inline constexpr JavaDiskNeeds kJavaDiskNeeds{220LL * 1024 * 1024, 400LL * 1024 * 1024};

// The running build's table key.
std::string javaArchiveKey(std::string_view os = base::osName(),
                           std::string_view arch = base::archName());

// The download address for the given system, or "no OpenJDK URL defined for %s/%s".
base::Result<std::string> getJavaDownloadURL(const base::Deployment& deployment,
                                             std::string_view os = base::osName(),
                                             std::string_view arch = base::archName());

// Whether a file name counts as a Java executable ("java", "java.exe", "javaw.exe",
// compared lower-cased).
bool isJavaExecutableName(std::string_view name);

enum class JavaSearch {
  // Only entries that are not folders match; an unreadable entry ends the search with
  // its error.
  kFilesStrict,
  // Entries of any kind match; unreadable entries are skipped.
  kAnyLenient,
};

// Walks `folder` depth-first, entries of each folder in ascending byte order of their
// names, a folder before its contents, and returns the first entry with a Java executable
// name (the folder itself is not an entry). None found: an empty optional.
base::Result<std::optional<std::filesystem::path>> findJavaExecutable(
    const std::filesystem::path& folder, JavaSearch mode);

// Runs "<path> -version" (combined output, `limit`) and checks what it prints. A folder
// is searched for the executable first; "javaw.exe" is swapped for "java.exe" beside it.
// Errors are the player-facing texts ("Java çalıştırılamadı: ...", "Java hatası: ...").
base::Status verifyJavaExecutable(const std::string& path,
                                  std::chrono::milliseconds limit = kJavaVerifyTimeout);

// Streams the archive into `target`; only a 2xx reply with the expected SHA-256 (either
// case) is put in place. A bad link is retried, and a broken transfer resumed, now or at the
// next launch. `onProgress` sees the bytes of the whole file so far and its length (-1 when
// unknown); `onRetry` is told of each retry before its wait.
network::DownloadResult downloadJavaArchive(
    const std::string& url, const std::filesystem::path& target, std::string_view sha256,
    const std::function<void(int64_t received, int64_t total)>& onProgress = {},
    const std::function<void(int retry, int of)>& onRetry = {},
    const std::atomic<bool>* stop = nullptr);

// The loading modal's line while the archive downloads, in the form the page draws as a bar:
// "Java indiriliyor... %19 (37 / 196 MB)"; without a known length "Java indiriliyor... (37 MB)".
std::string javaDownloadMessage(int64_t received, int64_t total);

// The runtime in `folders.java`, as the launch and the settings screen see it.
class JavaRuntime {
 public:
  JavaRuntime(base::Deployment deployment, env::Folders folders, EventSink& events,
              JavaDiskNeeds diskNeeds = kJavaDiskNeeds)
      : deployment_(std::move(deployment)),
        folders_(std::move(folders)),
        events_(events),
        diskNeeds_(diskNeeds) {}

  // What keeps a repair from starting while the folder is reset: null while a repair runs,
  // which refuses the reset.
  using RepairHold = std::function<std::shared_ptr<void>()>;
  void holdAgainstRepairsWith(RepairHold hold) { repairHold_ = std::move(hold); }
  void setVerifyLimits(JavaVerifyLimits limits) { verifyLimits_ = limits; }

  // Bound: deletes the Java folder and makes it again, empty; result map. Refused while a
  // repair runs ("⚠️ Onarım sürüyor, bitince tekrar deneyin").
  base::Json ResetJava();
  // Launch step: makes sure the Java folder holds a runtime that runs ("-version"),
  // discarding a marked or broken one and downloading, checking (SHA-256 from the
  // deployment) and unpacking the archive when needed. Returns the executable's path,
  // which the caller stores as the instance's Java path; the error's text is shown to
  // the player as it is. Sends its own "status" events; its "loading" and "error" modals go
  // to `progress` when given. A disk without room for the download and the unpacked runtime
  // stops it before the first request; that and a disk that fills up meanwhile fail with
  // base/disk_space.h's error, and an unpacking cut short leaves no runtime half-written.
  // `stop`, once set, ends the download with an error; `tally` counts the runtime as one file
  // checked (and repaired when fetched).
  base::Result<std::string> checkJava(StepProgress* progress = nullptr,
                                      const std::atomic<bool>* stop = nullptr,
                                      network::FileTally* tally = nullptr);
  // Writes ".needs_redownload" into the Java folder (a failure is ignored).
  void markJavaForRedownload();

 private:
  // verifyJavaExecutable, once more with the longer limit when the first ran out.
  base::Status verifyPatiently(const std::string& path) const;

  base::Deployment deployment_;
  env::Folders folders_;
  EventSink& events_;
  JavaDiskNeeds diskNeeds_;
  JavaVerifyLimits verifyLimits_;
  RepairHold repairHold_;
};

}  // namespace velmor::backend
