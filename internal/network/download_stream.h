// Bulk downloads: a pool of workers over one queue of entries, at most six transfers at a
// time, results delivered in completion order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "internal/network/download_file.h"

namespace velmor::network {

inline constexpr size_t kMaxParallelDownloads = 6;

// A transfer of the stream failed and is about to be tried again.
struct RetryNotice {
  std::filesystem::path Path;  // the entry's
  int Retry = 0;               // 1..Of
  int Of = 0;
  base::Error Reason;
};

// The results of one bulk download: exactly one per entry (success or that entry's
// error), then the end. Reading may stop at any time: destroying the stream (or stop())
// starts no further transfer, ends the running ones at their next piece of body, drops
// their results and waits for the workers, so no thread outlives it.
class DownloadStream {
 public:
  DownloadStream(DownloadStream&&) noexcept;
  DownloadStream& operator=(DownloadStream&&) noexcept;
  ~DownloadStream();

  // The next result, or nullopt once every result has been delivered (or after stop()).
  // The retries announced meanwhile go to `onRetry` first, on the calling thread, in the
  // order the workers announced them; without it they are passed over.
  std::optional<base::Status> next(const std::function<void(const RetryNotice&)>& onRetry = {});
  // Abandons the remaining work and waits for the workers to end.
  void stop();
  // Number of entries (and so of results when read to the end).
  size_t size() const;
  // Body bytes the transfers received so far (kept bytes of a resume left out).
  int64_t receivedBytes() const;

 private:
  struct State;
  explicit DownloadStream(std::unique_ptr<State> state);
  friend DownloadStream StartDownloadEntries(std::vector<DownloadEntry> entries,
                                             const std::atomic<bool>* cancel);
  std::unique_ptr<State> state_;
};

// Starts the workers and returns at once. Entries should name distinct paths. `cancel`, when
// given, is the owner's stop: once it is set, next() stops the stream as stop() does (a
// silent transfer too) and returns nullopt.
DownloadStream StartDownloadEntries(std::vector<DownloadEntry> entries,
                                    const std::atomic<bool>* cancel = nullptr);

}  // namespace velmor::network
