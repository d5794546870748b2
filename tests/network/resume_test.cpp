// Downloads that resume and retry: a broken transfer keeps its partial file and the next
// attempt asks only for the rest; whatever the partial file or the server says, the result
// is the exact file or a clear error, in bounded time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "base/http.h"
#include "base/unique_fd.h"
#include "internal/network/download_file.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_dir.h"

namespace velmor::network {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Fault;
using testing::FaultServer;
using testing::readText;
using testing::TempDir;
using testing::writeText;

class Resume : public ::testing::Test {
 protected:
  void SetUp() override {
    base::setHttpStallLimit(1s);
    setRetryTiming({.backoff = 10ms, .maxRetryAfter = 300ms});
    server_.put("/lib.jar", content_);
  }
  void TearDown() override {
    base::setHttpStallLimit(60s);
    setRetryTiming({});
  }

  DownloadOptions options(int retries = kTransientRetries) const {
    DownloadOptions o;
    o.digest = base::HashAlgorithm::kSha1;
    o.expectedDigest = base::sha1Hex(content_);
    o.retries = retries;
    o.resume = true;
    return o;
  }
  DownloadResult fetch(const DownloadOptions& o) {
    return DownloadFile(server_.url("/lib.jar"), target_, o);
  }
  // Without a digest, as for a file whose checksum nobody published.
  DownloadOptions undigested(int retries = kTransientRetries) const {
    DownloadOptions o = options(retries);
    o.digest.reset();
    o.expectedDigest.clear();
    return o;
  }
  // A first call whose transfer breaks after `bytes` and is not retried.
  void leavePartial(long long bytes, bool digest = true) {
    server_.inject(Fault::kCutAfter, "/lib.jar", bytes, 1);
    DownloadResult got = fetch(digest ? options(0) : undigested(0));
    ASSERT_FALSE(got.ok());
    ASSERT_EQ(fs::file_size(part_), static_cast<uintmax_t>(bytes));
    ASSERT_TRUE(fs::exists(side_));
  }

  const std::string content_ = testing::noisyBody(300 * 1024);
  TempDir dir_;
  FaultServer server_;
  const fs::path target_ = dir_ / "libraries" / "lib.jar";
  const fs::path part_ = dir_ / "libraries" / "lib.jar.part";
  const fs::path side_ = dir_ / "libraries" / "lib.jar.part.resume";
};

// The Range headers of the requests for `path` after the first `before` ones.
std::vector<std::string> rangesAfterOf(const FaultServer& server, const std::string& path,
                                       size_t before) {
  auto ranges = server.ranges(path);
  return {ranges.begin() + static_cast<long>(before), ranges.end()};
}

std::vector<std::string> rangesAfter(const FaultServer& server, size_t before) {
  return rangesAfterOf(server, "/lib.jar", before);
}

TEST_F(Resume, ContinuesWhereTheKeptPartEnds) {
  leavePartial(100'000);
  DownloadResult got = fetch(options());
  ASSERT_TRUE(got.ok()) << got.status.error().message();
  EXPECT_EQ(got.resumedFrom, 100'000);
  EXPECT_EQ(got.received, static_cast<int64_t>(content_.size()));
  EXPECT_EQ(readText(target_), content_);
  EXPECT_EQ(server_.ranges("/lib.jar"), (std::vector<std::string>{"", "bytes=100000-"}));
  EXPECT_EQ(server_.bytesSent("/lib.jar"), static_cast<long long>(content_.size()));
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(side_));
}

// A link that breaks every megabyte and a quarter: four transfers cannot carry six
// megabytes, but each one that went on from the kept bytes and moved the file a good stretch
// on is no retry used up, waits no back-off, and goes on even once the retries are spent.
TEST_F(Resume, TransfersThatAdvanceDoNotUseUpTheRetries) {
  const std::string big = testing::noisyBody(6 * 1024 * 1024);
  server_.put("/big.jar", big);
  constexpr long long kCut = 1280 * 1024;
  // The first reply is all of it, not a continuation: it uses the one retry there is.
  setRetryTiming({.backoff = 1s, .maxRetryAfter = 1s});
  for (const int retries : {kTransientRetries, 1}) {
    SCOPED_TRACE(retries);
    server_.heal();
    server_.inject(Fault::kCutAfter, "/big.jar", kCut);
    const size_t before = server_.ranges("/big.jar").size();
    DownloadOptions o = options(retries);
    o.expectedDigest = base::sha1Hex(big);
    std::vector<int> announced;
    o.onRetry = [&](int retry, int of, const base::Error&) {
      announced.push_back(retry);
      EXPECT_EQ(of, retries);
    };
    const fs::path target = dir_ / ("big" + std::to_string(retries) + ".jar");
    const auto started = std::chrono::steady_clock::now();
    DownloadResult got = DownloadFile(server_.url("/big.jar"), target, o);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(got.ok()) << got.status.error().message();
    EXPECT_EQ(got.attempts, 5);
    EXPECT_EQ(announced, std::vector<int>{1});
    // One back-off of a second and a half at most; the continuations wait none.
    EXPECT_LT(took, 2500ms);
    std::vector<std::string> ranges = server_.ranges("/big.jar");
    ranges.erase(ranges.begin(), ranges.begin() + static_cast<long>(before));
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=1310720-", "bytes=2621440-",
                                                "bytes=3932160-", "bytes=5242880-"}));
    EXPECT_EQ(readText(target), big);
  }
  EXPECT_EQ(server_.bytesSent("/big.jar"), 2 * static_cast<long long>(big.size()));

  // Cuts too short to count as progress use up the retries, one by one.
  setRetryTiming({.backoff = 10ms, .maxRetryAfter = 300ms});
  server_.heal();
  server_.inject(Fault::kCutAfter, "/big.jar", 100 * 1024);
  DownloadOptions o = options();
  o.expectedDigest = base::sha1Hex(big);
  std::vector<int> announced;
  o.onRetry = [&](int retry, int, const base::Error&) { announced.push_back(retry); };
  DownloadResult got = DownloadFile(server_.url("/big.jar"), dir_ / "again.jar", o);
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.attempts, kTransientRetries + 1);
  EXPECT_EQ(announced, (std::vector<int>{1, 2, 3}));
}

// A server that cannot continue a file (it ignores ranges, or its file's validator changes
// on every reply) sends all of it each time: a link that breaks after more than a megabyte
// then gets its retries and no more, while one that can continue brings the file home.
TEST_F(Resume, CutsAfterAMegabyteEndOnAServerThatCannotContinue) {
  const std::string big = testing::noisyBody(4 * 1024 * 1024);
  server_.put("/big.jar", big);
  constexpr long long kCut = 1280 * 1024;
  struct Case {
    const char* name;
    Fault server;
    bool ok;
    int attempts;
    std::vector<int> announced;
    std::vector<std::string> ranges;
  };
  const std::string rest = "bytes=" + std::to_string(kCut) + "-";
  const Case cases[] = {
      {"ignores ranges",
       Fault::kIgnoreRange,
       false,
       kTransientRetries + 1,
       {1, 2, 3},
       {"", rest, rest, rest}},
      {"validator changes",
       Fault::kNewValidator,
       false,
       kTransientRetries + 1,
       {1, 2, 3},
       {"", rest, rest, rest}},
      {"continues",
       Fault::kNone,
       true,
       4,
       {1},
       {"", rest, "bytes=" + std::to_string(2 * kCut) + "-",
        "bytes=" + std::to_string(3 * kCut) + "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.heal();
    server_.inject(Fault::kCutAfter, "/big.jar", kCut);
    if (c.server != Fault::kNone) server_.inject(c.server, "/big.jar");
    const size_t before = server_.ranges("/big.jar").size();
    DownloadOptions o = options();
    o.expectedDigest = base::sha1Hex(big);
    std::vector<int> announced;
    o.onRetry = [&](int retry, int, const base::Error&) { announced.push_back(retry); };
    // A call that never ends is stopped, so that it fails here instead of hanging.
    std::atomic<bool> stop{false};
    o.stop = &stop;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread watchdog([&] {
      std::unique_lock lock(mutex);
      if (!ended.wait_for(lock, 20s, [&] { return done; })) stop = true;
    });
    const fs::path target = dir_ / (std::string(c.name) + ".jar");
    DownloadResult got = DownloadFile(server_.url("/big.jar"), target, o);
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ended.notify_all();
    watchdog.join();
    EXPECT_FALSE(stop.load()) << "still retrying after 20 s";
    EXPECT_EQ(got.ok(), c.ok) << got.status.error().message();
    EXPECT_EQ(got.attempts, c.attempts);
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(rangesAfterOf(server_, "/big.jar", before), c.ranges);
    EXPECT_EQ(fs::exists(target), c.ok);
    if (c.ok) {
      EXPECT_EQ(readText(target), big);
    }
  }
}

// Whatever is wrong with the kept part, the result is the exact file, from byte 0.
TEST_F(Resume, AKeptPartThatCannotBeTrustedStartsOver) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::vector<std::string> ranges;  // of the second call
  };
  const Case cases[] = {
      {"part longer than the file",
       [this] { std::ofstream(part_, std::ios::app) << std::string(content_.size(), 'z'); },
       {"bytes=" + std::to_string(100'000 + content_.size()) + "-", ""}},
      {"side file missing", [this] { fs::remove(side_); }, {""}},
      {"side file broken", [this] { writeText(side_, "{\"bytes\": \"many\""); }, {""}},
      {"side file of another address",
       [this] {
         std::string side = readText(side_);
         side.replace(side.find("/lib.jar"), 8, "/old.jar");
         writeText(side_, side);
       },
       {""}},
      {"part shorter than the side file says", [this] { fs::resize_file(part_, 10); }, {""}},
      // The digest decides: a resumed file that is wrong starts over once, from byte 0.
      {"kept bytes corrupted",
       [this] {
         std::fstream f(part_, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(5);
         f.put('!');
       },
       {"bytes=100000-", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "libraries");
    leavePartial(100'000);
    const size_t before = server_.ranges("/lib.jar").size();
    c.spoil();
    DownloadResult got = fetch(options());
    ASSERT_TRUE(got.ok()) << got.status.error().message();
    EXPECT_EQ(readText(target_), content_);
    auto ranges = server_.ranges("/lib.jar");
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<long>(before), ranges.end()),
              c.ranges);
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_FALSE(fs::exists(side_));
  }
}

// The side file is opened as the partial file is: a link or a FIFO there is not ours, and a
// FIFO must not hold the download up.
TEST_F(Resume, ASideFileThatIsNotARegularFileIsNotRead) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    fs::remove_all(dir_ / "libraries");
    leavePartial(100'000);
    const std::string side = readText(side_);
    const size_t before = server_.ranges("/lib.jar").size();
    fs::remove(side_);
    const fs::path other = dir_ / (fifo ? "pipe" : "other.resume");
    std::thread writer;
    if (fifo) {
      // The side file's own bytes, to whoever opens it for reading.
      ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
      fs::create_hard_link(other, side_);
      writer = std::thread([&] {
        // A look that opens and closes it without reading leaves this write without a
        // reader: an error, not a signal that ends the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        base::UniqueFd fd(::open(other.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd) (void)!::write(fd.get(), side.data(), side.size());
      });
    } else {
      writeText(other, side);
      fs::create_symlink(other, side_);
    }
    DownloadResult got = fetch(options());
    if (writer.joinable()) {
      // Nobody read it: a reader of our own lets the writer end.
      base::UniqueFd reader(::open(other.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      writer.join();
    }
    ASSERT_TRUE(got.ok()) << got.status.error().message();
    EXPECT_EQ(readText(target_), content_);
    EXPECT_EQ(rangesAfter(server_, before), std::vector<std::string>{""});
    fs::remove(other);
  }
}

// A refusal of the rest that says "not now" (408, 429, 503) keeps the bytes for the next
// attempt; any other one may never give the rest, so all of it is asked for at once, in the
// same call.
TEST_F(Resume, ARefusedRangeKeepsItsBytesOnlyWhenTheRefusalPasses) {
  struct Case {
    int status;
    bool passing;
  };
  const Case cases[] = {{400, false}, {403, false}, {412, false},
                        {408, true},  {429, true},  {503, true}};
  const std::string rest = "bytes=100000-";
  const auto size = static_cast<long long>(content_.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fs::remove_all(dir_ / "libraries");
    leavePartial(100'000);
    const size_t before = server_.ranges("/lib.jar").size();
    const long long sentBefore = server_.bytesSent("/lib.jar");
    server_.inject(Fault::kRefuse, "/lib.jar", c.status, 1);
    DownloadResult got = fetch(options());
    ASSERT_TRUE(got.ok()) << got.status.error().message();
    EXPECT_EQ(got.attempts, 2);
    EXPECT_EQ(readText(target_), content_);
    EXPECT_EQ(rangesAfter(server_, before),
              (std::vector<std::string>{rest, c.passing ? rest : ""}));
    EXPECT_EQ(server_.bytesSent("/lib.jar") - sentBefore, c.passing ? size - 100'000 : size);
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_FALSE(fs::exists(side_));
  }

  // A server that keeps saying "not now" ends the call after its retries with the bytes
  // still kept; the next call asks for the rest again.
  fs::remove_all(dir_ / "libraries");
  leavePartial(100'000);
  size_t before = server_.ranges("/lib.jar").size();
  server_.inject(Fault::kRefuse, "/lib.jar", 503);
  DownloadResult got = fetch(options());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.httpStatus, 503);
  EXPECT_EQ(rangesAfter(server_, before), std::vector<std::string>(kTransientRetries + 1, rest));
  EXPECT_EQ(fs::file_size(part_), 100'000u);
  EXPECT_TRUE(fs::exists(side_));
  server_.heal();
  before = server_.ranges("/lib.jar").size();
  got = fetch(options());
  ASSERT_TRUE(got.ok()) << got.status.error().message();
  EXPECT_EQ(got.resumedFrom, 100'000);
  EXPECT_EQ(rangesAfter(server_, before), std::vector<std::string>{rest});
  EXPECT_EQ(readText(target_), content_);
}

// A 206 must be the rest of the very file the kept bytes came from, to its end; else the
// file starts over. Without a digest nothing else would notice.
TEST_F(Resume, ARestThatDoesNotFitTheKeptBytesStartsOver) {
  struct Case {
    testing::OddPartial odd;
    bool knownLength;
  };
  const Case cases[] = {
      {testing::kEndsEarly, false},
      {testing::kLongerFile, true},
      {testing::kOtherValidator, false},
      {testing::kNoValidator, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.odd));
    fs::remove_all(dir_ / "libraries");
    leavePartial(100'000, false);
    const size_t before = server_.ranges("/lib.jar").size();
    server_.inject(Fault::kOddPartial, "/lib.jar", c.odd, 1);
    DownloadOptions o = undigested();
    if (c.knownLength) o.expectedLength = static_cast<int64_t>(content_.size());
    DownloadResult got = fetch(o);
    ASSERT_TRUE(got.ok()) << got.status.error().message();
    EXPECT_EQ(got.resumedFrom, 0);
    EXPECT_EQ(readText(target_), content_);
    EXPECT_EQ(rangesAfter(server_, before), (std::vector<std::string>{"bytes=100000-", ""}));
    EXPECT_FALSE(fs::exists(part_));
    EXPECT_FALSE(fs::exists(side_));
  }
}

// A server that went silent gets half a stall limit more in all, not a full one per retry;
// each retry is announced before its wait.
TEST_F(Resume, AStallCostsAStallLimitAndAHalfRetriesIncluded) {
  base::setHttpStallLimit(2s);
  server_.inject(Fault::kStallAfterHeaders, "/lib.jar");
  std::vector<int> announced;
  DownloadOptions o = options();
  o.onRetry = [&](int retry, int of, const base::Error& reason) {
    announced.push_back(retry);
    EXPECT_EQ(of, kTransientRetries);
    EXPECT_TRUE(reason.is(base::kErrTimeout)) << reason.message();
  };
  const auto started = std::chrono::steady_clock::now();
  DownloadResult got = fetch(o);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.status.error().is(base::kErrTimeout)) << got.status.error().message();
  EXPECT_EQ(got.attempts, 2);
  EXPECT_EQ(announced, std::vector<int>{1});
  // A stall limit per attempt would be four of them.
  EXPECT_LT(took, 7s);
}

TEST_F(Resume, APartThatIsALinkIsNeverFollowed) {
  const fs::path victim = dir_ / "victim.txt";
  writeText(victim, "not yours");
  fs::create_directories(part_.parent_path());
  fs::create_symlink(victim, part_);
  DownloadResult got = fetch(options());
  ASSERT_TRUE(got.ok()) << got.status.error().message();
  EXPECT_EQ(readText(victim), "not yours");
  EXPECT_EQ(readText(target_), content_);
  EXPECT_EQ(server_.ranges("/lib.jar"), std::vector<std::string>{""});
  EXPECT_FALSE(fs::exists(fs::symlink_status(part_)));
}

TEST_F(Resume, EveryTransferCutAfterOneByteGivesUpAfterFourAttempts) {
  server_.inject(Fault::kCutAfter, "/lib.jar", 1);
  const auto started = std::chrono::steady_clock::now();
  DownloadResult got = fetch(options());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.attempts, 4);
  EXPECT_EQ(got.failedStep, DownloadStep::kTransfer) << got.status.error().message();
  // Each attempt went on from the byte the one before had reached.
  EXPECT_EQ(server_.ranges("/lib.jar"),
            (std::vector<std::string>{"", "bytes=1-", "bytes=2-", "bytes=3-"}));
  // The last attempt's error, and the four bytes kept for the next call.
  EXPECT_NE(got.status.error().message().find("lib.jar"), std::string::npos);
  EXPECT_EQ(fs::file_size(part_), 4u);
  EXPECT_FALSE(fs::exists(target_));
}

TEST_F(Resume, WhatIsRetriedAndWhatIsNot) {
  struct Case {
    Fault fault;
    long long param;
    int attempts;  // with the fault on every request
  };
  const Case cases[] = {
      {Fault::kServerError, 0, 4},
      {Fault::kUnavailable, -1, 4},
      {Fault::kCloseAtConnect, 0, 4},
      // After a stall the rest of the retries share half a stall limit.
      {Fault::kStallAfterHeaders, 0, 2},
      {Fault::kNotFoundNoBody, 0, 1},
      // A complete fresh body with the wrong digest is what the server has: not retried.
      {Fault::kHtmlPage, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::faultName(c.fault));
    server_.heal();
    server_.inject(c.fault, c.fault == Fault::kCloseAtConnect ? "" : "/lib.jar", c.param);
    DownloadResult got = fetch(options());
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.attempts, c.attempts) << got.status.error().message();
    // The installer's wrong file is put in place for its next check to see.
    EXPECT_EQ(fs::exists(target_), c.fault == Fault::kHtmlPage);
    fs::remove(target_);
  }
}

TEST_F(Resume, RetryAfterIsHonouredUpToItsCap) {
  server_.inject(Fault::kUnavailable, "/lib.jar", 99999, 1);
  const auto started = std::chrono::steady_clock::now();
  DownloadResult got = fetch(options());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(got.ok()) << got.status.error().message();
  EXPECT_EQ(got.attempts, 2);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
}

TEST_F(Resume, TheStopEndsABackOffAtOnce) {
  setRetryTiming({.backoff = 60s, .maxRetryAfter = 60s});
  server_.inject(Fault::kServerError, "/lib.jar");
  std::atomic<bool> stop{false};
  DownloadOptions o = options();
  o.stop = &stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  DownloadResult got = fetch(o);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  stopper.join();
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.attempts, 1);
}

TEST_F(Resume, AKilledRunIsResumedByTheNextOne) {
  // Larger than the write buffer, so part of it reaches the disk before the stall.
  const std::string big = testing::noisyBody(3 * 1024 * 1024);
  server_.put("/big.jar", big);
  server_.inject(Fault::kStallMidBody, "/big.jar");
  DownloadOptions o = options();
  o.expectedDigest = base::sha1Hex(big);
  const fs::path target = dir_ / "big.jar";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    (void)DownloadFile(server_.url("/big.jar"), target, o);
    ::_exit(0);
  }
  for (int i = 0; i < 1000 && server_.hits("/big.jar") < 1; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(500ms);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(server_.hits("/big.jar"), 1);
  const long long kept = static_cast<long long>(fs::file_size(dir_ / "big.jar.part"));
  ASSERT_EQ(kept, 1024 * 1024);

  server_.heal();
  const long long sentBefore = server_.bytesSent("/big.jar");
  DownloadResult got = DownloadFile(server_.url("/big.jar"), target, o);
  ASSERT_TRUE(got.ok()) << got.status.error().message();
  EXPECT_EQ(readText(target), big);
  EXPECT_EQ(got.resumedFrom, kept);
  EXPECT_EQ(server_.bytesSent("/big.jar") - sentBefore, static_cast<long long>(big.size()) - kept);
  EXPECT_FALSE(fs::exists(dir_ / "big.jar.part"));
  EXPECT_FALSE(fs::exists(dir_ / "big.jar.part.resume"));
}

TEST_F(Resume, WithoutTheOptionNothingIsKeptOrRetried) {
  server_.inject(Fault::kCutAfter, "/lib.jar", 100'000, 1);
  DownloadOptions o = options(0);
  o.resume = false;
  EXPECT_FALSE(fetch(o).ok());
  EXPECT_FALSE(fs::exists(part_));
  EXPECT_FALSE(fs::exists(side_));
  DownloadResult got = fetch(o);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(server_.ranges("/lib.jar"), (std::vector<std::string>{"", ""}));
}

}  // namespace
}  // namespace velmor::network
