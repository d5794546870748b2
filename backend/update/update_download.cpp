// The update build's transfer: the one download path of the launcher, streamed into a
// temporary file beside the target and renamed into place once whole and checked.
#include "backend/update/updater.h"
#include "base/http.h"
#include "base/text.h"
#include "internal/network/download_file.h"

namespace velmor::backend {

base::Result<StreamedUpdate> streamUpdateFile(const std::string& url,
                                              const std::filesystem::path& path,
                                              std::chrono::milliseconds timeout,
                                              const UpdateChecks& checks,
                                              const UpdateStreamHooks& hooks) {
  bool started = false;
  network::DownloadOptions options;
  options.request.totalTimeout = timeout;
  options.request.httpsRedirectsOnly = checks.httpsRedirectsOnly;
  options.acceptStatus = [](int status) { return status == 200; };
  options.requireDeclaredLength = true;
  // It waits in the shared temporary folder until installed: owner-only, whatever the umask.
  options.createMode = 0600;
  options.fileMode = 0600;
  options.stop = hooks.stop;
  // Always computed: the file is checked against it again right before it is unpacked.
  options.digest = base::HashAlgorithm::kSha256;
  if (!checks.sha256.empty()) {
    options.expectedDigest = base::lowerAscii(checks.sha256);
    options.rejectMismatch = true;
  }
  int64_t received = 0;
  options.onProgress = [&](int64_t bytes, int64_t total) {
    received = bytes;
    if (!started) {
      started = true;
      if (hooks.onStart) hooks.onStart(total);
    }
    if (hooks.onProgress) hooks.onProgress(bytes);
  };
  auto tooSmall = [&] {
    return base::Error(fmt::format("{} bytes", received), kErrUpdateTooSmall,
                       static_cast<int>(received));
  };
  options.check = [&](const std::filesystem::path&) -> base::Status {
    if (received < checks.minSize) return tooSmall();
    return {};
  };
  network::DownloadResult result = network::DownloadFile(url, path, options);
  if (hooks.stop != nullptr && hooks.stop->load()) {
    return base::Error("the launcher is quitting", kErrUpdateStopped);
  }
  if (result.ok()) {
    if (!started && hooks.onStart) hooks.onStart(result.declaredLength);  // an empty body
    return StreamedUpdate{.bytes = result.received, .sha256 = result.digest};
  }
  const base::Error& error = result.status.error();
  const std::string text = error.message();
  if (error.is(base::kErrInsecureRedirect)) return base::Error(text, kErrUpdateInsecure);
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
    case network::DownloadStep::kRejected:
      return error;
    case network::DownloadStep::kChecksum:
      // The digest is looked at before the size; a short file is reported as short.
      if (received < checks.minSize) return tooSmall();
      return base::Error(hashMismatchText(checks.sha256, result.digest), kErrUpdateDigest);
    default:
      return base::Error(text, kErrUpdateRequest);
  }
}

}  // namespace velmor::backend
