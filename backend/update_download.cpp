// The update build's transfer: the one download path of the launcher, streamed into a
// temporary file beside the target and renamed into place once whole.
#include "backend/updater.h"
#include "internal/network/download_file.h"

namespace velmor::backend {

// Runs network::DownloadFile with the updater's rules and translates its outcome: the number of
// bytes received on success, otherwise the library's text under one of the updater's own error
// codes. A reply with any status but 200 is not accepted, and hooks.stop is handed to the
// transfer. An empty onStart or onProgress hook is skipped.
base::Result<int64_t> streamUpdateFile(const std::string& url, const std::filesystem::path& path,
                                       std::chrono::milliseconds timeout,
                                       const UpdateStreamHooks& hooks) {
  // Shared by the progress callback and the success path below, so onStart runs at most once and
  // before the first onProgress, even when no progress is ever reported.
  bool started = false;
  network::DownloadOptions options;
  options.request.totalTimeout = timeout;
  options.acceptStatus = [](int status) { return status == 200; };
  options.requireDeclaredLength = true;
  options.createMode = 0666;
  options.stop = hooks.stop;
  options.onProgress = [&](int64_t received, int64_t total) {
    if (!started) {
      started = true;
      if (hooks.onStart) hooks.onStart(total);
    }
    if (hooks.onProgress) hooks.onProgress(received);
  };
  network::DownloadResult result = network::DownloadFile(url, path, options);
  // Tested ahead of the result, so once the flag is set the caller gets kErrUpdateStopped even if
  // the transfer had just succeeded or failed for another reason.
  if (hooks.stop != nullptr && hooks.stop->load()) {
    return base::Error("the launcher is quitting", kErrUpdateStopped);
  }
  if (result.ok()) {
    if (!started && hooks.onStart) hooks.onStart(result.declaredLength);  // an empty body
    return result.received;
  }
  const std::string text = result.status.error().message();
  // The failed step picks the code: preparing the file, storing it, or reading the body. Only a
  // refused status also carries the HTTP status.
  switch (result.failedStep) {
    case network::DownloadStep::kStatus:
      return base::Error(text, kErrUpdateStatus, result.httpStatus);
    case network::DownloadStep::kCreateFolder:
    case network::DownloadStep::kCreateFile:
    case network::DownloadStep::kPermissions:
      return base::Error(text, kErrUpdateCreate);
    case network::DownloadStep::kWrite:
    case network::DownloadStep::kSync:
    case network::DownloadStep::kClose:
    case network::DownloadStep::kRename:
      return base::Error(text, kErrUpdateWrite);
    case network::DownloadStep::kTransfer:
    case network::DownloadStep::kLength:
      return base::Error(text, kErrUpdateRead);
    default:
      return base::Error(text, kErrUpdateRequest);
  }
}

}  // namespace velmor::backend
