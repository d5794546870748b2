// Running a piece of a test as an ordinary user, for the rules that root is exempt from.
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace velmor::backend {

// A user that owns nothing on the machine, the launcher's player in these tests.
inline constexpr uid_t kPlayerUid = 65532;
// Another user of the same machine.
inline constexpr uid_t kOtherUid = 65534;

// File access is checked as `uid` until dropped. Only the effective id changes, so root
// comes back at the end; glibc changes every thread of the process, the HTTP fixture's
// and the updater's included. Needs root: ok() says whether the switch happened.
class AsUser {
 public:
  explicit AsUser(uid_t uid)
      : ok_(::setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) == 0) {}
  ~AsUser() {
    if (ok_) (void)::setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
  }
  AsUser(const AsUser&) = delete;
  AsUser& operator=(const AsUser&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

}  // namespace velmor::backend
