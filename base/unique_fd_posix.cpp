/*
 * Closes the descriptor held so far before storing the new one.
 */
#include <unistd.h>

#include "base/unique_fd.h"

namespace velmor::base {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace velmor::base
