/*
 * Answers questions about the user's folders, the machine and the running program, and swaps the
 * executable file for a new one. Environment variables are read afresh on each call and nothing is
 * cached; platform differences are settled by the preprocessor. Lookups fall back to a plain value
 * or return an error, depending on their return type. The swap relies on the order of its file
 * operations, with syncFolder as the last step.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/file_error.h"
#include "base/files.h"
#include "base/os.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <sys/sysctl.h>
#else
#include <sys/sysinfo.h>
#endif

namespace velmor::base {

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string tempDir() {
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
  return "/tmp";
}

std::filesystem::path appDataDir(const std::string& name) {
  const std::string home = homeDir();
  // The home directory is checked first, so without it the result is empty even when XDG_DATA_HOME
  // holds an absolute path.
  if (home.empty()) return {};
#if defined(__APPLE__)
  return std::filesystem::path(home) / "Library" / "Application Support" / name;
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative value.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / name;
  return std::filesystem::path(home) / ".local" / "share" / name;
#endif
}

Result<std::filesystem::path> executablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // With a size of 0 this call fails on purpose and stores the needed length in size; the second
  // call then fills a buffer of that length.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return Error("cannot find executable path");
  return std::filesystem::path(buf.data());
#else
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("readlink /proc/self/exe: " + ec.message());
  return p;
#endif
}

Result<std::filesystem::path> resolveSymlinks(const std::filesystem::path& path) {
  std::error_code ec;
  // canonical needs the whole path to exist, so a missing file comes back as an error.
  auto p = std::filesystem::canonical(path, ec);
  if (ec) return Error("lstat " + path.string() + ": " + ec.message());
  return p;
}

uint64_t totalPhysicalMemory() {
#if defined(__APPLE__)
  uint64_t mem = 0;
  size_t len = sizeof mem;
  if (::sysctlbyname("hw.memsize", &mem, &len, nullptr, 0) != 0) return 0;
  return mem;
#else
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 give 17179869184 bytes.
  // Widening before the multiplication keeps a 32-bit unsigned long from overflowing.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
#endif
}

int logicalProcessors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

std::string_view osName() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

SelfSwap selfSwap() {
#if defined(__APPLE__)
  return SelfSwap::kAppBundle;
#else
  return SelfSwap::kExecutable;
#endif
}

Status syncFolder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fileError("open", folder, errno);
  if (::fsync(fd.get()) != 0) return fileError("sync", folder, errno);
  return {};
}

Status replaceExecutable(const std::filesystem::path& executable,
                         const std::filesystem::path& fresh, const std::filesystem::path& old) {
  // link refuses a name that already exists, so a leftover file has to go first; ENOENT just means
  // there was none.
  if (::unlink(old.c_str()) != 0 && errno != ENOENT) return fileError("remove", old, errno);
  if (::link(executable.c_str(), old.c_str()) != 0) {
    const int err = errno;
    // Only these errors, which say that a hard link is not possible here, lead to a copy. Any
    // other one ends the swap with the executable untouched.
    if (err != EPERM && err != ENOTSUP && err != EMLINK) return fileError("link", old, err);
    if (CopyOutcome copied = copyFile(executable, old, {.sync = true}); copied.error) {
      return *copied.error;
    }
  }
  // rename replaces the target atomically but only within one filesystem, which is why fresh must
  // lie in the executable's folder. The old build stays reachable through old.
  if (::rename(fresh.c_str(), executable.c_str()) != 0) {
    // Saved before unlink, which may overwrite errno.
    const int err = errno;
    (void)::unlink(old.c_str());
    return fileError("rename", fresh, err);
  }
  // The swap is done either way; a filesystem that cannot sync a folder is no reason to
  // undo it.
  (void)syncFolder(executable.parent_path());
  return {};
}

std::string_view archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace velmor::base
