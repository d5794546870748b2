/*
 * Gives a test a file system of a chosen size and can use up its free space. The constructor
 * mounts it over a subfolder of the temporary folder or records why it could not; the destructor
 * detaches it before the members, and with them the temporary folder, are destroyed.
 */
#include "tests/support/tmpfs_mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace velmor::testing {

TmpfsMount::TmpfsMount(int64_t bytes) : path_(dir_ / "disk") {
  std::filesystem::create_directories(path_);
  if (::geteuid() != 0) {
    whyNot_ = "not running as root";
    return;
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    whyNot_ = std::string("mount tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

TmpfsMount::~TmpfsMount() {
  // Lazily: a file a test left open must not keep the mount, nor the folder, around.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

int64_t TmpfsMount::fillLeaving(int64_t leave) {
  struct statvfs st {};
  if (::statvfs(path_.c_str(), &st) != 0) return 0;
  // Blocks open to ordinary users times the fragment size: with 1048576 bytes free and `leave`
  // 4096, the target is 1044480; with `leave` at or above the free space it is 0.
  const int64_t free = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  const int64_t size = free > leave ? free - leave : 0;
  const int fd = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::string block(64 * 1024, 'f');
  int64_t written = 0;
  while (written < size) {
    const size_t n = static_cast<size_t>(std::min<int64_t>(size - written, block.size()));
    const ssize_t w = ::write(fd, block.data(), n);
    if (w <= 0) break;
    written += w;
  }
  ::close(fd);
  return written;
}

}  // namespace velmor::testing
