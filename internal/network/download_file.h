// Downloading one file: the only way the launcher fetches a body into a file. The body is
// hashed while it streams and lands in a temporary file beside the target, renamed into
// place once it arrived whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/http.h"
#include "internal/network/http_status.h"

namespace velmor::network {

// One file to fetch. An empty Sha1 accepts any content; a FileMode of 0 keeps the mode the
// file gets on creation (or the one an existing file already had).
struct DownloadEntry {
  std::string URL;
  std::filesystem::path Path;
  std::string Sha1;
  uint32_t FileMode = 0;
};

enum class Digest { kNone, kSha1, kSha256 };

// Where a download stopped.
enum class DownloadStep {
  kNone,          // it did not: the file is in place
  kRequest,       // no response arrived; the transport error as it is
  kStatus,        // the status was refused: the HTTPStatusError, no file touched
  kCreateFolder,  // "create directory for file <quoted path>: <cause>"
  kCreateFile,    // "create file <quoted path>: <cause>"
  kPermissions,   // "set permissions for file <quoted path>: <cause>"
  kWrite,         // the file error as it is
  kTransfer,      // the body broke off or was stopped; the transport error as it is
  kLength,        // "incomplete download: expected <n> bytes, got <m> bytes"
  kSync,          // the error of flushing the file to disk, as it is
  kClose,         // the error of closing the file, as it is
  kRename,        // the error of renaming it into place, as it is
  kChecksum,      // "invalid checksum from <quoted URL>"; the file is in place all the same
};

struct DownloadOptions {
  Digest digest = Digest::kNone;
  // Compared with the digest, byte for byte (upper case never matches); empty: not checked.
  std::string expectedDigest;
  // User-Agent and other headers, time-outs, a connection of its own.
  base::RequestOptions request;
  // The body must be exactly this long; -1: any length.
  int64_t expectedLength = -1;
  // The body must be as long as the server declares, when it declares a length.
  bool requireDeclaredLength = false;
  // The statuses whose body becomes the file; unset: 200..299. A refused status fails
  // with an HTTPStatusError and touches no file.
  std::function<bool(int status)> acceptStatus;
  // Permission bits of the file: createMode on creation (the umask applies); then exactly
  // fileMode when it is not 0, else an existing file's bits when keepExistingMode is set.
  uint32_t createMode = 0666;
  uint32_t fileMode = 0;
  bool keepExistingMode = true;
  // The temporary file's suffix (base::AtomicFile); empty: a fresh unique name.
  std::string tempSuffix;
  // The content reaches the disk before the rename.
  bool sync = false;
  // Body bytes received so far and the length expected (-1 when unknown), after each piece.
  std::function<void(int64_t received, int64_t total)> onProgress;
  // When set, ends the transfer at its next piece of body.
  const std::atomic<bool>* stop = nullptr;
};

struct DownloadResult {
  base::Status status;
  DownloadStep failedStep = DownloadStep::kNone;
  int httpStatus = 0;           // of the final response; 0 when none arrived
  int64_t declaredLength = -1;  // Content-Length of an accepted response; -1: not declared
  int64_t received = 0;         // body bytes taken into the file
  std::string digest;           // lower-case hex of what was received; empty with kNone

  bool ok() const { return status.ok(); }
};

// Fetches `url` into `path` (parent folders created) as the options say.
DownloadResult DownloadFile(const std::string& url, const std::filesystem::path& path,
                            const DownloadOptions& options);

// The installer's form: the shared client with no time-out, SHA-1 checked when entry.Sha1
// is set, a file with a wrong checksum still renamed into place (so the next check sees the
// mismatch), any 2xx accepted. `stop`, when given and set, ends the transfer at its next
// piece of body.
base::Status DownloadFile(const DownloadEntry& entry, const std::atomic<bool>* stop = nullptr);

}  // namespace velmor::network
