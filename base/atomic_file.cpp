#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/file_error.h"

namespace velmor::base {
namespace {

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".tmp-{:016x}", rng());
}

// Opens and locks `path` (created when missing), never through a link, and empties it unless
// `keep` is set (`kept` then gets its size). -1 with errno set on an error; -2 when another
// writer holds it or the name cannot be used.
int openLocked(const std::filesystem::path& path, mode_t mode, bool keep, int64_t* kept) {
  for (int removed = 0;;) {
    // Non-blocking, so a FIFO planted under the name cannot hang the open.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
    struct stat held {};
    if (fd >= 0 && (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode))) {
      ::close(fd);
      fd = -1;
      errno = ELOOP;
    }
    if (fd < 0) {
      // A link or something else that is no regular file: removed, never used.
      if ((errno == ELOOP || errno == ENXIO || errno == EISDIR) && removed++ < 2) {
        if (::unlink(path.c_str()) != 0) return -2;
        continue;
      }
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return -2;
      errno = err;
      return -1;
    }
    // A writer that finished renamed the file away while holding the lock; the name must
    // still lead to the file locked here.
    struct stat named {};
    if (::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      const off_t end = keep ? ::lseek(fd, 0, SEEK_END) : 0;
      if (end < 0 || (!keep && ::ftruncate(fd, 0) != 0)) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
      }
      *kept = end;
      return fd;
    }
    ::close(fd);
  }
}

}  // namespace

Error AtomicFile::error(std::string_view op, int err) const {
  return fileError(op, fixedTempName_ ? temp_ : target_, err);
}

Status AtomicFile::open(const Options& options) {
  discard();
  fixedTempName_ = !options.tempSuffix.empty();
  committed_ = false;
  written_ = 0;
  kept_ = 0;
  const auto mode = static_cast<mode_t>(options.createMode);
  if (fixedTempName_) {
    temp_ = target_;
    temp_ += options.tempSuffix;
    fd_ = openLocked(temp_, mode, options.keepContent, &kept_);
    if (fd_ == -1) {
      Error e = error("open", errno);
      temp_.clear();
      return e;
    }
    if (fd_ >= 0) return {};
    fixedTempName_ = false;  // in use by another writer
  }
  temp_ = target_;
  temp_ += randomSuffix();
  fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd_ < 0) {
    Error e = error("open", errno);
    temp_.clear();
    return e;
  }
  return {};
}

Status AtomicFile::setMode(uint32_t mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return error("chmod", errno);
  return {};
}

Status AtomicFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return error("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
    written_ += n;
  }
  return {};
}

Status AtomicFile::writeAt(std::string_view data, int64_t offset) {
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return error("write", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return {};
}

Status AtomicFile::restart() {
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return error("truncate", errno);
  written_ = 0;
  kept_ = 0;
  return {};
}

Result<size_t> AtomicFile::readAt(void* data, size_t size, int64_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd_, static_cast<char*>(data) + done, size - done,
                        static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return error("read", errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Status AtomicFile::resize(int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return error("truncate", errno);
  return {};
}

Status AtomicFile::syncToDisk() {
  if (::fsync(fd_) != 0) return error("sync", errno);
  return {};
}

Status AtomicFile::close() {
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return error("close", errno);
  return {};
}

Status AtomicFile::commit() {
  // Renamed while still open (and so still locked), so no other writer can take the
  // fixed name's file between the last write and the rename.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return error("rename", errno);
  temp_.clear();
  committed_ = true;
  if (fd_ >= 0) return close();
  return {};
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

void AtomicFile::keep() {
  // A fresh unique name would only pile up: no later writer finds it.
  if (!fixedTempName_) return discard();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  temp_.clear();
}

uint32_t regularFileMode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_mode & 07777;
}

}  // namespace velmor::base
