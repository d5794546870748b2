#include "pkg/launcher/launcher/download.h"

#include "internal/network/download_stream.h"

namespace velmor::launcher {

namespace fs = std::filesystem;

base::Status download(const std::vector<network::DownloadEntry>& entries,
                      const EventCallback& callback) {
  if (entries.empty()) return {};

  const int64_t total = static_cast<int64_t>(entries.size());
  int64_t completed = 0;
  network::DownloadStream results = network::StartDownloadEntries(entries);
  auto onRetry = [&](const network::RetryNotice& notice) {
    if (callback) {
      callback(RetryingEvent{notice.Retry, notice.Of, notice.Path.filename().string()});
    }
  };
  while (std::optional<base::Status> result = results.next(onRetry)) {
    if (!*result) return result->error();
    ++completed;
    if (callback) callback(DownloadingEvent{completed, total});
  }
  return {};
}

}  // namespace velmor::launcher
