/*
 * Streams one HTTP body into a temporary file and renames it over the target at the end. The
 * response head opens the PartFile, chunks gather in a per-thread buffer, and each flush hashes
 * and writes the same bytes. The stream callbacks can only answer true or false, so a file error
 * or a refused status is left in a local and turned into the returned error after getStream ends.
 */
#include "internal/network/network.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>

#include "base/digest.h"
#include "base/files.h"
#include "base/text.h"

namespace velmor::network {
namespace {

// Bodies are gathered into this much before each write, so a file costs few system calls.
constexpr size_t kWriteBuffer = 1024 * 1024;
// An error page is read to its end (keeping the connection usable) up to this size.
constexpr size_t kMaxDiscardedBody = 1024 * 1024;

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

// One buffer per thread, reused by each download on it, so two transfers must not overlap on the
// same thread.
char* threadBuffer() {
  static thread_local std::unique_ptr<char[]> buffer(new char[kWriteBuffer]);
  return buffer.get();
}

// The temporary file of one transfer: removed unless it was renamed into place.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path finalPath) : finalPath_(std::move(finalPath)) {}
  // Covers each early return: an open descriptor is closed, and the temporary file is deleted
  // unless commit() got past its rename.
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmpPath_.empty() && !committed_) ::unlink(tmpPath_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }

  base::Status open(uint32_t fileMode) {
    std::string quoted = base::quote(finalPath_.string());
    if (finalPath_.has_parent_path()) {
      if (base::Status st = base::makeDirs(finalPath_.parent_path()); !st) {
        return base::wrap("create directory for file " + quoted, st.error());
      }
    }
    // An existing file keeps its permissions, as if it had been truncated in place.
    struct stat existing {};
    bool hadFile = ::stat(finalPath_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    tmpPath_ = finalPath_;
    tmpPath_ += ".tmp-" + randomSuffix();
    // O_EXCL makes a name that already exists an error, so no other file is written over.
    fd_ = ::open(tmpPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      int err = errno;
      // With the path cleared, the destructor won't unlink a file this object did not create.
      tmpPath_.clear();
      return base::wrap("create file " + quoted, base::fileError("open", finalPath_, err));
    }
    // An explicit mode wins, then the existing file's bits. With fileMode 0 a target of 0600 stays
    // 0600, while a new file skips fchmod and keeps 0666 less the umask, 0644 under 022.
    mode_t mode = fileMode != 0 ? static_cast<mode_t>(fileMode)
                  : hadFile     ? (existing.st_mode & 07777)
                                : 0;
    if ((fileMode != 0 || hadFile) && ::fchmod(fd_, mode) != 0) {
      return base::wrap("set permissions for file " + quoted,
                        base::fileError("chmod", finalPath_, errno));
    }
    return {};
  }

  base::Status write(const char* data, size_t size) {
    while (size > 0) {
      // A write may take only part of the data, so the loop goes on from where it stopped.
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fileError("write", finalPath_, errno);
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  }

  // Closes the file and moves it to its final name.
  base::Status commit() {
    int fd = fd_;
    // Given up before close, so the destructor can't close the same number again after another
    // thread has been handed it.
    fd_ = -1;
    if (::close(fd) != 0) return base::fileError("close", finalPath_, errno);
    if (::rename(tmpPath_.c_str(), finalPath_.c_str()) != 0) {
      return base::fileError("rename", finalPath_, errno);
    }
    committed_ = true;
    return {};
  }

 private:
  std::filesystem::path finalPath_;
  std::filesystem::path tmpPath_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

std::string HTTPStatusError::message() const {
  return fmt::format("{} {} ({})", Method, URL, StatusCode);
}

base::Error HTTPStatusError::error() const {
  return base::Error(message(), kErrHttpStatus, StatusCode);
}

base::Status CheckResponse(const base::HttpResponse& response, std::string_view method) {
  if (response.isSuccess()) return {};
  return HTTPStatusError{response.effectiveUrl, std::string(method), response.status}.error();
}

base::Status DownloadFile(const DownloadEntry& entry, const std::atomic<bool>* stop) {
  PartFile part(entry.Path);
  base::Hasher hasher(base::HashAlgorithm::kSha1);
  char* buffer = threadBuffer();
  size_t buffered = 0;
  std::optional<base::Error> localError;  // a file error met inside the transfer
  int badStatus = 0;
  size_t discarded = 0;

  // The hasher is fed only here, so the digest lacks whatever is still buffered.
  auto flush = [&]() -> bool {
    if (buffered == 0) return true;
    hasher.update(buffer, buffered);
    base::Status st = part.write(buffer, buffered);
    buffered = 0;
    if (!st) {
      localError = st.error();
      return false;
    }
    return true;
  };

  base::StreamHandler handler;
  handler.onResponse = [&](const base::HttpResponse& head) {
    if (!head.isSuccess()) {
      badStatus = head.status;
      return true;  // read the (small) error page to its end; no file is touched
    }
    if (base::Status st = part.open(entry.FileMode); !st) {
      localError = st.error();
      return false;
    }
    return true;
  };
  handler.onData = [&](std::string_view chunk) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    if (badStatus != 0) {
      discarded += chunk.size();
      return discarded <= kMaxDiscardedBody;
    }
    while (!chunk.empty()) {
      // Takes no more than the buffer has room for: with 1,048,000 bytes held, a 1,000-byte chunk
      // gives 576, the full buffer is flushed, and the other 424 start the next round.
      size_t n = std::min(chunk.size(), kWriteBuffer - buffered);
      std::memcpy(buffer + buffered, chunk.data(), n);
      buffered += n;
      chunk.remove_prefix(n);
      if (buffered == kWriteBuffer && !flush()) return false;
    }
    return true;
  };

  base::Result<base::HttpResponse> response =
      base::defaultHttpClient().getStream(entry.URL, handler);
  // Looked at first, so a disk error is reported rather than the outcome of the transfer it cut
  // short.
  if (localError) return *localError;
  if (badStatus != 0) {
    // The final URL is only known once the transfer completed.
    std::string url =
        response.ok() && !response->effectiveUrl.empty() ? response->effectiveUrl : entry.URL;
    return HTTPStatusError{url, "GET", badStatus}.error();
  }
  if (!response) return response.error();
  if (base::Status st = CheckResponse(*response); !st) return st;
  // Opens the file if onResponse has not, since commit() needs a descriptor to close.
  if (!part.isOpen()) {
    if (base::Status st = part.open(entry.FileMode); !st) return st;
  }
  // Writes the last piece, shorter than a full buffer; it must come before hexDigest() and
  // commit().
  if (!flush()) return *localError;
  std::string digest = hasher.hexDigest();
  if (base::Status st = part.commit(); !st) return st;
  if (!entry.Sha1.empty() && digest != entry.Sha1) {
    return base::Error("invalid checksum from " + base::quote(entry.URL));
  }
  return {};
}

}  // namespace velmor::network
