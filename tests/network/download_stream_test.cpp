/*
 * Exercises StartDownloadEntries, which downloads a list of entries on several workers and hands
 * the results to one reader. The reader calls next until it returns nothing; a failed entry is a
 * result like the others and does not end the stream. Results come in order of completion, so the
 * tests count or sort them. Retry notices are delivered inside next on the reader's thread, and
 * the work ends early when the stream is destroyed or the owner's flag is raised.
 */
#include "internal/network/download_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/digest.h"
#include "base/http.h"
#include "tests/support/fault_server.h"
#include "tests/support/http_fixture.h"
#include "tests/support/temp_dir.h"

namespace velmor::network {
namespace {

namespace fs = std::filesystem;
using testing::HttpFixture;
using testing::readText;
using testing::TempDir;

// Counts the requests being answered at the same moment.
struct Gauge {
  std::atomic<int> active{0};
  // Highest value active has reached, which is what the limit on parallel transfers is checked
  // against.
  std::atomic<int> peak{0};
  std::atomic<int> total{0};

  void enter() {
    ++total;
    int now = ++active;
    int seen = peak.load();
    // Raises the peak without a lock. A failed exchange loads the current peak into seen, so the
    // loop either tries again or ends because another thread stored a higher one: with now = 4 and
    // a peak that has just become 5, it stops and 5 stays.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
  // Has to be called once for each enter, or active keeps growing and the peak loses its meaning.
  void leave() { --active; }
};

TEST(StartDownloadEntries, HundredEntriesSixAtATimeHundredResults) {
  HttpFixture server;
  Gauge gauge;
  server.server().Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    gauge.enter();
    // Holds each request open long enough for others to overlap with it; instant replies could
    // hide how many run in parallel.
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    res.set_content("file " + req.matches[1].str(), "application/octet-stream");
    gauge.leave();
  });
  std::string base = server.start();
  TempDir dir;
  std::vector<DownloadEntry> entries;
  for (int i = 0; i < 100; ++i) {
    // Each entry has its own body and its own SHA-1, so a body written to another entry's
    // destination would be noticed.
    std::string body = "file " + std::to_string(i);
    entries.push_back(
        {base + "/f/" + std::to_string(i), dir / std::to_string(i), base::sha1Hex(body), 0});
  }
  DownloadStream stream = StartDownloadEntries(entries);
  EXPECT_EQ(stream.size(), 100u);
  int results = 0;
  while (auto result = stream.next()) {
    ++results;
    EXPECT_TRUE(result->ok()) << result->error().message();
  }
  EXPECT_EQ(results, 100);
  EXPECT_EQ(gauge.total.load(), 100);
  // Six is the hard limit. The lower bound is only 2, enough to prove parallel work without
  // depending on how the machine schedules threads.
  EXPECT_LE(gauge.peak.load(), 6);
  EXPECT_GE(gauge.peak.load(), 2);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(readText(dir / std::to_string(i)), "file " + std::to_string(i));
  }
}

TEST(StartDownloadEntries, ErrorsArriveAsResultsOfTheirOwn) {
  HttpFixture server;
  server.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  std::string base = server.start();
  TempDir dir;
  std::vector<DownloadEntry> entries = {
      {base + "/ok", dir / "1", "", 0},
      {base + "/nothing", dir / "2", "", 0},
      {base + "/ok", dir / "3", std::string(40, 'f'), 0},
  };
  DownloadStream stream = StartDownloadEntries(entries);
  std::vector<std::string> errors;
  int ok = 0;
  while (auto result = stream.next()) {
    if (result->ok()) {
      ++ok;
    } else {
      errors.push_back(result->error().message());
    }
  }
  // The two failures may finish in either order. Sorting puts "GET" before "invalid", since
  // capitals come first in byte order.
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(errors, (std::vector<std::string>{"GET " + base + "/nothing (404)",
                                              "invalid checksum from \"" + base + "/ok\""}));
}

// The retries of the workers reach the reader, on its own thread, while it waits for results.
TEST(StartDownloadEntries, RetriesAreAnnouncedToTheReader) {
  using namespace std::chrono_literals;
  setRetryTiming({.backoff = 10ms, .maxRetryAfter = 100ms});
  testing::FaultServer server;
  server.put("/flaky.jar", "flaky");
  server.put("/fine.jar", "fine");
  // Only this file is refused, twice, so the other one must cause no notice.
  server.inject(testing::Fault::kUnavailable, "/flaky.jar", -1, 2);
  TempDir dir;
  DownloadStream stream = StartDownloadEntries({
      {server.url("/flaky.jar"), dir / "libraries" / "flaky.jar", "", 0},
      {server.url("/fine.jar"), dir / "fine.jar", "", 0},
  });
  const std::thread::id reader = std::this_thread::get_id();
  std::vector<std::string> announced;
  // Runs inside next on the reader's thread, which is why the vector needs no lock.
  auto onRetry = [&](const RetryNotice& notice) {
    EXPECT_EQ(std::this_thread::get_id(), reader);
    const base::Error* status = findHTTPStatusError(notice.Reason);
    announced.push_back(notice.Path.string() + " " + std::to_string(notice.Retry) + "/" +
                        std::to_string(notice.Of) + " " +
                        std::to_string(status != nullptr ? status->code() : 0));
  };
  int results = 0;
  while (auto result = stream.next(onRetry)) {
    EXPECT_TRUE(result->ok()) << result->error().message();
    ++results;
  }
  // This test has no fixture to restore the timing. The checks above are all EXPECTs, so a failed
  // one does not skip this line.
  setRetryTiming({});
  EXPECT_EQ(results, 2);
  const std::string flaky = (dir / "libraries" / "flaky.jar").string();
  // Two refusals give notices 1 and 2 out of 3; the try after the second succeeds, so there is no
  // third.
  EXPECT_EQ(announced, (std::vector<std::string>{flaky + " 1/3 503", flaky + " 2/3 503"}));
  EXPECT_EQ(readText(dir / "libraries" / "flaky.jar"), "flaky");
}

// Asking again after the end must return nothing once more instead of waiting for a worker that
// does not exist.
TEST(StartDownloadEntries, EmptyListEndsAtOnce) {
  DownloadStream stream = StartDownloadEntries({});
  EXPECT_FALSE(stream.next().has_value());
  EXPECT_FALSE(stream.next().has_value());
}

TEST(StartDownloadEntries, StoppingAfterTheFirstErrorEndsEveryWorker) {
  HttpFixture server;
  Gauge gauge;
  // Slow files that trickle in pieces, so transfers are running when the reader leaves.
  server.server().Get(R"(/slow/(\d+))", [&](const httplib::Request&, httplib::Response& res) {
    gauge.enter();
    // The handler returns before the body is sent, so leave is called from the release callback at
    // the end of the response and not here.
    res.set_chunked_content_provider(
        "application/octet-stream",
        [&](size_t offset, httplib::DataSink& sink) {
          // Forty pieces of 1024 bytes with 20 ms before each take at least 800 ms, so files are
          // still in transfer when the error arrives.
          if (offset >= 40 * 1024) {
            sink.done();
            return true;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          std::string piece(1024, 'z');
          sink.write(piece.data(), piece.size());
          return true;
        },
        [&](bool) { gauge.leave(); });
  });
  std::string base = server.start();
  TempDir dir;
  // This address has no route and comes first in the list, so its 404 arrives while most of the
  // slow files are still waiting.
  std::vector<DownloadEntry> entries = {{base + "/gone", dir / "gone", "", 0}};
  for (int i = 0; i < 60; ++i) {
    entries.push_back({base + "/slow/" + std::to_string(i), dir / std::to_string(i), "", 0});
  }
  {
    DownloadStream stream = StartDownloadEntries(entries);
    std::optional<base::Status> result;
    // Skips over successes until the first error. An empty result ends the loop too, which the
    // assertion after it rules out.
    while ((result = stream.next()) && result->ok()) {
    }
    ASSERT_TRUE(result.has_value());
    const base::Error* status = findHTTPStatusError(result->error());
    ASSERT_NE(status, nullptr) << result->error().message();
    EXPECT_EQ(status->code(), 404);
    // Leaving the scope stops the stream and waits for its workers.
  }
  // Each slow file takes about a second; the stop came long before all sixty started.
  EXPECT_LT(gauge.total.load(), 60);
  // No half-written file is left behind, under any name: whatever is there is whole.
  for (auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    // A finished file has 40 * 1024 = 40960 bytes; any other size would be a partial file under
    // its final name.
    EXPECT_EQ(fs::file_size(entry.path()), 40u * 1024u) << entry.path();
  }
}

TEST(StartDownloadEntries, CountsTheBytesReceived) {
  HttpFixture server;
  server.server().Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    // The number in the path sets the size, so the three files have 1000, 2000 and 3000 bytes and
    // add up to the 6000 expected.
    res.set_content(std::string(1000 * std::stoi(req.matches[1].str()), 'b'), "text/plain");
  });
  std::string base = server.start();
  TempDir dir;
  DownloadStream stream = StartDownloadEntries({{base + "/f/1", dir / "1", "", 0},
                                                {base + "/f/2", dir / "2", "", 0},
                                                {base + "/f/3", dir / "3", "", 0}});
  while (auto result = stream.next()) EXPECT_TRUE(result->ok()) << result->error().message();
  // Read once the stream has ended, when no transfer can add to the count any more.
  EXPECT_EQ(stream.receivedBytes(), 6000);
}

// The owner's stop ends a transfer that has gone silent: the stall limit here is far beyond
// the test's own, so only the stop can end it.
TEST(StartDownloadEntries, TheOwnersStopEndsASilentTransfer) {
  testing::FaultServer server;
  server.put("/big", std::string(64 * 1024, 'q'));
  server.inject(testing::Fault::kStallMidBody, "/big");
  base::setHttpStallLimit(std::chrono::minutes(30));
  TempDir dir;
  // The stream gets only the address of this flag, so it is declared first and destroyed after the
  // stream.
  std::atomic<bool> cancel{false};
  DownloadStream stream = StartDownloadEntries({{server.url("/big"), dir / "big", "", 0}}, &cancel);
  // Waits up to 6000 * 10 ms, one minute, for the transfer to connect, so that the stop meets a
  // running download and not a queued one.
  for (int i = 0; i < 6000 && server.openConnections() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(server.openConnections(), 0);
  cancel.store(true);
  // A cancelled transfer gives no result of its own, not even an error: the stream just ends.
  EXPECT_FALSE(stream.next().has_value());
  // Half of the 64 KiB body came through before the silence. Those bytes count as received
  // although no file is left.
  EXPECT_EQ(stream.receivedBytes(), 32 * 1024);
  EXPECT_FALSE(fs::exists(dir / "big"));
  base::setHttpStallLimit(std::chrono::seconds(60));
}

}  // namespace
}  // namespace velmor::network
