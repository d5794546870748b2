#include "base/atomic_file.h"

#include <fcntl.h>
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

}  // namespace

Error AtomicFile::error(std::string_view op, int err) const {
  return fileError(op, fixedTempName_ ? temp_ : target_, err);
}

Status AtomicFile::open(const Options& options) {
  discard();
  fixedTempName_ = !options.tempSuffix.empty();
  written_ = 0;
  temp_ = target_;
  temp_ += fixedTempName_ ? options.tempSuffix : randomSuffix();
  // A fixed name may be the leftover of an interrupted run; a random one must be new.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fixedTempName_ ? O_TRUNC : O_EXCL);
  fd_ = ::open(temp_.c_str(), flags, static_cast<mode_t>(options.createMode));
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
  if (fd_ >= 0) {
    if (Status st = close(); !st) return st;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return error("rename", errno);
  temp_.clear();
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

uint32_t regularFileMode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_mode & 07777;
}

}  // namespace velmor::base
