#include "internal/network/download_stream.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <variant>

#include "internal/network/channel.h"

namespace velmor::network {

struct DownloadStream::State {
  std::vector<DownloadEntry> entries;
  std::atomic<size_t> nextIndex{0};
  std::atomic<bool> stopped{false};
  std::atomic<size_t> runningWorkers{0};
  const std::atomic<bool>* cancel = nullptr;  // the owner's stop
  std::atomic<int64_t> received{0};
  // Results and, between them, the retries the workers announce: one queue keeps their order.
  Channel<std::variant<base::Status, RetryNotice>> results;
  std::vector<std::thread> workers;

  // Each worker keeps its own connection for all the files it takes from the queue.
  void work() {
    // The installer's files live in the data folder: a broken transfer is retried and
    // resumed, now or at the next launch.
    DownloadOptions options;
    options.retries = kTransientRetries;
    options.resume = true;
    while (!stopped.load()) {
      size_t i = nextIndex.fetch_add(1);
      if (i >= entries.size()) break;
      options.onRetry = [this, i](int retry, int of, const base::Error& reason) {
        results.send(RetryNotice{entries[i].Path, retry, of, reason});
      };
      DownloadResult result = DownloadEntryFile(entries[i], options, &stopped);
      received.fetch_add(result.received - result.resumedFrom);
      if (stopped.load()) break;
      results.send(std::move(result.status));
    }
    if (runningWorkers.fetch_sub(1) == 1) results.close();
  }

  void stopAndJoin() {
    stopped.store(true);
    results.close();
    for (auto& t : workers) {
      if (t.joinable()) t.join();
    }
    workers.clear();
  }
};

DownloadStream::DownloadStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
DownloadStream::DownloadStream(DownloadStream&&) noexcept = default;

DownloadStream& DownloadStream::operator=(DownloadStream&& other) noexcept {
  if (this != &other) {
    if (state_) state_->stopAndJoin();
    state_ = std::move(other.state_);
  }
  return *this;
}

DownloadStream::~DownloadStream() {
  if (state_) state_->stopAndJoin();
}

std::optional<base::Status> DownloadStream::next(
    const std::function<void(const RetryNotice&)>& onRetry) {
  if (!state_) return std::nullopt;
  // The owner's stop is looked at a few times a second: its setter cannot wake the wait.
  constexpr std::chrono::milliseconds kCancelPoll{100};
  while (!state_->stopped.load()) {
    std::optional<std::variant<base::Status, RetryNotice>> item;
    if (state_->cancel == nullptr) {
      item = state_->results.receive();
    } else {
      bool timedOut = false;
      item = state_->results.receiveFor(kCancelPoll, timedOut);
      if (state_->cancel->load()) {
        state_->stopAndJoin();
        return std::nullopt;
      }
      if (timedOut) continue;
    }
    if (!item) return std::nullopt;
    if (auto* result = std::get_if<base::Status>(&*item)) return std::move(*result);
    if (onRetry) onRetry(std::get<RetryNotice>(*item));
  }
  return std::nullopt;
}

void DownloadStream::stop() {
  if (state_) state_->stopAndJoin();
}

size_t DownloadStream::size() const {
  return state_ ? state_->entries.size() : 0;
}

int64_t DownloadStream::receivedBytes() const {
  return state_ ? state_->received.load() : 0;
}

DownloadStream StartDownloadEntries(std::vector<DownloadEntry> entries,
                                    const std::atomic<bool>* cancel) {
  auto state = std::make_unique<DownloadStream::State>();
  state->entries = std::move(entries);
  state->cancel = cancel;
  size_t count = std::min(kMaxParallelDownloads, state->entries.size());
  if (count == 0) {
    state->results.close();
  } else {
    state->runningWorkers.store(count);
    state->workers.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      state->workers.emplace_back([s = state.get()] { s->work(); });
    }
  }
  return DownloadStream(std::move(state));
}

}  // namespace velmor::network
