// The diagnostic download of the update file.
#include <gtest/gtest.h>

#include "backend/update/updater.h"
#include "tests/support/http_fixture.h"
#include "tests/support/recording_ports.h"
#include "tests/support/temp_dir.h"

namespace velmor::backend {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::readText;
using testing::writeText;

// Builds a 256-byte image holding just what the header walk needs: "MZ" at 0, the PE header's
// offset at 60 and the signature at that offset. The other bytes stay zero, so the little-endian
// offset field reads exactly 128. With `goodSignature` false the walk still gets to the signature
// and fails there, not earlier.
std::string peFile(bool goodSignature) {
  std::string exe(256, '\0');
  exe[0] = 'M';
  exe[1] = 'Z';
  exe[60] = static_cast<char>(128);
  // The explicit length 4 keeps the two trailing NUL bytes, which a plain `const char*`
  // construction would drop. Four bytes replace four, so the size stays 256.
  exe.replace(128, 4, goodSignature ? std::string("PE\0\0", 4) : std::string("NE\0\0", 4));
  return exe;
}

TEST(ValidateWindowsExe, NamesWhatArrivedInstead) {
  testing::TempDir dir;
  // The HTML, JSON and "PK" rows are padded by 100 bytes, which keeps them clear of the too-short
  // answer that the 12-byte row gets. What they test is how the first bytes are described.
  const struct {
    std::string content;
    std::string error;  // "" when valid
  } cases[] = {
      {peFile(true), ""},
      {peFile(false), "geçersiz PE imzası"},
      {"MZ" + std::string(10, 'x'), "dosya başlığı okunamadı (sadece 12 byte okundu)"},
      {"<!DOCTYPE html>" + std::string(100, ' '),
       "HTML içeriği alındı (sunucu hatası veya yanlış URL)"},
      {"{\"error\":1}" + std::string(100, ' '), "JSON içeriği alındı (sunucu hatası)"},
      {"PK" + std::string(100, '\0'), "geçersiz DOS başlığı: 'PK' (beklenen: 'MZ')"},
      {[] {
         // The offset field becomes 0xffff, 65535, far past the 256 bytes of the file. Reading the
         // PE header fails there, which has a different text from a signature that was read and
         // found wrong.
         std::string far = peFile(true);
         far[60] = '\xff';
         far[61] = '\xff';
         return far;
       }(),
       "PE başlığı okunamadı"},
  };
  for (const auto& c : cases) {
    writeText(dir / "f.exe", c.content);
    auto st = validateWindowsExe(dir / "f.exe");
    // A valid file compares as the empty text, so one comparison checks both the verdict and the
    // wording.
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error);
  }
}

// Runs the test against the web site at `webSite`; its events land in `sink`.
Json runUpdateTest(const std::string& webSite, const testing::TempDir& dir,
                   testing::RecordingEventSink& sink) {
  // Apart from the site's address this is the build's own deployment, so the report's
  // `currentVersion` still comes from the build.
  base::Deployment d = base::Deployment::fromBuild();
  d.WebSiteBaseUrl = webSite;
  testing::FakeShellPort shell;
  Updater updater(d, env::foldersUnder(dir / "data"), sink, shell);
  return updater.TestUpdateFile();
}

TEST(TestUpdateFile, DescribesWhatArrived) {
  // `isValidExe` looks no further than the first letters: "MZ1234" passes it and fails the
  // separate PE check with 6 bytes read. The json row begins with two spaces and still counts as
  // JSON; its `headerHex` spells the first 16 bytes, from 20 20 7B to 6F 74.
  const struct {
    const char* name;
    std::string body;
    const char* type;
    int status;
    Json expected;  // the keys checked
    bool hasPe;
  } cases[] = {
      {"html",
       "<!DOCTYPE html><html><body>yok</body></html>",
       "text/html",
       404,
       {{"isHTML", true},
        {"isValidExe", false},
        {"isJSON", false},
        {"httpStatus", 404},
        {"contentType", "text/html"}},
       false},
      {"json",
       "  {\"error\": \"not found\"}",
       "application/json",
       200,
       {{"isHTML", false},
        {"isValidExe", false},
        {"isJSON", true},
        {"headerHex", "20207B226572726F72223A20226E6F74"}},
       false},
      {"short MZ",
       "MZ1234",
       "application/octet-stream",
       200,
       {{"isValidExe", true},
        {"peValidation", false},
        {"peError", "dosya başlığı okunamadı (sadece 6 byte okundu)"},
        {"bytesDownloaded", 6}},
       true},
      {"pe",
       peFile(true),
       "application/octet-stream",
       200,
       {{"isValidExe", true}, {"peValidation", true}, {"bytesDownloaded", 256}},
       true},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // The updater takes its temporary folder from TMPDIR, so the downloaded file lands in `dir`.
    // This is declared after `dir` and therefore undone before the folder goes away.
    testing::ScopedEnv tmp("TMPDIR", dir.path().c_str());
    testing::HttpFixture http;
    http.server().Get("/site/cdn/version.json", [](const httplib::Request&,
                                                   httplib::Response& res) {
      res.set_content(R"({"version":"9.9.9","downloads":{"linux":"b/l.zip"}})", "application/json");
    });
    http.server().Get("/site/cdn/b/l.zip",
                      [&](const httplib::Request& req, httplib::Response& res) {
                        // A request carrying `t` would get 400, which the html row notices because
                        // it pins `httpStatus` to 404. That row also shows that an error status is
                        // still a successful report.
                        res.status = req.has_param("t") ? 400 : c.status;  // no cache-buster here
                        res.set_content(c.body, c.type);
                      });
    const std::string base = http.start();
    testing::RecordingEventSink sink;
    Json report = runUpdateTest(base + "/site", dir, sink);
    EXPECT_TRUE(sink.events().empty()) << c.name;
    EXPECT_EQ(report["success"], true) << c.name << report.dump();
    for (const auto& [key, value] : c.expected.items()) {
      EXPECT_EQ(report[key], value) << c.name << " " << key;
    }
    // `contains` is used because indexing a non-const Json inserts a null for an absent key. Rows
    // without PE keys don't list them in `expected`, so the loop above can't have created this
    // one.
    EXPECT_EQ(report.contains("peValidation"), c.hasPe) << c.name;
    EXPECT_EQ(report["downloadURL"], base + "/site/cdn/b/l.zip");
    EXPECT_EQ(report["remoteVersion"], "9.9.9");
    EXPECT_EQ(report["currentVersion"], "1.1.96");
    EXPECT_EQ(report["tempPath"], (dir / "VelmorLauncher_test.exe").string());
    EXPECT_EQ(readText(dir / "VelmorLauncher_test.exe"), c.body) << c.name;
    std::string header = c.body.substr(0, 64);
    // The report's header text has a fixed 64 bytes: "MZ1234" becomes 6 bytes followed by 58 NULs,
    // while longer bodies are cut at 64.
    header.resize(64, '\0');
    EXPECT_EQ(report["headerText"], header) << c.name;
  }
}

TEST(TestUpdateFile, FailuresNameTheStep) {
  testing::TempDir dir;
  testing::ScopedEnv tmp("TMPDIR", dir.path().c_str());
  testing::HttpFixture http;
  http.server().Get("/site/cdn/version.json", [](const httplib::Request&, httplib::Response& res) {
    // The status stays 200, so the download itself succeeds and the failure belongs to parsing.
    res.set_content("<html>bakım</html>", "text/html");
  });
  testing::RecordingEventSink sink;
  Json report = runUpdateTest(http.start() + "/site", dir, sink);
  EXPECT_EQ(report["success"], false);
  // `rfind(prefix, 0)` can match at position 0 alone, so this is a starts-with test. The text
  // after the prefix is the parser's own and is not pinned.
  EXPECT_EQ(report["error"].get<std::string>().rfind("version.json parse edilemedi: ", 0), 0u);

  report = runUpdateTest("http://127.0.0.1:1", dir, sink);
  EXPECT_EQ(report["success"], false);
  EXPECT_EQ(report["error"].get<std::string>().rfind("version.json indirilemedi: ", 0), 0u);
  EXPECT_TRUE(sink.events().empty());
}

// After the manifest: the build's request, the test file's creation and its copy each
// fail with their own text, and nothing is left under the test file's name.
TEST(TestUpdateFile, DownloadFailuresNameTheStep) {
  const struct {
    const char* name;
    const char* address;  // the manifest's linux entry
    bool tempIsAFile;
    const char* prefix;
  } cases[] = {
      {"unreachable", "http://127.0.0.1:1/l.zip", false, "Dosya indirilemedi: "},
      {"no temporary folder", "l.zip", true, "Temp dosya oluşturulamadı: "},
      {"cut short", "cut.zip", false, "Dosya yazılamadı: "},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    // A regular file in place of the folder makes creation fail for root too, which removing
    // permissions would not do.
    const fs::path temp = c.tempIsAFile ? dir / "not-a-folder" : dir.path();
    if (c.tempIsAFile) writeText(temp, "x");
    testing::ScopedEnv tmp("TMPDIR", temp.c_str());
    testing::HttpFixture http;
    const Json manifest = {{"version", "9.9.9"}, {"downloads", {{"linux", c.address}}}};
    http.server().Get("/site/cdn/version.json",
                      [&](const httplib::Request&, httplib::Response& res) {
                        res.set_content(manifest.dump(), "application/json");
                      });
    http.server().Get("/site/cdn/l.zip", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("MZ whole", "application/octet-stream");
    });
    http.server().Get("/site/cdn/cut.zip", [](const httplib::Request&, httplib::Response& res) {
      // 4096 bytes are declared but 2 are sent before the provider gives up, so the client sees
      // the body end early.
      res.set_content_provider(4096, "application/octet-stream",
                               [](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write("MZ", 2);
                                 return false;  // cut short
                               });
    });
    testing::RecordingEventSink sink;
    Json report = runUpdateTest(http.start() + "/site", dir, sink);
    EXPECT_EQ(report["success"], false) << c.name;
    const std::string error = report.value("error", "");
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << c.name << ": " << error;
    // Being longer than the prefix shows that a cause follows the name of the step.
    EXPECT_GT(error.size(), std::string(c.prefix).size()) << c.name;
    EXPECT_FALSE(fs::exists(dir / "VelmorLauncher_test.exe")) << c.name;
    EXPECT_TRUE(sink.events().empty()) << c.name;
  }
}

}  // namespace
}  // namespace velmor::backend
