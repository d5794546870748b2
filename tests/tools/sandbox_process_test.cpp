// The sandbox process itself: its first line, its options and its command line.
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

// Checks that the port in the announced line is the one used throughout the deployment file, since
// clients learn the addresses from these two places.
TEST_F(SandboxService, FirstLineAndDeploymentFileNameTheBoundPort) {
  std::smatch m;
  const std::string line = sandbox().firstLine();
  ASSERT_TRUE(std::regex_match(
      line, m, std::regex(R"(velmor-sandbox listening on (http://127\.0\.0\.1:(\d+)))")))
      << line;
  // Port 0 only asks the system for a free port, so the line must give the port that was really
  // bound.
  EXPECT_NE(m[2].str(), "0");
  const std::string base = m[1].str();

  auto text = base::readFile(dir_->path() / "deployment.json");
  ASSERT_TRUE(text);
  base::Json written = base::parseJson(*text).value();
  // The written keys must equal those of the built-in deployment. A field added there but not
  // written by the sandbox fails here, and so does a surplus key.
  std::set<std::string> keys;
  for (const auto& [k, v] : written.items()) keys.insert(k);
  std::set<std::string> fields;
  const base::Json build = base::Deployment::fromBuild().toJson();
  for (const auto& [k, v] : build.items()) fields.insert(k);
  EXPECT_EQ(keys, fields);

  // Every string value must point at the sandbox, apart from the two handled by name. A new
  // address that still leads elsewhere is therefore caught without listing it here; values that
  // are not strings, such as the digest table, are skipped.
  for (const auto& [k, v] : written.items()) {
    if (k == "GameServerAddress") {
      EXPECT_EQ(v, "127.0.0.1:25565");
    } else if (k == "ModLibraryFileHosts") {
      // Host and port, no scheme: the library's files come from the sandbox itself.
      EXPECT_EQ(v, base.substr(std::string("http://").size()));
    } else if (v.is_string()) {
      EXPECT_THAT(v.get<std::string>(), ::testing::StartsWith(base)) << k;
    }
  }
  EXPECT_EQ(dep().ServerApiBaseUrl, base);
  std::set<std::string> archives;
  for (const auto& [k, v] : dep().OpenJdkArchiveSha256) archives.insert(k);
  EXPECT_EQ(archives, (std::set<std::string>{"darwin_amd64", "darwin_arm64", "linux_amd64",
                                             "linux_arm64", "windows_amd64"}));
}

TEST(SandboxServiceOptions, OfferUpdateAndLatency) {
  TempDir dir;
  // Options are read at start, so this test runs a process of its own and learns its addresses
  // from the file that process writes.
  SandboxProcess sandbox(kBinary, {"--offer-update", "1.2.0", "--latency-ms", "300",
                                   "--deployment-out", (dir / "d.json").string()});
  auto d = base::loadDeploymentFile(dir / "d.json");
  ASSERT_TRUE(d);
  base::Json manifest = fetchJson(d->WebSiteBaseUrl + "/cdn/version.json");
  EXPECT_EQ(manifest["version"], "1.2.0");
  expectUpdateBuilds(*d, manifest, "1.2.0");

  // Only a lower bound is checked, so a slow machine cannot fail the test. The steady clock is
  // unaffected by changes to the system time.
  auto started = std::chrono::steady_clock::now();
  fetch(d->ServerApiBaseUrl + "/stats");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

  auto status = sandbox.stop();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << status->text();
}

TEST(SandboxServiceOptions, APortInUseIsNotShared) {
  SandboxProcess first(kBinary);
  const std::string port = first.baseUrl().substr(first.baseUrl().rfind(':') + 1);
  // The timeout matters if the second process does manage to listen, as it would then keep serving
  // instead of exiting. Status 1 stands for a failed start, against 2 for a bad command line in
  // the next test.
  auto second =
      base::runWithTimeout(command({kBinary.string(), "--port", port}), std::chrono::seconds(30));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status.text(), "exit status 1");
  EXPECT_THAT(second->output, HasSubstr("cannot listen on 127.0.0.1:" + port));
}

TEST(SandboxServiceOptions, BadCommandLinesAreRefused) {
  // The first entry spells out its type because nested braces alone give the compiler nothing to
  // deduce. The cases include a port above 65535, exit codes on either side of 0 to 255, a version
  // containing a path, and an option without its value.
  for (std::vector<std::string> args : {std::vector<std::string>{"--port", "70000"},
                                        {"--game-exit", "-1"},
                                        {"--game-exit", "256"},
                                        {"--offer-update", "../1.2"},
                                        {"--latency-ms", "x"},
                                        {"--bogus", "1"},
                                        {"--port"}}) {
    args.insert(args.begin(), kBinary.string());
    auto run = base::runWithTimeout(command(args), std::chrono::seconds(30));
    ASSERT_TRUE(run);
    // After the program's path is inserted at the front, args[1] is the option under test.
    EXPECT_EQ(run->status.text(), "exit status 2") << args[1];
    EXPECT_THAT(run->output, HasSubstr("usage: velmor-sandbox")) << args[1];
  }
}

}  // namespace
}  // namespace velmor::sandbox
