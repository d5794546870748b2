#include "tests/support/fifo_releaser.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace velmor::testing {

FifoReleaser::FifoReleaser(std::filesystem::path fifo)
    : thread_([this, fifo = std::move(fifo)] {
        while (!done_) {
          // Succeeds only while someone has the FIFO open for reading.
          int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      }) {}

FifoReleaser::~FifoReleaser() {
  done_ = true;
  thread_.join();
}

}  // namespace velmor::testing
