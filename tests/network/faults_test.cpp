// The download engine against servers that misbehave: every transfer ends in bounded time,
// no file under its final name is ever cut, a bad reply is never kept as a document, and
// what a killed download leaves behind does not pile up.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/digest.h"
#include "base/http.h"
#include "internal/network/cache.h"
#include "internal/network/download_file.h"
#include "internal/network/download_stream.h"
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

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class EngineFaults : public ::testing::Test {
 protected:
  // Documents with nothing stored are retried: the waits between tries shrink with the rest.
  void SetUp() override {
    base::setHttpStallLimit(1s);
    setRetryTiming({.backoff = 10ms, .maxRetryAfter = 100ms});
  }
  void TearDown() override {
    base::setHttpStallLimit(60s);
    setRetryTiming({});
  }
  TempDir dir_;
};

TEST_F(EngineFaults, AFileDownloadEndsAndKeepsTheEarlierFile) {
  const std::string content(64 * 1024, 'L');
  struct Case {
    Fault fault;
    DownloadStep step;
  };
  const Case cases[] = {
      {Fault::kStallAfterHeaders, DownloadStep::kTransfer},
      {Fault::kStallMidBody, DownloadStep::kTransfer},
      {Fault::kCutBody, DownloadStep::kTransfer},
      {Fault::kNotFoundNoBody, DownloadStep::kStatus},
      {Fault::kServerError, DownloadStep::kStatus},
      {Fault::kCloseAtConnect, DownloadStep::kRequest},
      {Fault::kHtmlPage, DownloadStep::kChecksum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::faultName(c.fault));
    FaultServer server;
    server.put("/lib.jar", content);
    server.inject(c.fault);
    const fs::path target = dir_ / testing::faultName(c.fault) / "lib.jar";
    writeText(target, "earlier copy");
    DownloadOptions options;
    options.digest = base::HashAlgorithm::kSha1;
    options.expectedDigest = base::sha1Hex(content);
    const auto started = std::chrono::steady_clock::now();
    DownloadResult got = DownloadFile(server.url("/lib.jar"), target, options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(got.failedStep, c.step) << got.status.error().message();
    // A wrong checksum puts the file in place so that the next check sees the mismatch;
    // every other failure leaves the earlier file as it was.
    if (c.step != DownloadStep::kChecksum) {
      EXPECT_EQ(readText(target), "earlier copy");
    }
    EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"lib.jar"});
    if (c.step == DownloadStep::kStatus) {
      EXPECT_EQ(got.status.error().message(),
                fmt::format("GET {} ({})", server.url("/lib.jar"),
                            c.fault == Fault::kServerError ? 500 : 404));
    }

    server.heal();
    got = DownloadFile(server.url("/lib.jar"), target, options);
    ASSERT_TRUE(got.ok()) << got.status.error().message();
    EXPECT_EQ(readText(target), content);
  }
}

TEST_F(EngineFaults, PromisedLengthWithoutBytesIsAnIncompleteDownload) {
  FaultServer server;
  server.put("/mod.jar", std::string(3000, 'm'));
  server.inject(Fault::kEmptyBody);
  DownloadOptions options;
  options.requireDeclaredLength = true;
  DownloadResult got = DownloadFile(server.url("/mod.jar"), dir_ / "mod.jar", options);
  EXPECT_EQ(got.failedStep, DownloadStep::kLength);
  EXPECT_EQ(got.status.error().message(), "incomplete download: expected 3000 bytes, got 0 bytes");
  EXPECT_FALSE(fs::exists(dir_ / "mod.jar"));
}

TEST_F(EngineFaults, SizeBoundEndsAnEndlessBody) {
  FaultServer server;
  server.inject(Fault::kEndless);
  DownloadOptions options;
  options.maxLength = 1024 * 1024;
  DownloadResult got = DownloadFile(server.url("/doc.json"), dir_ / "doc.json", options);
  EXPECT_EQ(got.failedStep, DownloadStep::kTooLarge);
  EXPECT_EQ(got.status.error().message(), "file larger than 1048576 bytes");
  EXPECT_TRUE(namesIn(dir_.path()).empty());
}

TEST(BulkDownloadStop, EndsStalledTransfersWithinAboutASecond) {
  // The stall limit stays at its 60 s default: only the stop can end these transfers.
  FaultServer server;
  server.inject(Fault::kNotFoundNoBody, "/missing");
  server.inject(Fault::kStallMidBody, "/stalled");
  TempDir dir;
  std::vector<DownloadEntry> entries;
  for (int i = 0; i < 5; ++i) {
    entries.push_back(
        {server.url("/stalled/" + std::to_string(i)), dir / std::to_string(i), "", 0});
  }
  // Queued behind the stalled ones would be no good: the error comes from a free worker.
  entries.push_back({server.url("/missing"), dir / "missing", "", 0});
  DownloadStream stream = StartDownloadEntries(entries);
  auto first = stream.next();
  ASSERT_TRUE(first.has_value());
  ASSERT_FALSE(first->ok());
  EXPECT_EQ(first->error().message(), "GET " + server.url("/missing") + " (404)");
  // Wait until the stalled transfers are really under way and the 404's connection, which
  // the server counts until its handler has returned, is gone.
  for (int i = 0; i < 500 && server.openConnections() != 5; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.openConnections(), 5);
  const auto started = std::chrono::steady_clock::now();
  stream.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

struct Version {
  std::string id;
};
void from_json(const base::Json& j, Version& v) {
  j.at("id").get_to(v.id);
}

class DocumentFaults : public EngineFaults {
 protected:
  static constexpr const char* kGood = R"({"id":"1.21.4","libraries":[]})";
};

TEST_F(DocumentFaults, ABadReplyIsNeverStoredAndTheNextUseHeals) {
  const Fault faults[] = {Fault::kHtmlPage,    Fault::kCutBody,        Fault::kEmptyBody,
                          Fault::kServerError, Fault::kNotFoundNoBody, Fault::kStallMidBody,
                          Fault::kEndless,     Fault::kCloseAtConnect};
  for (Fault fault : faults) {
    SCOPED_TRACE(testing::faultName(fault));
    FaultServer server;
    server.put("/v.json", kGood, "application/json");
    server.inject(fault);
    const fs::path path = dir_ / testing::faultName(fault) / "v.json";
    Cache cache{path, server.url("/v.json"), "", false};
    Version v;
    base::Status st = cache.Get(v);
    ASSERT_FALSE(st.ok());
    // A reply that arrived whole but does not decode fails with the decoding error.
    EXPECT_EQ(st.error().is(ErrDataNotCached), fault != Fault::kHtmlPage) << st.error().message();
    EXPECT_FALSE(fs::exists(path));
    if (fs::exists(path.parent_path())) {
      EXPECT_TRUE(namesIn(path.parent_path()).empty());
    }

    server.heal();
    ASSERT_TRUE(cache.Get(v).ok());
    EXPECT_EQ(v.id, "1.21.4");
    EXPECT_EQ(readText(path), kGood);
  }
}

TEST_F(DocumentFaults, AStoredCopyThatDoesNotDecodeIsFetchedAgain) {
  FaultServer server;
  server.put("/v.json", kGood, "application/json");
  struct Case {
    const char* name;
    std::string stored;
  };
  const Case cases[] = {
      {"html", "<html>maintenance</html>"},
      {"cut", std::string(kGood).substr(0, 12)},
      {"wrong shape", R"({"name":"no id here"})"},
  };
  int fetches = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / c.name / "v.json";
    writeText(path, c.stored);
    Version v;
    ASSERT_TRUE((Cache{path, server.url("/v.json"), "", false}.Get(v).ok()));
    EXPECT_EQ(v.id, "1.21.4");
    EXPECT_EQ(readText(path), kGood);
    EXPECT_EQ(server.hits("/v.json"), ++fetches);
  }
}

TEST_F(DocumentFaults, AFailedRefreshKeepsTheGoodStoredCopy) {
  FaultServer server;
  server.inject(Fault::kHtmlPage);
  const fs::path path = dir_ / "manifest.json";
  writeText(path, kGood);
  Version v;
  ASSERT_TRUE((Cache{path, server.url("/m.json"), "", true}.Get(v).ok()));
  EXPECT_EQ(v.id, "1.21.4");
  EXPECT_EQ(readText(path), kGood);
  EXPECT_EQ(server.hits("/m.json"), 1);
}

TEST_F(EngineFaults, AKilledDownloadLeavesNothingThatPilesUp) {
  FaultServer server;
  // Larger than the write buffer, so part of it reaches the disk before the stall.
  const std::string content(3 * 1024 * 1024, 'k');
  server.put("/lib.jar", content);
  server.inject(Fault::kStallMidBody);
  const fs::path target = dir_ / "libraries" / "lib.jar";
  const DownloadEntry entry{server.url("/lib.jar"), target, base::sha1Hex(content), 0};
  for (int round = 1; round <= 2; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      (void)DownloadFile(entry);
      ::_exit(0);
    }
    // Killed once the transfer is under way and its first megabyte is written.
    for (int i = 0; i < 1000 && server.hits("/lib.jar") < round; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(500ms);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(server.hits("/lib.jar"), round);
    EXPECT_FALSE(fs::exists(target));
    auto left = namesIn(target.parent_path());
    ASSERT_EQ(left.size(), 1u) << "round " << round;
    EXPECT_EQ(fs::file_size(target.parent_path() / left[0]), 1024u * 1024u);
  }
  server.heal();
  ASSERT_TRUE(DownloadFile(entry).ok());
  EXPECT_EQ(readText(target), content);
  EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"lib.jar"});
}

TEST(PartialFile, TwoWritersOfOneTargetDoNotMix) {
  TempDir dir;
  FaultServer server;
  const std::string a(512 * 1024, 'a');
  server.put("/a", a);
  server.inject(Fault::kStallMidBody, "/slow");
  const fs::path target = dir / "doc.json";
  // The first writer holds the partial file while it stalls; the second one meanwhile
  // writes under a name of its own and finishes whole.
  std::atomic<bool> stop{false};
  std::thread slow([&] {
    DownloadOptions options;
    options.stop = &stop;
    (void)DownloadFile(server.url("/slow"), target, options);
  });
  for (int i = 0; i < 500 && !fs::exists(dir / "doc.json.part"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(dir / "doc.json.part"));
  DownloadResult got = DownloadFile(server.url("/a"), target, {});
  ASSERT_TRUE(got.ok()) << got.status.error().message();
  EXPECT_EQ(readText(target), a);
  stop = true;
  slow.join();
  EXPECT_EQ(readText(target), a);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"doc.json"});
}

}  // namespace
}  // namespace velmor::network
