// Bulk downloads: a pool of workers over one queue of entries, at most six transfers at a
// time, results delivered in completion order.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "internal/network/download_file.h"

namespace velmor::network {

inline constexpr size_t kMaxParallelDownloads = 6;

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
  std::optional<base::Status> next();
  // Abandons the remaining work and waits for the workers to end.
  void stop();
  // Number of entries (and so of results when read to the end).
  size_t size() const;

 private:
  struct State;
  explicit DownloadStream(std::unique_ptr<State> state);
  friend DownloadStream StartDownloadEntries(std::vector<DownloadEntry> entries);
  std::unique_ptr<State> state_;
};

// Starts the workers and returns at once. Entries should name distinct paths.
DownloadStream StartDownloadEntries(std::vector<DownloadEntry> entries);

}  // namespace velmor::network
