// One running copy of a program per folder. A lock on a file in the folder says who runs;
// the kernel drops it when its holder dies, so a file left behind by a crash never blocks a
// start. A local socket beside it lets a later start ask the running copy to show itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "base/error.h"
#include "base/unique_fd.h"

namespace velmor::base {

class SingleInstance {
 public:
  // Opens `lockPath` (created owner-only when missing) and tries to lock it without
  // waiting. Fails, and touches nothing, when the path is a link, a folder or anything but
  // a regular file: the lock must be the file itself, not what a link points to.
  static Result<SingleInstance> claim(const std::filesystem::path& lockPath);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  // True when this process holds the lock; false when another one does.
  bool held() const { return held_; }
  // The process id the holder wrote into the file; 0 when unknown.
  pid_t holder() const { return holder_; }

  // Holder only: answers later starts on `socketPath` (a stale socket there is replaced).
  // `onRequest` runs on a thread of its own for each request of a peer of the same user and
  // says whether this process showed itself; when it did not (it is on its way out) the
  // peer gets no answer, as does anything else that connects. Fails when the socket cannot
  // be made (a path too long for a socket address, for one): the lock alone still keeps
  // later starts out.
  Status listen(const std::filesystem::path& socketPath, std::function<bool()> onRequest);
  // Stops answering and removes the socket; also done on destruction. Afterwards no
  // `onRequest` is running or will run.
  void stopListening();

 private:
  struct Listener;

  SingleInstance() = default;

  UniqueFd lock_;
  bool held_ = false;
  pid_t holder_ = 0;
  std::unique_ptr<Listener> listener_;
};

// A socket path that no retry can make work (too long for a socket address).
inline constexpr ErrorKind kErrSocketPath{"unusable socket path"};

// A later start: asks the process listening on `socketPath` to show itself and waits until
// `deadline` at most for it to say it did. Connecting never blocks: a holder that is stopped
// or frozen (its queue of connections full, or no answer) fails with kErrTimeout, at the
// deadline at the latest. Fails at once when nobody listens, and with kErrSocketPath when
// the path cannot be a socket address.
Status askToShow(const std::filesystem::path& socketPath,
                 std::chrono::steady_clock::time_point deadline);

}  // namespace velmor::base
