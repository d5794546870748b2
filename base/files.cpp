#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "base/atomic_file.h"

namespace velmor::base {

Result<std::string> readFile(const fs::path& path) {
  return readFileHead(path, std::numeric_limits<size_t>::max());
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
  // Without O_NONBLOCK opening a FIFO waits for a writer; the type is checked right after.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return {CopyStep::kOpenSource, fileError("open", source, errno)};
  struct stat srcStat {};
  if (::fstat(in.get(), &srcStat) != 0) {
    return {CopyStep::kOpenSource, fileError("open", source, errno)};
  }
  if (!S_ISREG(srcStat.st_mode)) {
    if (S_ISDIR(srcStat.st_mode)) return {CopyStep::kOpenSource, fileError("open", source, EISDIR)};
    return {CopyStep::kOpenSource,
            Error(fmt::format("open {}: not a regular file", source.string()))};
  }
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
  struct stat dstStat {};
  if (::stat(destination.c_str(), &dstStat) == 0 && srcStat.st_dev == dstStat.st_dev &&
      srcStat.st_ino == dstStat.st_ino) {
    return {CopyStep::kSameFile, std::nullopt};
  }
  AtomicFile out(destination);
  if (Status st = out.open(); !st) return {CopyStep::kCreateDestination, st.error()};
  CopyOutcome outcome;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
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
  in.reset();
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
  auto file = InputFile::open(path);
  char byte;
  return file && file->read(&byte, 1).ok();
}

Status checkOpenable(const fs::path& path) {
  auto file = InputFile::open(path);
  if (!file) return file.error();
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

Result<size_t> InputFile::read(void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd_.get(), bytes + done, size - done);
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
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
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

Status OutputFile::write(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path_, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status OutputFile::setMode(uint32_t mode) {
  if (::fchmod(fd_.get(), static_cast<mode_t>(mode)) != 0) return fileError("chmod", path_, errno);
  return {};
}

Status OutputFile::syncToDisk() {
  if (::fsync(fd_.get()) != 0) return fileError("sync", path_, errno);
  return {};
}

Status OutputFile::close() {
  if (::close(fd_.release()) != 0) return fileError("close", path_, errno);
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

Result<fs::path> resolveOnDisk(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return Error(fmt::format("resolve {}: {}", path.string(), ec.message()));
  // Elements still to walk, the next one at the back.
  std::vector<std::string> todo;
  auto pushFront = [&todo](const fs::path& p) {
    std::vector<std::string> parts;
    for (const auto& part : p.relative_path()) parts.push_back(part.string());
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  pushFront(absolute);
  fs::path current = "/";
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.back());
    todo.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      current = current.parent_path();
      continue;
    }
    fs::path next = current / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      // Not there (yet): a write would create it as named.
      if (errno != ENOENT && errno != ENOTDIR) return fileError("resolve", next, errno);
      current = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      current = std::move(next);
      continue;
    }
    if (++links > 40) return fileError("resolve", path, ELOOP);
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(next.c_str(), buf.data(), buf.size());
    if (n < 0) return fileError("resolve", next, errno);
    const fs::path target(std::string(buf.data(), static_cast<size_t>(n)));
    if (target.is_absolute()) current = "/";
    pushFront(target);
  }
  return current;
}

bool isInsideOnDisk(const fs::path& folder, const fs::path& path, bool orSame) {
  Result<fs::path> base = resolveOnDisk(folder);
  Result<fs::path> target = resolveOnDisk(path);
  if (!base || !target) return false;
  return (orSame && *base == *target) || isInside(*base, *target);
}

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

Status removeBelow(const fs::path& folder, const fs::path& relative) {
  const fs::path full = folder / relative;
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    std::string name = part.string();
    if (name.empty()) continue;  // a trailing separator
    if (relative.is_absolute() || name == "." || name == ".." || name == "/") {
      return fileError("remove", full, EINVAL);
    }
    parts.push_back(std::move(name));
  }
  if (parts.empty()) return fileError("remove", full, EINVAL);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fileError("remove", full, errno);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    // A link here fails (ELOOP) instead of leading somewhere else.
    int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    ::close(dir);
    if (next < 0) return fileError("remove", full, err);
    dir = next;
  }
  const char* last = parts.back().c_str();
  int result = ::unlinkat(dir, last, 0);
  int err = errno;
  if (result != 0 && (err == EISDIR || err == EPERM)) {
    if (::unlinkat(dir, last, AT_REMOVEDIR) == 0) {
      result = 0;
    } else if (errno != ENOTDIR) {
      err = errno;
    }
  }
  ::close(dir);
  if (result != 0) return fileError("remove", full, err);
  return {};
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace velmor::base
