// Server mods from a hostile or clumsy service: addresses with blanks, replies that end
// before their body, documents without end, names and addresses megabytes long.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "backend/mods/server_mods.h"
#include "backend/mods/user_mods.h"
#include "base/digest.h"
#include "base/http.h"
#include "base/log.h"
#include "internal/env/env.h"
#include "tests/support/fault_server.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using testing::Fault;
using testing::FaultServer;
using testing::readText;

// Each test gets its own temporary folder and local server. Members are built in the order
// declared, and userMods_ needs dir_ and shell_ in its constructor, so it has to stay below them.
class ModDownloads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The limit is global to the process, which is why TearDown puts back 60s. One second keeps
    // the stalled download short and appears as "1s" in an expected message.
    base::setHttpStallLimit(1s);
    base::Deployment d = base::Deployment::fromBuild();
    d.ServerApiBaseUrl = server_.base();
    d.WebSiteBaseUrl = "https://web.example";
    serverMods_ = std::make_unique<ServerMods>(d, sink_, userMods_);
  }
  void TearDown() override { base::setHttpStallLimit(60s); }

  fs::path mods() const { return dir_ / "instances" / "Velmor" / "mods"; }
  base::Status check() { return serverMods_->checkModsManifest(server_.url("/mods.json"), mods()); }
  void manifest(const Json& entries) {
    server_.put("/mods.json", entries.dump(), "application/json");
  }

  testing::TempDir dir_;
  FaultServer server_;
  testing::RecordingEventSink sink_;
  testing::FakeShellPort shell_;
  UserMods userMods_{env::foldersUnder(dir_.path()), shell_};
  std::unique_ptr<ServerMods> serverMods_;
};

TEST_F(ModDownloads, AddressesAreRequestedAsAWebClientSendsThem) {
  struct Case {
    std::string name;
    std::string url;     // as the manifest has it
    std::string target;  // as the server receives it
  };
  // Blanks and non-ASCII letters become percent escapes of their UTF-8 bytes, so "ü" is sent as
  // %C3%BC. Brackets stay as they are, and an existing %20 is not escaped again into %2520.
  const Case cases[] = {
      {"My Mod.jar", "files/My Mod.jar", "/files/My%20Mod.jar"},
      {"Already%20Escaped.jar", "files/Already%20Escaped.jar", "/files/Already%20Escaped.jar"},
      {"Türkçe [1.21].jar", "files/Türkçe [1.21].jar", "/files/T%C3%BCrk%C3%A7e%20[1.21].jar"},
      {"plain.jar", "files/plain.jar", "/files/plain.jar"},
  };
  Json entries = Json::array();
  for (const Case& c : cases) {
    const std::string content = "jar of " + c.name;
    // The content is stored only under the escaped target, so a request spelled any other way
    // would not find it.
    server_.put(c.target, content);
    entries.push_back({{"name", c.name}, {"hash", base::sha256Hex(content)}, {"url", c.url}});
  }
  manifest(entries);
  base::Status st = check();
  ASSERT_TRUE(st.ok()) << st.error().message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file takes the manifest's name, not one decoded from the address:
    // "Already%20Escaped.jar" keeps its %20 on disk.
    EXPECT_EQ(readText(mods() / c.name), "jar of " + c.name);
    EXPECT_EQ(server_.hits(c.target), 1);
  }
}

TEST_F(ModDownloads, AnAddressThatCannotBeFormedIsNotRequested) {
  const std::string url = server_.url("/files/bad%zz.jar");
  base::Status st = installMod(mods(), url, "https://web.example");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "failed to create request: invalid URL escape \"%zz\"");
  // The failure has to come before any connection, as "zz" is not a pair of hex digits.
  EXPECT_TRUE(server_.targets().empty());
}

TEST_F(ModDownloads, TheStatusIsKnownBeforeTheBody) {
  // This length is the "expected 3000 bytes" of the empty-body case.
  server_.put("/files/a.jar", std::string(3000, 'a'));
  const std::string url = server_.url("/files/a.jar");
  struct Case {
    Fault fault;
    std::string message;
  };
  const Case cases[] = {
      {Fault::kNotFoundNoBody, "mod download failed with status 404: " + url},
      {Fault::kEmptyBody, "incomplete download: expected 3000 bytes, got 0 bytes"},
      {Fault::kStallAfterHeaders,
       "failed to download mod: Get \"" + url + "\": no data received for 1s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::faultName(c.fault));
    // Clears the fault of the round before, so each message comes from one fault alone.
    server_.heal();
    server_.inject(c.fault);
    base::Status st = installMod(mods(), url, "https://web.example");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), c.message);
    // A failed download must leave nothing under the mod's final name.
    EXPECT_FALSE(fs::exists(mods() / "a.jar"));
  }
}

TEST_F(ModDownloads, AnEndlessManifestFailsWithoutGrowingWithoutBound) {
  server_.inject(Fault::kEndless, "/mods.json");
  base::Status st = check();
  ASSERT_FALSE(st.ok());
  // The bound is 64 MiB: 64 * 1024 * 1024 = 67108864 bytes.
  EXPECT_EQ(st.error().message(), "failed to download manifest: Get \"" +
                                      server_.url("/mods.json") +
                                      "\": response body larger than 67108864 bytes");
}

TEST_F(ModDownloads, TextFromTheManifestIsCutBeforeLogsAndEvents) {
  base::initLogger(dir_.path());
  const std::string huge(2 * 1024 * 1024, 'x');
  const std::string content = "jar";
  // The first entry has an overlong name and is skipped; the second has a valid name but an
  // overlong address, so it is tried and fails. Both texts thus reach the code that reports them.
  manifest(Json::array({
      {{"name", huge + ".jar"}, {"hash", base::sha256Hex(content)}, {"url", "files/a.jar"}},
      {{"name", "a.jar"}, {"hash", base::sha256Hex(content)}, {"url", "files/" + huge}},
  }));
  base::Status st = check();
  ASSERT_FALSE(st.ok());
  // The error names a.jar, so the skipped entry did not end the run before the second was tried.
  EXPECT_EQ(st.error().message(), "mod a.jar indirilemedi veya doğrulanamadı (hash uyuşmazlığı)");
  // Either long text is 2097152 bytes, so a payload repeating one in full could not pass.
  for (const auto& e : sink_.events()) EXPECT_LT(e.payload.dump().size(), 2000u) << e.name;
  base::initLogger(dir_.path() / "other");  // lets go of the log file
  const std::string log = readText(dir_ / "app.log");
  EXPECT_NE(log.find("Skipping mod with invalid name"), std::string::npos);
  EXPECT_NE(log.find("Failed to install/update mod a.jar (attempt 3)"), std::string::npos);
  EXPECT_LT(log.size(), 64u * 1024) << "a line of the log repeats the whole name or address";
}

}  // namespace
}  // namespace velmor::backend
