// The OpenJDK archive and the stand-in game inside it.
#include <chrono>
#include <regex>
#include <set>

#include "base/digest.h"
#include "base/files.h"
#include "base/text.h"
#include "tests/tools/archive_reader.h"
#include "tests/tools/sandbox_service.h"
#include "tools/sandbox/png_image.h"

namespace velmor::sandbox {
namespace {

TEST_F(SandboxService, OpenJdkArchivesMatchTheirDigestsAndUnpack) {
  // The left column is the key in the deployment's digest table, the right one the file served.
  // Their spellings differ, for example amd64 against x64 and darwin against macos, so neither can
  // be derived from the other by simple joining.
  const std::vector<std::pair<std::string, std::string>> table = {
      {"linux_amd64", "openjdk-21.0.2_linux-x64_bin.tar.gz"},
      {"linux_arm64", "openjdk-21.0.2_linux-aarch64_bin.tar.gz"},
      {"darwin_amd64", "openjdk-21.0.2_macos-x64_bin.tar.gz"},
      {"darwin_arm64", "openjdk-21.0.2_macos-aarch64_bin.tar.gz"},
      {"windows_amd64", "openjdk-21.0.2_windows-x64_bin.zip"},
  };
  for (const auto& [key, file] : table) {
    std::string bytes = fetch(jdkUrl(file));
    // The digest of the served bytes is compared with both published copies, the .sha256 file
    // beside the archive and the deployment's table, so the two cannot drift apart. The text file
    // is trimmed because white space around the digest is allowed.
    std::string digest = base::sha256Hex(bytes);
    EXPECT_EQ(base::trimSpace(fetch(jdkUrl(file + ".sha256"))), digest) << file;
    EXPECT_EQ(dep().OpenJdkArchiveSha256.at(key), digest) << key;

    // Exactly one executable named java in each.
    int javas = 0;
    for (const auto& [name, item] : testing::readArchive(bytes)) {
      // Only the last part of the path is compared, so the folder may differ between platforms.
      // Directories and links named java do not count.
      if (item.kind == 'f' && fs::path(name).filename() == "java") {
        ++javas;
        // All three execute bits must be set: 0755 passes, 0744 does not.
        EXPECT_EQ(item.mode & 0111, 0111) << file << " " << name;
        EXPECT_THAT(item.data, ::testing::StartsWith("#!/bin/sh\n"));
      }
    }
    EXPECT_EQ(javas, 1) << file;
  }

  TempDir java;
  testing::unpackArchive(fetch(jdkUrl("openjdk-21.0.2_linux-x64_bin.tar.gz")), java.path());
  fs::path exe = java / "jdk-21.0.2/bin/java";
  // The timeout keeps a script that hangs from blocking the whole test run.
  auto run = base::runWithTimeout(command({exe.string(), "-version"}), std::chrono::seconds(30));
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_TRUE(run->status.success());
  EXPECT_THAT(run->output, HasSubstr("openjdk version \"21.0.2\""));
  // Leaving off the first letter matches both "Error" and "error".
  EXPECT_THAT(run->output, Not(HasSubstr("rror")));
}

TEST_F(SandboxService, StandInGameCrashesAsToldAndKeepsSecrets) {
  TempDir java;
  testing::unpackArchive(fetch(jdkUrl("openjdk-21.0.2_linux-x64_bin.tar.gz")), java.path());
  TempDir home;
  fs::path game = home / "instances/Velmor";
  fs::create_directories(game);

  // The command line resembles a real launch, with two recognisable secrets among the JVM
  // properties. The checks below look for those exact strings, so they must change together with
  // the arguments.
  base::ProcessSpec spec;
  spec.argv = {(java / "jdk-21.0.2/bin/java").string(),
               "-Xms2048m",
               "-Dvelmor.auth.token=SECRET-TOKEN-1234",
               "-Dvelmor.key.op=OPKEY-5678",
               "-cp",
               "a.jar:b.jar",
               "net.fabricmc.loader.impl.launch.knot.KnotClient",
               "--username",
               "demo",
               "--accessToken",
               "0"};
  spec.workDir = game;
  spec.pipeStdout = true;
  spec.pipeStderr = true;
  auto child = base::ChildProcess::start(spec);
  ASSERT_TRUE(child) << child.error().message();
  // The child is waited for before its pipes are read. This relies on its output fitting into the
  // pipe buffers, because a child blocked on a full pipe would never exit.
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "exit status 3");

  // Reads until read() returns 0, which happens once every write end of the pipe is closed, or a
  // negative value on an error.
  auto drain = [](base::UniqueFd& fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  };
  std::string out = drain(child->stdoutPipe());
  std::string err = drain(child->stderrPipe());
  EXPECT_THAT(out, HasSubstr("Loading Minecraft 1.21.4"));
  EXPECT_FALSE(err.empty());
  for (const std::string& text : {out, err}) {
    EXPECT_THAT(text, Not(HasSubstr("SECRET-TOKEN-1234")));
    EXPECT_THAT(text, Not(HasSubstr("OPKEY-5678")));
  }

  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(game / "crash-reports")) reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u);
  // regex_match has to cover the whole name, so an extra prefix or suffix fails. The time is
  // written with dots between its parts, not colons.
  EXPECT_TRUE(
      std::regex_match(reports[0].filename().string(),
                       std::regex(R"(crash-\d{4}-\d{2}-\d{2}_\d{2}\.\d{2}\.\d{2}-client\.txt)")))
      << reports[0];
  std::string report = testing::readText(reports[0]);
  EXPECT_THAT(report, HasSubstr("\nDescription: "));
  EXPECT_THAT(report, HasSubstr("Exception: "));
  EXPECT_THAT(report, Not(HasSubstr("SECRET-TOKEN-1234")));
  // Nothing outside the game directory.
  std::vector<std::string> top;
  // Listing home and comparing it exactly would reveal any other entry the game had created there;
  // the same is done for the game directory below.
  for (const auto& e : fs::directory_iterator(home.path())) top.push_back(e.path().filename());
  EXPECT_EQ(top, std::vector<std::string>{"instances"});
  std::vector<std::string> inGame;
  for (const auto& e : fs::directory_iterator(game)) inGame.push_back(e.path().filename());
  EXPECT_EQ(inGame, std::vector<std::string>{"crash-reports"});
}

}  // namespace
}  // namespace velmor::sandbox
