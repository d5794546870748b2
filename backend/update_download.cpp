// The update build's transfer: streamed from the reply into the file, never held whole.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "backend/updater.h"
#include "base/files.h"
#include "base/http.h"
#include "base/process.h"

namespace velmor::backend {

base::Result<int64_t> streamUpdateFile(const std::string& url, const std::filesystem::path& path,
                                       std::chrono::milliseconds timeout,
                                       const UpdateStreamHooks& hooks) {
  base::UniqueFd fd;
  int64_t total = 0;
  std::optional<base::Error> failure;  // what our side of the transfer ran into
  bool headSeen = false;

  base::StreamHandler handler;
  handler.onResponse = [&](const base::HttpResponse& head) {
    headSeen = true;
    if (head.status != 200) {
      failure = base::Error(fmt::format("server returned {}", head.status), kErrUpdateStatus,
                            head.status);
      return false;
    }
    // The name is fixed and may lie in a shared folder: never write through a link.
    fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) {
      failure = base::Error(base::fileError("open", path, errno).message(), kErrUpdateCreate);
      return false;
    }
    if (hooks.onStart) hooks.onStart(head.contentLength);
    return true;
  };
  handler.onData = [&](std::string_view chunk) {
    while (!chunk.empty()) {
      ssize_t n = ::write(fd.get(), chunk.data(), chunk.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = base::Error(base::fileError("write", path, errno).message(), kErrUpdateWrite);
        return false;
      }
      chunk.remove_prefix(static_cast<size_t>(n));
      total += n;
    }
    if (hooks.onProgress) hooks.onProgress(total);
    if (hooks.stop != nullptr && hooks.stop->load()) {
      failure = base::Error("the launcher is quitting", kErrUpdateStopped);
      return false;
    }
    return true;
  };

  base::RequestOptions options;
  options.totalTimeout = timeout;
  auto reply = base::defaultHttpClient().getStream(url, handler, options);

  auto discard = [&] {
    if (fd) {
      fd.reset();
      std::error_code ec;
      std::filesystem::remove(path, ec);
    }
  };
  if (failure) {
    if (!failure->is(kErrUpdateStatus)) discard();
    return *failure;
  }
  if (!reply) {
    discard();
    return base::Error(reply.error().message(), headSeen ? kErrUpdateRead : kErrUpdateRequest);
  }
  if (!fd) {
    // A successful transfer always delivers its head first; kept as a guard.
    return base::Error("no response head", kErrUpdateRequest);
  }
  if (::close(fd.release()) != 0) {
    int err = errno;
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return base::Error(base::fileError("close", path, err).message(), kErrUpdateWrite);
  }
  return total;
}

}  // namespace velmor::backend
