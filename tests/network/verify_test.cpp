#include "internal/network/verify.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/digest.h"
#include "internal/network/channel.h"
#include "tests/support/fifo_releaser.h"
#include "tests/support/temp_dir.h"

namespace velmor::network {
namespace {

using testing::TempDir;
using testing::writeText;

TEST(VerifyFiles, AnswersInTheOrderAsked) {
  TempDir dir;
  std::vector<FileCheck> checks;
  std::vector<bool> expected;
  for (int i = 0; i < 300; ++i) {
    std::string body(static_cast<size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26));
    auto path = dir / std::to_string(i);
    switch (i % 5) {
      case 0:  // right content
        writeText(path, body);
        checks.push_back({path, base::sha1Hex(body)});
        expected.push_back(true);
        break;
      case 1:  // wrong content, even with the right size
        writeText(path, body + "!");
        checks.push_back({path, base::sha1Hex(body + "?")});
        expected.push_back(false);
        break;
      case 2:  // missing
        checks.push_back({path, base::sha1Hex(body)});
        expected.push_back(false);
        break;
      case 3:  // no SHA-1: any readable file
        writeText(path, body);
        checks.push_back({path, ""});
        expected.push_back(true);
        break;
      default:  // no SHA-1 and missing
        checks.push_back({path, ""});
        expected.push_back(false);
    }
  }
  EXPECT_EQ(VerifyFiles(checks), expected);
  EXPECT_TRUE(VerifyFiles({}).empty());

  // Checks named one by one, some while others are already being hashed, answer the same.
  VerifyQueue queue;
  for (size_t i = 0; i < checks.size(); ++i) {
    EXPECT_EQ(queue.add(checks[i]), i);
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(queue.finish(), expected);
  EXPECT_TRUE(VerifyQueue().finish().empty());
}

// Something that is not a regular file where a file should be is no file: a FIFO is never
// waited on (it would wait for a writer for ever), a device is never read.
TEST(VerifyFiles, WhatIsNotARegularFileIsMissingAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir / "pipe", dir / "to-pipe");
  std::filesystem::create_directory(dir / "folder");
  writeText(dir / "file", "");
  const std::string empty = base::sha1Hex("");
  std::vector<FileCheck> checks;
  for (const std::string& path : {(dir / "pipe").string(), (dir / "to-pipe").string(),
                                  (dir / "folder").string(), std::string("/dev/null")}) {
    checks.push_back({path, empty});
    checks.push_back({path, ""});
  }
  // A regular file with that content passes, beside them.
  checks.push_back({dir / "file", empty});
  std::vector<bool> expected(checks.size(), false);
  expected.back() = true;

  auto answer = std::async(std::launch::async, [&] { return VerifyFiles(checks); });
  const bool ended = answer.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "a check waits on the FIFO";
  if (!ended) {
    // A writer that comes and goes lets a waiting reader see an empty stream.
    testing::FifoReleaser release(dir / "pipe");
    answer.wait();
  }
  EXPECT_EQ(answer.get(), expected);
}

TEST(Channel, DeliversEverythingThenEnds) {
  Channel<int> channel;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&channel, t] {
      for (int i = 0; i < 250; ++i) channel.send(t * 1000 + i);
    });
  }
  std::thread closer([&] {
    for (auto& s : senders) s.join();
    channel.close();
  });
  long sum = 0;
  int count = 0;
  while (auto v = channel.receive()) {
    sum += *v;
    ++count;
  }
  closer.join();
  EXPECT_EQ(count, 1000);
  EXPECT_EQ(sum, 4 * (249 * 250 / 2) + 250 * (0 + 1000 + 2000 + 3000));
  EXPECT_FALSE(channel.send(1));
}

}  // namespace
}  // namespace velmor::network
