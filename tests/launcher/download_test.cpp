/*
 * Downloads one file from a local server that fails twice, and checks the order of the events,
 * their contents and the thread they arrive on. The server counts the failures down by itself, so
 * the download call has to do the retrying for the file to arrive.
 */
#include "pkg/launcher/launcher/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"

namespace velmor::launcher {
namespace {

using namespace std::chrono_literals;

// Each retry of a file reaches the caller as an event of its own, on the caller's thread.
TEST(Download, EachRetryIsAnEventOnTheCallersThread) {
  network::setRetryTiming({.backoff = 10ms, .maxRetryAfter = 100ms});
  testing::FaultServer server;
  server.put("/lib.jar", "library");
  server.inject(testing::Fault::kServerError, "/lib.jar", 0, 2);
  testing::TempDir dir;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> events;
  base::Status st = download(
      {{server.url("/lib.jar"), dir / "libraries" / "lib.jar", "", 0}}, [&](const Event& event) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        if (const auto* e = std::get_if<RetryingEvent>(&event)) {
          events.push_back("retry " + std::to_string(e->Retry) + "/" + std::to_string(e->Of) + " " +
                           e->File);
        } else if (const auto* e = std::get_if<DownloadingEvent>(&event)) {
          events.push_back("done " + std::to_string(e->Completed) + "/" + std::to_string(e->Total));
        }
      });
  // Reset ahead of the ASSERT, which would otherwise leave the test early with the short timing
  // still set.
  network::setRetryTiming({});
  ASSERT_TRUE(st.ok()) << st.error().message();
  // Two failed attempts give retries 1 and 2 of 3; the third succeeds, and then the single file
  // counts as completed.
  EXPECT_EQ(events,
            (std::vector<std::string>{"retry 1/3 lib.jar", "retry 2/3 lib.jar", "done 1/1"}));
  EXPECT_EQ(testing::readText(dir / "libraries" / "lib.jar"), "library");
}

}  // namespace
}  // namespace velmor::launcher
