/*
 * Takes the data folder's lock or, when another process holds it, asks that process over a socket
 * to show its window. Each round of the loop tries the lock again before asking, so a holder that
 * exits between two requests leaves the folder to this process. The loop ends on a held claim, a
 * claim error, an answer, an unusable socket path or a spent budget.
 */
#include "shell/data_folder_lock.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "base/files.h"

namespace velmor::shell {

base::Result<base::SingleInstance> claimDataFolder(const std::filesystem::path& dataDir) {
  if (base::Status st = base::makeDirs(dataDir); !st) {
    return base::wrap("create the data folder", st.error());
  }
  return base::SingleInstance::claim(dataDir / kLockFileName);
}

base::Result<base::SingleInstance> claimOrAskToShow(const std::filesystem::path& dataDir,
                                                    std::chrono::milliseconds budget) {
  using Clock = std::chrono::steady_clock;
  // The running launcher answers at once when it can; a busy one gets this long per request.
  constexpr auto kAnswerWait = std::chrono::seconds(5);
  constexpr auto kPause = std::chrono::milliseconds(200);
  const Clock::time_point deadline = Clock::now() + budget;
  for (;;) {
    auto claim = claimDataFolder(dataDir);
    if (!claim || claim->held()) return claim;
    const std::string inUse = alreadyInUseText(*claim, dataDir);
    // The request's own limit is cut to the budget: with 10 s in all and 8 s gone, it is given 2
    // s, not 5.
    base::Status asked =
        base::askToShow(dataDir / kSocketFileName, std::min(deadline, Clock::now() + kAnswerWait));
    if (asked) return claim;
    if (asked.error().is(base::kErrSocketPath)) {
      return base::wrap(inUse + " and cannot be asked to show its window", asked.error());
    }
    // Gives up when the pause would reach the deadline, rather than sleeping only to fail
    // afterwards.
    if (Clock::now() + kPause >= deadline) {
      return base::wrap(
          fmt::format("{} and did not answer within {} s; it may be stopped or frozen: end it, "
                      "or wait until it ends",
                      inUse, std::chrono::duration_cast<std::chrono::seconds>(budget).count()),
          asked.error(), base::kErrTimeout);
    }
    std::this_thread::sleep_for(kPause);
  }
}

std::string alreadyInUseText(const base::SingleInstance& claim,
                             const std::filesystem::path& dataDir) {
  // Without a positive holder id the text leaves the process number out.
  const std::string who = claim.holder() > 0
                              ? fmt::format("another launcher (process {})", claim.holder())
                              : std::string("another launcher");
  return fmt::format("{} already uses the data folder {}", who, dataDir.string());
}

}  // namespace velmor::shell
