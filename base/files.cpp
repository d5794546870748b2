#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace velmor::base {

std::string errnoText(int err) { return std::strerror(err); }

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

namespace {

Status writeAll(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

}  // namespace

Status writeFile(const fs::path& path, std::string_view data, fs::perms mode) {
  fs::path tmp = path;
  tmp += ".tmp-" + randomSuffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return fileError("open", path, errno);
  Status st = writeAll(fd, data, path);
  if (st.ok() && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) st = fileError("chmod", path, errno);
  if (::close(fd) != 0 && st.ok()) st = fileError("close", path, errno);
  if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) st = fileError("rename", path, errno);
  if (!st.ok()) ::unlink(tmp.c_str());
  return st;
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
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace velmor::base
