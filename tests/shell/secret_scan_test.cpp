// The scanner that the end-to-end tests rely on must find a leak wherever it is put.
#include "tests/support/secret_scan.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "base/process.h"
#include "tests/support/temp_dir.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

testing::SecretScan threeSecrets() {
  testing::SecretScan scan;
  scan.add(testing::kPasswordSecret, "pw-5e1f");
  scan.add(testing::kSessionTokenSecret, "tok-0a9c77");
  scan.add(testing::kModKeySecret, "key-d41d");
  return scan;
}

TEST(SecretScan, FindsEachSecretInText) {
  struct Case {
    const char* text;
    std::vector<std::string> found;  // names, in the order they were added
  };
  const Case cases[] = {
      {"2026/01/01 12:00:00 auth.cpp:10: signed in", {}},
      {"login demo pw-5e1f", {"password"}},
      {"{\"token\":\"tok-0a9c77\"}\n-Dvelmor.key.mod=key-d41d", {"session token", "mod key"}},
      {"pw-5e1 tok-0a9c7 key-d41", {}},  // cut short: not the secret
      {"pw-5e1ftok-0a9c77key-d41d", {"password", "session token", "mod key"}},
  };
  for (const auto& c : cases) {
    auto scan = threeSecrets();
    scan.scanText("sample", c.text);
    ASSERT_EQ(scan.hits().size(), c.found.size()) << c.text << "\n" << scan.report();
    for (size_t i = 0; i < c.found.size(); ++i) {
      EXPECT_EQ(scan.hits()[i].rfind(c.found[i] + " in sample: ", 0), 0u) << scan.hits()[i];
      // The report shows where, never a secret itself.
      for (const char* value : {"pw-5e1f", "tok-0a9c77", "key-d41d"}) {
        EXPECT_EQ(scan.hits()[i].find(value), std::string::npos) << scan.hits()[i];
      }
    }
  }
}

TEST(SecretScan, EmptySecretMatchesNothing) {
  testing::SecretScan scan;
  scan.add("session token", "");
  EXPECT_TRUE(scan.empty());
  scan.scanText("log", "any text at all");
  EXPECT_TRUE(scan.hits().empty()) << scan.report();
  EXPECT_EQ(scan.sourcesScanned(), 1u);
}

TEST(SecretScan, FolderHoldersMayKeepOnlyTheirOwnSecrets) {
  testing::TempDir dir;
  struct File {
    const char* path;
    const char* text;
    std::vector<std::string> found;
  };
  const File files[] = {
      {"data/app.log", "started\nsigned in\n", {}},
      {"data/auth_keys.json", "{\n  \"modKey\": \"key-d41d\"\n}", {}},
      {"data/remember_me.json",
       "{\"token\":\"tok-0a9c77\",\"password\":\"pw-5e1f\"}",
       {"password"}},
      {"data/instances/Velmor/crash-reports/crash.txt", "token tok-0a9c77", {"session token"}},
      // Only the holder at its own place is excused, not a file of the same name elsewhere.
      {"data/launch/auth_keys.json", "key-d41d", {"mod key"}},
      {"auth_keys.json", "key-d41d", {"mod key"}},
  };
  for (const auto& f : files) testing::writeText(dir / f.path, f.text);
  // A link is not followed: what it points at is scanned where it lives.
  fs::create_symlink(dir / "data/instances/Velmor/crash-reports/crash.txt", dir / "link");

  auto scan = threeSecrets();
  scan.scanFolder(dir.path(), testing::launcherSecretHolders("data"));
  EXPECT_EQ(scan.sourcesScanned(), std::size(files));
  size_t expected = 0;
  for (const auto& f : files) {
    for (const auto& name : f.found) {
      ++expected;
      const std::string prefix = name + " in " + (dir / f.path).string() + ": ";
      bool seen = false;
      for (const auto& hit : scan.hits()) seen = seen || hit.rfind(prefix, 0) == 0;
      EXPECT_TRUE(seen) << prefix << "\n" << scan.report();
    }
  }
  EXPECT_EQ(scan.hits().size(), expected) << scan.report();
}

TEST(SecretScan, FindsSecretsInCommandLinesAndInheritedEnvironments) {
  // A shell whose command line holds the password and whose environment holds the key,
  // with a child of its own that inherits the environment.
  base::ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", "sleep 30 & wait", "sh", "pw-5e1f"};
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "STAFF=key-d41d"};
  spec.newSession = true;
  auto child = base::ChildProcess::start(spec);
  ASSERT_TRUE(child.ok()) << child.error().message();
  const pid_t root = child->pid();
  std::vector<pid_t> tree;
  for (int i = 0; i < 250 && tree.size() < 2; ++i) {
    std::this_thread::sleep_for(20ms);
    tree = testing::processTree(root);
  }
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0], root);

  auto scan = threeSecrets();
  scan.scanProcesses(root);
  ::kill(-root, SIGKILL);
  (void)child->wait();

  const std::string report = scan.report();
  EXPECT_NE(report.find("password in command line of process " + std::to_string(root)),
            std::string::npos)
      << report;
  for (pid_t pid : tree) {
    EXPECT_NE(report.find("mod key in environment of process " + std::to_string(pid)),
              std::string::npos)
        << report;
  }
  EXPECT_EQ(report.find("session token"), std::string::npos) << report;
}

}  // namespace
}  // namespace velmor
