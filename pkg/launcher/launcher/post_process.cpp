#include "pkg/launcher/launcher/post_process.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/process.h"

namespace velmor::launcher {
namespace {

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // our own output is gone; the processor still runs to its end
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads both pipes until the child closes them: error output is copied to our standard
// output, standard output is read and dropped (so the child never blocks on a full pipe).
void pumpOutput(base::UniqueFd& out, base::UniqueFd& err) {
  char buffer[16 * 1024];
  while (out || err) {
    pollfd fds[2];
    nfds_t count = 0;
    base::UniqueFd* owners[2];
    for (base::UniqueFd* fd : {&out, &err}) {
      if (!*fd) continue;
      fds[count] = {fd->get(), POLLIN, 0};
      owners[count++] = fd;
    }
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        owners[i]->reset();
        continue;
      }
      if (owners[i] == &err) writeAll(STDOUT_FILENO, buffer, static_cast<size_t>(n));
    }
  }
}

}  // namespace

base::Status postProcess(const std::string& javaPath, const std::string& gameDir,
                         const std::vector<meta::ForgeProcessor>& processors) {
  for (const meta::ForgeProcessor& processor : processors) {
    base::ProcessSpec spec;
    spec.argv.push_back(javaPath);
    spec.argv.insert(spec.argv.end(), processor.JavaArgs.begin(), processor.JavaArgs.end());
    spec.workDir = gameDir;
    spec.pipeStdout = true;
    spec.pipeStderr = true;
    base::Result<base::ChildProcess> child = base::ChildProcess::start(spec);
    if (!child) return child.error();
    pumpOutput(child->stdoutPipe(), child->stderrPipe());
    base::Result<base::ExitStatus> status = child->wait();
    if (!status) return status.error();
    if (!status->success()) return base::Error(status->text());
  }
  return {};
}

}  // namespace velmor::launcher
