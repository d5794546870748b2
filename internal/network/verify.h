// Checking files already on disk against their expected SHA-1, spread over the cores.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmor::network {

struct FileCheck {
  // Text, not a path object: a check builds thousands, and a path object splits itself into
  // its components at every construction.
  std::string Path;
  std::string Sha1;  // lower-case hex; empty: any readable file passes
};

// True when the file is a regular file (links followed) that can be read and, with a Sha1,
// its content has exactly that SHA-1 (the size is never compared). Anything else in its place,
// a FIFO or a device, is never waited on: it is false at once.
bool VerifyFile(const FileCheck& check);

// VerifyFile for each check, computed in parallel; the answer keeps the order of `checks`.
std::vector<bool> VerifyFiles(const std::vector<FileCheck>& checks);

// VerifyFile on every core for checks named one by one, each started as soon as it is added:
// a list that is still being read is checked while the rest of it is read.
class VerifyQueue {
 public:
  // `expected`: how many checks at most will be added, when known (no more threads than that).
  explicit VerifyQueue(size_t expected = static_cast<size_t>(-1));
  // Without finish(), the checks not begun are dropped: a list that failed half-way is not
  // hashed to its end. Waits for the checks under way.
  ~VerifyQueue();
  VerifyQueue(const VerifyQueue&) = delete;
  VerifyQueue& operator=(const VerifyQueue&) = delete;

  // The check's number, counted from 0.
  size_t add(FileCheck check);
  // Every answer, in the order added; nothing may be added afterwards.
  std::vector<bool> finish();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable added_;
  std::deque<FileCheck> checks_;  // a deque: a check being hashed never moves
  std::deque<char> ok_;
  size_t next_ = 0;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace velmor::network
