/*
 * Checks files against their hashes on a small pool of threads that take work from a shared list.
 * add() appends a check and wakes a worker, work() claims the next index and hashes without the
 * lock, and finish() closes the list, waits and returns the answers by index. The mutex guards the
 * list, the answers, next_ and closed_ while workers run.
 */
#include "internal/network/verify.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/digest.h"
#include "base/files.h"
#include "base/os.h"

namespace velmor::network {
namespace {

// Hashing is CPU-bound: one thread per core, at least two so that one waits on the disk
// while the other hashes.
size_t verifyThreads(size_t work) {
  // One core still gives 2 threads and 64 give 16; three checks on 8 cores give 3, and no checks
  // give none.
  size_t cores = static_cast<size_t>(std::clamp(base::logicalProcessors(), 2, 16));
  return std::min(cores, work);
}

}  // namespace

bool VerifyFile(const FileCheck& check) {
  if (check.Sha1.empty()) {
    auto file = base::InputFile::openRegular(check.Path);
    char byte;
    return file && file->read(&byte, 1).ok();
  }
  auto digest = base::hashFile(check.Path.c_str(), base::HashAlgorithm::kSha1);
  return digest.ok() && *digest == check.Sha1;
}

std::vector<bool> VerifyFiles(const std::vector<FileCheck>& checks) {
  VerifyQueue queue(checks.size());
  for (const FileCheck& check : checks) queue.add(check);
  return queue.finish();
}

VerifyQueue::VerifyQueue(size_t expected) {
  const size_t threads = verifyThreads(expected);
  for (size_t t = 0; t < threads; ++t) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads, or none: finish() checks what is left
    }
  }
}

VerifyQueue::~VerifyQueue() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Moving next_ to the end makes the waiting workers find nothing left, so they return instead
    // of draining the list.
    next_ = checks_.size();
  }
  added_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

size_t VerifyQueue::add(FileCheck check) {
  std::lock_guard lock(mutex_);
  checks_.push_back(std::move(check));
  // Grows together with checks_ under one lock, so that index i is valid in both.
  ok_.push_back(0);
  added_.notify_one();
  return checks_.size() - 1;
}

void VerifyQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    added_.wait(lock, [this] { return next_ < checks_.size() || closed_; });
    // Closing alone does not end a worker: it returns only once every check is claimed, which is
    // how finish() gets all its answers.
    if (next_ >= checks_.size()) return;
    const size_t i = next_++;
    // Looked up under the lock because add() may be growing the deque; the reference itself
    // survives a push_back.
    const FileCheck& check = checks_[i];
    lock.unlock();
    const bool ok = VerifyFile(check);
    lock.lock();
    ok_[i] = ok ? 1 : 0;
  }
}

std::vector<bool> VerifyQueue::finish() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  added_.notify_all();
  if (workers_.empty()) {
    // No thread could be made: the checks run here.
    for (; next_ < checks_.size(); ++next_) ok_[next_] = VerifyFile(checks_[next_]) ? 1 : 0;
  }
  for (std::thread& worker : workers_) worker.join();
  // Leaves the destructor no thread to join a second time.
  workers_.clear();
  std::lock_guard lock(mutex_);
  return std::vector<bool>(ok_.begin(), ok_.end());
}

}  // namespace velmor::network
