#include "internal/network/download_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include "base/atomic_file.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/text.h"

namespace velmor::network {
namespace {

// Bodies are gathered into this much before each write, so a file costs few system calls.
constexpr size_t kWriteBuffer = 1024 * 1024;
// An error page is read to its end (keeping the connection usable) up to this size.
constexpr size_t kMaxDiscardedBody = 1024 * 1024;

char* threadBuffer() {
  static thread_local std::unique_ptr<char[]> buffer(new char[kWriteBuffer]);
  return buffer.get();
}

struct Failure {
  DownloadStep step;
  base::Error error;
};

// Opens the temporary file of one transfer and gives it its permission bits.
std::optional<Failure> openFile(base::AtomicFile& file, const DownloadOptions& options) {
  const std::filesystem::path& path = file.target();
  const std::string quoted = base::quote(path.string());
  if (path.has_parent_path()) {
    if (base::Status st = base::makeDirs(path.parent_path()); !st) {
      return Failure{DownloadStep::kCreateFolder,
                     base::wrap("create directory for file " + quoted, st.error())};
    }
  }
  // An existing file keeps its permissions, as if it had been truncated in place.
  const uint32_t existing = options.keepExistingMode ? base::regularFileMode(path) : 0;
  base::AtomicFile::Options fileOptions{.createMode = options.createMode,
                                        .tempSuffix = options.tempSuffix};
  if (base::Status st = file.open(fileOptions); !st) {
    return Failure{DownloadStep::kCreateFile, base::wrap("create file " + quoted, st.error())};
  }
  const uint32_t mode = options.fileMode != 0 ? options.fileMode : existing;
  if (mode != 0) {
    if (base::Status st = file.setMode(mode); !st) {
      return Failure{DownloadStep::kPermissions,
                     base::wrap("set permissions for file " + quoted, st.error())};
    }
  }
  return std::nullopt;
}

}  // namespace

DownloadResult DownloadFile(const std::string& url, const std::filesystem::path& path,
                            const DownloadOptions& options) {
  DownloadResult result;
  auto fail = [&](DownloadStep step, base::Error error) {
    result.failedStep = step;
    result.status = std::move(error);
    return std::move(result);
  };

  base::AtomicFile file(path);
  std::optional<base::Hasher> hasher;
  if (options.digest == Digest::kSha1) hasher.emplace(base::HashAlgorithm::kSha1);
  if (options.digest == Digest::kSha256) hasher.emplace(base::HashAlgorithm::kSha256);
  char* buffer = threadBuffer();
  size_t buffered = 0;
  std::optional<Failure> local;  // a file error met inside the transfer
  bool gotHead = false;
  bool refused = false;
  bool tooLarge = false;
  size_t discarded = 0;
  auto exceeds = [&](int64_t length) {
    return options.maxLength >= 0 && length > options.maxLength;
  };

  auto flush = [&]() -> bool {
    if (buffered == 0) return true;
    if (hasher) hasher->update(buffer, buffered);
    base::Status st = file.write(std::string_view(buffer, buffered));
    buffered = 0;
    if (!st) {
      local = Failure{DownloadStep::kWrite, st.error()};
      return false;
    }
    return true;
  };

  base::StreamHandler handler;
  handler.onResponse = [&](const base::HttpResponse& head) {
    gotHead = true;
    result.httpStatus = head.status;
    refused = options.acceptStatus ? !options.acceptStatus(head.status) : !head.isSuccess();
    if (refused) return true;  // read the (small) error page to its end; no file is touched
    result.declaredLength = head.contentLength;
    if (exceeds(head.contentLength)) {
      tooLarge = true;
      return false;
    }
    local = openFile(file, options);
    return !local;
  };
  handler.onData = [&](std::string_view chunk) {
    if (options.stop != nullptr && options.stop->load(std::memory_order_relaxed)) return false;
    if (refused) {
      discarded += chunk.size();
      return discarded <= kMaxDiscardedBody;
    }
    result.received += static_cast<int64_t>(chunk.size());
    if (exceeds(result.received)) {
      tooLarge = true;
      return false;
    }
    while (!chunk.empty()) {
      size_t n = std::min(chunk.size(), kWriteBuffer - buffered);
      std::memcpy(buffer + buffered, chunk.data(), n);
      buffered += n;
      chunk.remove_prefix(n);
      if (buffered == kWriteBuffer && !flush()) return false;
    }
    if (options.onProgress) {
      options.onProgress(result.received, options.expectedLength >= 0 ? options.expectedLength
                                                                      : result.declaredLength);
    }
    return true;
  };

  base::RequestOptions request = options.request;
  if (request.stop == nullptr) request.stop = options.stop;  // also ends a transfer that stalls
  base::Result<base::HttpResponse> response =
      base::defaultHttpClient().getStream(url, handler, request);
  if (local) return fail(local->step, std::move(local->error));
  if (tooLarge) {
    return fail(DownloadStep::kTooLarge,
                base::Error(fmt::format("file larger than {} bytes", options.maxLength),
                            base::kErrTooLarge));
  }
  if (refused) {
    // The final URL is only known once the transfer completed.
    std::string finalUrl =
        response.ok() && !response->effectiveUrl.empty() ? response->effectiveUrl : url;
    return fail(DownloadStep::kStatus, HTTPStatusError{finalUrl, "GET", result.httpStatus}.error());
  }
  // A body cut short is reported by its length when a length was promised.
  int64_t expected = options.expectedLength;
  if (expected < 0 && options.requireDeclaredLength && result.declaredLength > 0) {
    expected = result.declaredLength;
  }
  // A transfer that went silent or was stopped says so; a body that ended early is told by
  // its length.
  const bool interrupted = !response && (response.error().is(base::kErrTimeout) ||
                                         response.error().is(base::kErrAborted));
  if (gotHead && expected >= 0 && result.received != expected && !interrupted) {
    return fail(DownloadStep::kLength,
                base::Error(fmt::format("incomplete download: expected {} bytes, got {} bytes",
                                        expected, result.received)));
  }
  if (!response) {
    return fail(gotHead ? DownloadStep::kTransfer : DownloadStep::kRequest, response.error());
  }
  if (!file.isOpen()) {
    if (auto failure = openFile(file, options)) {
      return fail(failure->step, std::move(failure->error));
    }
  }
  if (!flush()) return fail(local->step, std::move(local->error));
  if (hasher) result.digest = hasher->hexDigest();
  if (options.sync) {
    if (base::Status st = file.syncToDisk(); !st) return fail(DownloadStep::kSync, st.error());
  }
  const bool mismatch = !options.expectedDigest.empty() && result.digest != options.expectedDigest;
  auto checksumError = [&] { return base::Error("invalid checksum from " + base::quote(url)); };
  if (mismatch && options.rejectMismatch) return fail(DownloadStep::kChecksum, checksumError());
  if (options.check) {
    if (base::Status st = options.check(file.tempPath()); !st) {
      return fail(DownloadStep::kRejected, st.error());
    }
  }
  if (base::Status st = file.commit(); !st) {
    return fail(file.committed() ? DownloadStep::kClose : DownloadStep::kRename, st.error());
  }
  if (mismatch) return fail(DownloadStep::kChecksum, checksumError());
  return result;
}

base::Status DownloadFile(const DownloadEntry& entry, const std::atomic<bool>* stop) {
  return DownloadFile(entry, DownloadOptions{}, stop);
}

base::Status DownloadFile(const DownloadEntry& entry, DownloadOptions options,
                          const std::atomic<bool>* stop) {
  options.digest = entry.Sha1.empty() ? Digest::kNone : Digest::kSha1;
  options.expectedDigest = entry.Sha1;
  options.fileMode = entry.FileMode;
  options.stop = stop;
  return DownloadFile(entry.URL, entry.Path, options).status;
}

}  // namespace velmor::network
