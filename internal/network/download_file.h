// Downloading one file: the only way the launcher fetches a body into a file. The body is
// hashed while it streams and lands in a temporary file beside the target, renamed into
// place once it arrived whole.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/digest.h"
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
  // The length the publisher gives, for the room check before a batch; 0: not known.
  int64_t Size = 0;
};

// What a repair reports back. Whoever checks or fetches a file counts it, from any thread.
struct FileTally {
  std::atomic<int64_t> checked{0};   // files compared with what they should be
  std::atomic<int64_t> repaired{0};  // files fetched again
  std::atomic<int64_t> bytes{0};     // body bytes received, kept bytes of a resume left out
};

// The suffix of a file being downloaded, beside its target.
inline constexpr const char* kPartialSuffix = ".part";
// Beside a kept partial file (its name plus this): where its bytes came from, for a resume.
inline constexpr const char* kResumeSuffix = ".resume";
// How many times the installer, the Java archive and other files worth a second try retry a
// transient failure.
inline constexpr int kTransientRetries = 3;

// Where a download stopped.
enum class DownloadStep {
  kNone,          // it did not: the file is in place
  kRequest,       // no response arrived; the transport error as it is
  kStatus,        // the status was refused: the HTTPStatusError, no file touched
  kCreateFolder,  // "create directory for file <quoted path>: <cause>"
  kCreateFile,    // "create file <quoted path>: <cause>"
  kPermissions,   // "set permissions for file <quoted path>: <cause>"
  kWrite,         // the file error as it is
  kTransfer,      // the body broke off or was stopped (the transport error as it is), or a
                  // resumed reply did not continue where the kept bytes end
  kLength,        // "incomplete download: expected <n> bytes, got <m> bytes"
  kTooLarge,      // "file larger than <n> bytes": the body passed maxLength; no file touched
  kRejected,      // the complete body failed the caller's check, as it is; no file touched
  kSync,          // the error of flushing the file to disk, as it is
  kClose,         // the error of closing the file, as it is
  kRename,        // the error of renaming it into place, as it is
  kChecksum,      // "invalid checksum from <quoted URL>"; the file is in place all the same,
                  // unless rejectMismatch kept the target as it was
};

struct DownloadOptions {
  // The digest computed while the body streams; unset: none.
  std::optional<base::HashAlgorithm> digest;
  // Compared with the digest, byte for byte (upper case never matches); empty: not checked.
  std::string expectedDigest;
  // A mismatch fails before the rename, so the target keeps what it had. Off for the
  // installer, whose next check must see the mismatched file.
  bool rejectMismatch = false;
  // User-Agent and other headers, time-outs, a connection of its own.
  base::RequestOptions request;
  // The body must be exactly this long; -1: any length.
  int64_t expectedLength = -1;
  // The body must be as long as the server declares, when it declares a length.
  bool requireDeclaredLength = false;
  // A body longer than this (declared or received) fails at once; -1: no bound.
  int64_t maxLength = -1;
  // Looks at the complete temporary file before it is renamed into place; an error keeps
  // the target as it was.
  std::function<base::Status(const std::filesystem::path& file)> check;
  // The statuses whose body becomes the file; unset: 200..299. A refused status fails
  // with an HTTPStatusError and touches no file.
  std::function<bool(int status)> acceptStatus;
  // Permission bits of the file: createMode on creation (the umask applies); then exactly
  // fileMode when it is not 0, else an existing file's bits when keepExistingMode is set.
  uint32_t createMode = 0666;
  uint32_t fileMode = 0;
  bool keepExistingMode = true;
  // The temporary file's suffix (base::AtomicFile): a download that was killed leaves only
  // that file, which the next download of the target reuses. Empty: a fresh unique name.
  std::string tempSuffix = kPartialSuffix;
  // The content reaches the disk before the rename.
  bool sync = false;
  // Asked, once the reply says how long its body is and before a byte of it is written,
  // whether the disk has room for the bytes still to come; its error ends the download as a
  // failed write (kWrite) and a kept partial file stays as the resume rules keep it.
  std::function<base::Status(int64_t bytes)> checkRoom;
  // Body bytes received so far and the length expected (-1 when unknown), after each piece.
  std::function<void(int64_t received, int64_t total)> onProgress;
  // When set, ends the transfer at its next piece of body, and a wait before a retry.
  const std::atomic<bool>* stop = nullptr;
  // Transient failures (connection refused or reset, a stall, a body cut short, 5xx, 408,
  // 429) are tried again up to this many more times, after the back-off of retryTiming()
  // or the server's Retry-After, whichever is longer. Once a transfer went silent (a stall),
  // the attempts that follow share half a stall limit: later ones get a stall limit no
  // longer than what is left, and none starts after it.
  // An attempt whose 206 went on from the kept bytes and took the file at least 1 MiB past
  // the most this call ever held uses up no retry and goes on at once, even once the retries
  // are spent; any other failed attempt uses one. In all a file gets at most
  // retries + 1 + ceil(size / 1 MiB) attempts (the size expected, else the one the server
  // declared; without one, retries + 1), its one start from byte 0 not counted.
  int retries = 0;
  // Called on the downloading thread just before the wait of each retry, with the number of
  // retries used so far (1..of) and the failure that led to it. An attempt that went on from
  // where the one before it carried the file is no retry and is not told.
  std::function<void(int retry, int of, const base::Error& reason)> onRetry;
  // A transfer that breaks keeps its temporary file (tempSuffix must be set) and a side file
  // beside it (kResumeSuffix) with the bytes so far and the reply's validator; the next
  // attempt, in this call or a later one, asks only for the rest (Range + If-Range). The
  // rest must say it runs from there to the end of a file of the expected length, with the
  // same validator, else it starts over once. A 408, 429 or 503 to the Range keeps the bytes
  // for the next attempt; any other refusal of it (or a 416) starts over from byte 0 at once.
  // Without a digest nothing is resumed without a validator. The digest still covers the
  // whole file; a mismatch after a resume starts over once.
  bool resume = false;
};

struct RetryTiming {
  // Before the first retry; doubled before each next one, plus up to half of it at random.
  std::chrono::milliseconds backoff{1000};
  // The longest wait a Retry-After gets.
  std::chrono::milliseconds maxRetryAfter{30000};
};
RetryTiming retryTiming();
// Tests shrink the waits to milliseconds.
void setRetryTiming(RetryTiming timing);

struct DownloadResult {
  base::Status status;
  DownloadStep failedStep = DownloadStep::kNone;
  int httpStatus = 0;       // of the final response; 0 when none arrived
  std::string contentType;  // the final response's Content-Type; empty when none
  // The whole file's length as the accepted response declares it (a resumed reply's
  // Content-Length plus the kept bytes); -1: not declared.
  int64_t declaredLength = -1;
  // Bytes of the file so far, those kept from an earlier transfer included.
  int64_t received = 0;
  std::string digest;       // lower-case hex of the whole file; empty without a digest
  int attempts = 0;         // requests made
  int64_t resumedFrom = 0;  // bytes of the last attempt kept from an earlier transfer

  bool ok() const { return status.ok(); }
};

// Fetches `url` into `path` (parent folders created) as the options say.
DownloadResult DownloadFile(const std::string& url, const std::filesystem::path& path,
                            const DownloadOptions& options);

// The installer's form: the shared client with its stall limit and no overall time-out, SHA-1
// checked when entry.Sha1 is set, a file with a wrong checksum still renamed into place (so the
// next check sees the mismatch), any 2xx accepted. `stop`, when given and set, ends the transfer at
// its next piece of body.
base::Status DownloadFile(const DownloadEntry& entry, const std::atomic<bool>* stop = nullptr);
// The same with further options (a size bound, a check of the content) over `options`.
base::Status DownloadFile(const DownloadEntry& entry, DownloadOptions options,
                          const std::atomic<bool>* stop = nullptr);
// The same, with the whole result.
DownloadResult DownloadEntryFile(const DownloadEntry& entry, DownloadOptions options,
                                 const std::atomic<bool>* stop = nullptr);

}  // namespace velmor::network
