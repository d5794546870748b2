#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/atomic_file.h"

namespace velmor::base {

Result<std::string> readFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  std::string data;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fileError("read", path, err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

Status writeFile(const fs::path& path, std::string_view data, fs::perms mode) {
  AtomicFile file(path);
  const auto bits = static_cast<uint32_t>(mode);
  if (Status st = file.open({.createMode = bits}); !st) return st;
  if (Status st = file.write(data); !st) return st;
  if (Status st = file.setMode(bits); !st) return st;
  return file.commit();
}

CopyOutcome copyFile(const fs::path& source, const fs::path& destination) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return {CopyStep::kOpenSource, fileError("open", source, errno)};
  struct stat srcStat {};
  struct stat dstStat {};
  if (::fstat(in, &srcStat) == 0 && ::stat(destination.c_str(), &dstStat) == 0 &&
      srcStat.st_dev == dstStat.st_dev && srcStat.st_ino == dstStat.st_ino) {
    ::close(in);
    return {CopyStep::kSameFile, std::nullopt};
  }
  AtomicFile out(destination);
  if (Status st = out.open(); !st) {
    ::close(in);
    return {CopyStep::kCreateDestination, st.error()};
  }
  CopyOutcome outcome;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome = {CopyStep::kCopy, fileError("read", source, errno)};
      break;
    }
    if (n == 0) break;
    if (Status st = out.write(std::string_view(buf, static_cast<size_t>(n))); !st) {
      outcome = {CopyStep::kCopy, st.error()};
      break;
    }
  }
  ::close(in);
  if (outcome.step != CopyStep::kDone) return outcome;
  if (Status st = out.close(); !st) return {CopyStep::kCopy, st.error()};
  // Renaming fails where the destination could not be created (a folder of that name).
  if (Status st = out.commit(); !st) return {CopyStep::kCreateDestination, st.error()};
  return outcome;
}

Status makeDirs(const fs::path& path) {
  if (path.empty()) return Error("mkdir: empty path");
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  // Create one level at a time so each new folder gets 0755 (subject to the umask, like
  // any folder the launcher makes).
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return fileError("mkdir", partial, errno);
    }
  }
  if (!fs::is_directory(path, ec)) return fileError("mkdir", path, ENOTDIR);
  return {};
}

Status makePrivateDir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fileError("mkdir", path, errno);
  if (::chmod(path.c_str(), 0700) != 0) return fileError("chmod", path, errno);
  return {};
}

Status renamePath(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fileError("rename", from, errno);
  return {};
}

bool isReadableFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  ssize_t n = ::read(fd, &byte, 1);
  ::close(fd);
  return n >= 0;
}

Status checkOpenable(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  ::close(fd);
  return {};
}

bool pathExists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

Result<FileFacts> factsOf(const fs::path& path, bool followLinks) {
  struct stat st {};
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return fileError(followLinks ? "stat" : "lstat", path, errno);
  }
  return FileFacts{.regular = S_ISREG(st.st_mode), .size = static_cast<int64_t>(st.st_size)};
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Result<FileFacts> fileFacts(const fs::path& path) {
  return factsOf(path, true);
}

Result<FileFacts> linkFacts(const fs::path& path) {
  return factsOf(path, false);
}

bool isWritable(const fs::path& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

Status removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fileError("remove", path, errno);
  return {};
}

Result<std::string> readFileHead(const fs::path& path, size_t limit) {
  auto file = InputFile::open(path);
  if (!file) return file.error();
  std::string data;
  char buf[64 * 1024];
  while (data.size() < limit) {
    auto n = file->read(buf, std::min(sizeof buf, limit - data.size()));
    if (!n) return n.error();
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

Result<InputFile> InputFile::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  return InputFile(path, fd);
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    closeFd(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InputFile::~InputFile() {
  closeFd(fd_);
}

Result<size_t> InputFile::read(void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd_, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path_, errno);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

Status InputFile::seek(int64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fileError("seek", path_, errno);
  }
  return {};
}

Result<OutputFile> OutputFile::create(const fs::path& path, uint32_t mode, Existing existing) {
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                    (existing == Existing::kRefuse ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return fileError("open", path, errno);
  return OutputFile(path, fd);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    closeFd(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  closeFd(fd_);
}

Status OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status OutputFile::setMode(uint32_t mode) {
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return fileError("chmod", path_, errno);
  return {};
}

Status OutputFile::syncToDisk() {
  if (::fsync(fd_) != 0) return fileError("sync", path_, errno);
  return {};
}

Status OutputFile::close() {
  if (::close(std::exchange(fd_, -1)) != 0) return fileError("close", path_, errno);
  return {};
}

bool isInside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  fs::path base = fs::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  fs::path target = fs::absolute(path, ec).lexically_normal();
  if (ec) return false;
  fs::path rel = target.lexically_relative(base);
  if (rel.empty() || rel == ".") return false;
  auto first = *rel.begin();
  return first != ".." && !rel.is_absolute();
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace velmor::base
