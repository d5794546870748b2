/*
 * Starts all transfers at once, then takes their results one by one on the calling thread, where
 * the callback also runs. The loop ends when no result is left or at the first failure.
 */
#include "pkg/launcher/launcher/download.h"

#include "internal/network/download_stream.h"

namespace velmor::launcher {

namespace fs = std::filesystem;

base::Status download(const std::vector<network::DownloadEntry>& entries,
                      const EventCallback& callback, const std::atomic<bool>* stop,
                      network::FileTally* tally) {
  if (entries.empty()) return {};

  const int64_t total = static_cast<int64_t>(entries.size());
  int64_t completed = 0;
  network::DownloadStream results = network::StartDownloadEntries(entries, stop);
  auto onRetry = [&](const network::RetryNotice& notice) {
    if (callback) {
      callback(RetryingEvent{notice.Retry, notice.Of, notice.Path.filename().string()});
    }
  };
  base::Status status;
  while (std::optional<base::Status> result = results.next(onRetry)) {
    if (!*result) {
      status = std::move(*result);
      break;
    }
    ++completed;
    // Counted before the event, so a callback that reads the tally finds this file included.
    if (tally) tally->repaired.fetch_add(1);
    if (callback) callback(DownloadingEvent{completed, total});
  }
  results.stop();  // the bytes of the transfers abandoned count too
  if (tally) tally->bytes.fetch_add(results.receivedBytes());
  // Checked last, so a set stop flag gives this error whatever the transfers returned.
  if (stop != nullptr && stop->load()) return base::Error("downloads stopped");
  return status;
}

}  // namespace velmor::launcher
