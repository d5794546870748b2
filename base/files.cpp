/*
 * Wraps the system's file calls so that a failure comes back as an Error with the operation, the
 * path and the reason. Whole-file reads go through InputFile, while writeFile and copyFile fill an
 * AtomicFile whose commit() comes last, so an early return leaves the destination as it was.
 * isInside and cleanPath work on path text alone; isInsideOnDisk first lets resolveOnDisk follow
 * the links. Removal steps from one open folder descriptor to the next instead of looking up whole
 * paths again. Since errno is shared by all these calls, it is saved before a close or another
 * call can overwrite it.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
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

std::optional<int64_t> freeSpace(const fs::path& path) {
  fs::path at = path.empty() ? fs::path(".") : path;
  struct statvfs st {};
  // Climbs to the nearest existing folder: with only /data present, /data/a/b is tried, then
  // /data/a, then /data. A relative x/y goes to x and then to ".", because the parent of a single
  // name is empty.
  while (::statvfs(at.c_str(), &st) != 0) {
    if ((errno != ENOENT && errno != ENOTDIR) || !at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
    if (at.empty()) at = ".";
  }
  // No figure is not the same as no space: returning 0 here would look like a full disk.
  if (st.f_blocks == 0 || st.f_frsize == 0) return std::nullopt;
  // The product of two 64-bit counts may not fit in 64 bits, so it is formed in 128 and capped at
  // the largest int64_t.
  const auto bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
  return static_cast<int64_t>(
      std::min<unsigned __int128>(bytes, std::numeric_limits<int64_t>::max()));
}

Status writeFile(const fs::path& path, std::string_view data, fs::perms mode) {
  AtomicFile file(path);
  const auto bits = static_cast<uint32_t>(mode);
  if (Status st = file.open({.createMode = bits}); !st) return st;
  if (Status st = file.write(data); !st) return st;
  // The umask can take bits away from a mode given at creation, so the exact bits are set here,
  // before the file gets its final name.
  if (Status st = file.setMode(bits); !st) return st;
  return file.commit();
}

CopyOutcome copyFile(const fs::path& source, const fs::path& destination,
                     const CopyOptions& options) {
  auto in = InputFile::openRegular(source);
  if (!in) return {CopyStep::kOpenSource, in.error()};
  // Has to come before the destination is replaced; otherwise a file reached by a second name
  // would be swapped for a copy of itself.
  if (in->isSameFile(destination)) return {CopyStep::kSameFile, std::nullopt};
  AtomicFile out(destination);
  if (Status st = out.open(); !st) return {CopyStep::kCreateDestination, st.error()};
  char buf[64 * 1024];
  for (;;) {
    auto n = in->read(buf, sizeof buf);
    if (!n) return {CopyStep::kCopy, n.error()};
    if (*n == 0) break;
    if (Status st = out.write(std::string_view(buf, *n)); !st) return {CopyStep::kCopy, st.error()};
  }
  if (options.mode != 0) {
    if (Status st = out.setMode(options.mode); !st) return {CopyStep::kCopy, st.error()};
  }
  // Syncing before the rename matters: after a crash the new name could otherwise lead to content
  // that never reached the disk.
  if (options.sync) {
    if (Status st = out.syncToDisk(); !st) return {CopyStep::kCopy, st.error()};
  }
  // Some file systems report a failed write only at close, so this is checked while the old
  // destination still stands.
  if (Status st = out.close(); !st) return {CopyStep::kCopy, st.error()};
  // Renaming fails where the destination could not be created (a folder of that name).
  if (Status st = out.commit(); !st) return {CopyStep::kCreateDestination, st.error()};
  return {};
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
    // EEXIST is fine for a level that was there before or that another process has just made.
    // Whether it is a folder shows at the next level, or in the check after the loop for the last
    // one.
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      return fileError("mkdir", partial, errno);
    }
  }
  if (!fs::is_directory(path, ec)) return fileError("mkdir", path, ENOTDIR);
  return {};
}

Status makePrivateDir(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fileError("mkdir", path, errno);
  // mkdir leaves the rights of an existing folder alone, so they are set in either case.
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
  // Opening a folder for reading succeeds and only the read fails, so one byte is asked for. At
  // the end of an empty file the read gives 0, which is still ok.
  return file && file->read(&byte, 1).ok();
}

// Nothing is read, so a folder passes here although isReadableFile turns it down.
Status checkOpenable(const fs::path& path) {
  auto file = InputFile::open(path);
  if (!file) return file.error();
  return {};
}

bool pathExists(const fs::path& path) {
  struct stat st {};
  // Any failure counts as absent, including a dangling link or a parent folder that may not be
  // searched.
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
  // access() judges by the real user id, not the effective one.
  return ::access(path.c_str(), W_OK) == 0;
}

Status removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0) return fileError("remove", path, errno);
  return {};
}

Result<std::string> readFileHead(const fs::path& path, size_t limit) {
  auto file = InputFile::open(path);
  if (!file) return file.error();
  return file->readUpTo(limit);
}

Result<std::string> readFileTail(const fs::path& path, size_t limit) {
  auto file = InputFile::openRegular(path);
  if (!file) return file.error();
  auto facts = fileFacts(path);
  if (!facts) return facts.error();
  // With 1000 bytes and a limit of 300 reading starts at 700; with 200 bytes the difference is
  // negative, so it starts at 0 and no seek is needed.
  const int64_t start = std::max<int64_t>(0, facts->size - static_cast<int64_t>(limit));
  if (start > 0) {
    if (Status st = file->seek(start); !st) return st.error();
  }
  return file->readUpTo(limit);
}

Result<InputFile> InputFile::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fileError("open", path, errno);
  return InputFile(path, fd);
}

Result<InputFile> InputFile::openRegular(const fs::path& path) {
  // Without O_NONBLOCK opening a FIFO waits for a writer; O_NOCTTY keeps a terminal from
  // becoming ours. The type is asked of the descriptor, so a swap after a look at the path
  // cannot slip anything else in.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return fileError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fileError("open", path, errno);
  // A read-only open accepts a folder, so it is refused here with the reason a read would have
  // given.
  if (S_ISDIR(st.st_mode)) return fileError("open", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error(fmt::format("open {}: not a regular file", path.string()));
  // Reads of a regular file never wait anyway; blocking mode is what read() expects.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fileError("open", path, errno);
  }
  // Until this point the UniqueFd closes the file on every early return; release() hands the
  // descriptor to the InputFile.
  return InputFile(path, fd.release());
}

Result<size_t> InputFile::read(void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    // One read() may give less than asked for, so the loop goes on until the buffer is full or the
    // file ends. Callers can therefore take 0 as the end, provided they asked for at least one
    // byte.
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

Result<std::string> InputFile::readUpTo(size_t limit) {
  std::string data;
  char buf[64 * 1024];
  while (data.size() < limit) {
    // Memory grows with what arrives, not with the limit, which is why readFile can pass the
    // largest size_t. A limit of 100000 on a longer file is read as 65536 and then 34464 bytes.
    auto n = read(buf, std::min(sizeof buf, limit - data.size()));
    if (!n) return n.error();
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

bool InputFile::isSameFile(const fs::path& other) const {
  struct stat mine {};
  struct stat theirs {};
  // Inode numbers are unique only within one file system, so the device must match too. If either
  // file cannot be examined the answer is false.
  return ::fstat(fd_.get(), &mine) == 0 && ::stat(other.c_str(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

Status InputFile::seek(int64_t offset) {
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    return fileError("seek", path_, errno);
  }
  return {};
}

Result<OutputFile> OutputFile::create(const fs::path& path, uint32_t mode, Existing existing) {
  // O_NOFOLLOW makes the open fail when the last element is a link. The mode counts only for a
  // file created here; one that is emptied keeps its old bits until setMode.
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
    // A write may take only part of the data; the rest goes out in the next round.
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
  // Released first, so that the destructor does not close the same number again after another
  // thread may have been given it. The object cannot be written to afterwards, even when close
  // fails.
  if (::close(fd_.release()) != 0) return fileError("close", path_, errno);
  return {};
}

bool isInside(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  fs::path base = fs::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  fs::path target = fs::absolute(path, ec).lexically_normal();
  if (ec) return false;
  // Comparing by elements keeps /a/bc out of /a/b: the relative path is ../bc, though the text
  // begins the same. A name such as ..data still counts as inside, since only a whole first
  // element ".." leads out.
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
  // Puts the elements of p ahead of those still waiting, reversed because the next one is taken
  // from the back. The root is dropped, so the caller resets `current` for an absolute path.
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
      // `current` holds no unresolved link, so its textual parent is the real one; the parent of /
      // is / itself.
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
    // Bounds the walk, so links that point at each other end in ELOOP instead of running forever.
    if (++links > 40) return fileError("resolve", path, ELOOP);
    // For a link st_size is the length of its target, but some file systems, such as /proc, report
    // 0.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(next.c_str(), buf.data(), buf.size());
    if (n < 0) return fileError("resolve", next, errno);
    const fs::path target(std::string(buf.data(), static_cast<size_t>(n)));
    // A relative target starts from the folder that holds the link, which `current` still names.
    // With /a/link pointing to ../x/y, the path /a/link/z goes from /a to /, then /x, /x/y and
    // /x/y/z.
    if (target.is_absolute()) current = "/";
    pushFront(target);
  }
  return current;
}

bool isInsideOnDisk(const fs::path& folder, const fs::path& path, bool orSame) {
  Result<fs::path> base = resolveOnDisk(folder);
  Result<fs::path> target = resolveOnDisk(path);
  if (!base || !target) return false;
  // Both sides are free of links by now, so the textual test of isInside is enough.
  return (orSame && *base == *target) || isInside(*base, *target);
}

std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // The bound is inclusive, yet the loop ends: after the last part `pos` is one past the size.
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Only a real name can be cancelled. In a/../../b the first ".." removes a and the second is
      // kept, giving ../b; in /../b it is dropped, giving /b.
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
    // Every element is checked before anything is opened, so a refused path leaves the disk
    // untouched.
    if (relative.is_absolute() || name == "." || name == ".." || name == "/") {
      return fileError("remove", full, EINVAL);
    }
    parts.push_back(std::move(name));
  }
  if (parts.empty()) return fileError("remove", full, EINVAL);
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fileError("remove", full, errno);
  // Opens each folder relative to the one before and then closes that one, so only one stays open
  // and no name is looked up twice.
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
  // unlinkat without a flag does not remove folders, and systems differ in how they say so; the
  // second try removes an empty one.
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

namespace {

// Declared ahead because the two functions call each other, once for each level of folders. Each
// level keeps its folder open until everything in it has been handled.
Status removeEntryAt(int parent, const std::string& name, const fs::path& shown);

// Removes everything in the open folder `fd` (closed here); `shown` is its path for errors.
Status removeContents(int fd, const fs::path& shown) {
  // From here on closedir() closes fd as well; only when fdopendir fails is it still ours to
  // close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return fileError("remove", shown, err);
  }
  // Names first: removing while reading a folder may skip entries.
  std::vector<std::string> names;
  Status first;
  for (;;) {
    // readdir returns null both at the end and on an error, and leaves errno alone at the end, so
    // it must be 0 beforehand to tell them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) first = fileError("remove", shown, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const auto& name : names) {
    // Names are removed relative to the open folder, so closedir has to wait until this loop is
    // done.
    Status st = removeEntryAt(::dirfd(dir), name, shown / name);
    if (!st && first.ok()) first = std::move(st);
  }
  ::closedir(dir);
  return first;
}

Status removeEntryAt(int parent, const std::string& name, const fs::path& shown) {
  // Files and links go at once; a folder refuses (EISDIR, or EPERM on some systems).
  if (::unlinkat(parent, name.c_str(), 0) == 0) return {};
  if (errno != EISDIR && errno != EPERM) return fileError("remove", shown, errno);
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Swapped for a link or a file since: that goes as it is, without being entered.
    if ((err == ELOOP || err == ENOTDIR) && ::unlinkat(parent, name.c_str(), 0) == 0) return {};
    return fileError("remove", shown, err);
  }
  Status first = removeContents(fd, shown);
  // Tried even after a failure inside, but its own error is kept only when there was none before:
  // a "not empty" would hide the entry that caused it.
  if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && first.ok()) {
    first = fileError("remove", shown, errno);
  }
  return first;
}

}  // namespace

Status removeTree(const fs::path& path) {
  const std::string name = path.filename().string();
  // The last element must be a name that can be removed from its parent. A trailing separator
  // leaves it empty, so "a/b/" is refused just as "/" is.
  if (name.empty() || name == "." || name == "..") return fileError("remove", path, EINVAL);
  // The folders above are the caller's; only what lies below is walked without links.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fileError("remove", path, errno);
  return removeEntryAt(dir.get(), name, path);
}

bool isPlainFileName(std::string_view name) {
  // A NUL would end the name early in a system call, which would then act on a shorter name than
  // the one checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace velmor::base
