#include "internal/network/verify.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/digest.h"
#include "base/files.h"
#include "base/os.h"

namespace velmor::network {
namespace {

// Hashing is CPU-bound: one thread per core, at least two so that one waits on the disk
// while the other hashes.
size_t verifyThreads(size_t work) {
  size_t cores = static_cast<size_t>(std::clamp(base::logicalProcessors(), 2, 16));
  return std::min(cores, work);
}

}  // namespace

bool VerifyFile(const FileCheck& check) {
  if (check.Sha1.empty()) return base::isReadableFile(check.Path);
  auto digest = base::hashFile(check.Path.c_str(), base::HashAlgorithm::kSha1);
  return digest.ok() && *digest == check.Sha1;
}

std::vector<bool> VerifyFiles(const std::vector<FileCheck>& checks) {
  std::vector<char> ok(checks.size(), 0);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next.fetch_add(1); i < checks.size(); i = next.fetch_add(1)) {
      ok[i] = VerifyFile(checks[i]) ? 1 : 0;
    }
  };
  size_t threads = verifyThreads(checks.size());
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return std::vector<bool>(ok.begin(), ok.end());
}

}  // namespace velmor::network
