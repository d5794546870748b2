#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"

namespace velmor::base {

std::string errnoText(int err) {
  return std::strerror(err);
}

Error fileError(std::string_view op, const fs::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(), errnoText(err)),
               err == ENOENT ? kErrNotFound : kGenericError, err);
}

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
