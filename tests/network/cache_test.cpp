/*
 * Runs a cached JSON document through its cases: stored or not, fresh or stale, server up,
 * failing, silent or unreachable. A Cache is built from a file path, a URL, the SHA-1 known for
 * the remote document and an always-fetch flag. Each test puts the stored file into a known state,
 * calls Get, LoadText or Sha1, and then checks the status along with the decoded name, the file on
 * disk or the number of requests. The fixture shares one path and one hit counter within a test,
 * so loops have to reset them between cases.
 */
#include "internal/network/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/digest.h"
#include "internal/network/download_file.h"
#include "tests/support/fault_server.h"
#include "tests/support/http_fixture.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace velmor::network {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpFixture;
using testing::readText;
using testing::TempDir;
using testing::writeText;

struct Doc {
  std::string name;
};
// Using at makes a missing key an error rather than leaving the name empty, so {"other": 1} counts
// as a document that does not decode. Later tests depend on that.
void from_json(const base::Json& json, Doc& doc) {
  json.at("name").get_to(doc.name);
}

// The two texts differ only in the name, so doc.name alone shows which copy was decoded.
const std::string kRemote = R"({"name":"remote"})";
const std::string kStored = R"({"name":"stored"})";
// Nothing listens on port 1: the network is down.
const std::string kOffline = "http://127.0.0.1:1/doc.json";

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/doc.json", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content(kRemote, "application/json");
    });
    // The reply is a success with an HTML body: the download itself works and only the decoding
    // can fail.
    server_.server().Get("/page.json", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.set_content("<html><body>Maintenance</body></html>", "text/html");
    });
    server_.server().Get("/fail.json", [this](const httplib::Request&, httplib::Response& res) {
      ++hits_;
      res.status = 500;
    });
    // The routes are registered before the server starts, and base_ can only be filled in
    // afterwards because start returns the address.
    base_ = server_.start();
    path_ = dir_ / "caches" / "doc.json";
    // Waits between tries shrink to 10 ms so that the cases which use up retries stay quick.
    setRetryTiming({.backoff = 10ms, .maxRetryAfter = 100ms});
  }
  // TearDown also runs when an ASSERT leaves the test body early, so shortened timings do not
  // carry over into the next test.
  void TearDown() override {
    setRetryTiming({});
    base::setShortBudget({});
  }

  HttpFixture server_;
  // Atomic because the handlers count on the server's side while the test body resets and reads
  // it.
  std::atomic<int> hits_{0};
  std::string base_;
  TempDir dir_;
  fs::path path_;
};

// A known SHA-1 is compared with the stored file, and only a difference or a missing file costs a
// request. Without a SHA-1 there is nothing to compare, so the stored copy wins unless alwaysFetch
// is set: row four expects 0 hits and "stored", row five 1 hit and "remote".
TEST_F(CacheTest, KnownSha1DecidesWhetherToFetch) {
  struct Case {
    std::string stored;  // "" = no stored copy
    std::string remoteSha1;
    bool alwaysFetch;
    int hits;
    std::string name;
  };
  const std::vector<Case> cases = {
      {kRemote, base::sha1Hex(kRemote), false, 0, "remote"},  // matches: no request
      {kStored, base::sha1Hex(kRemote), false, 1, "remote"},  // differs: fetched again
      {"", base::sha1Hex(kRemote), false, 1, "remote"},       // absent: fetched
      {kStored, "", false, 0, "stored"},                      // no SHA-1: stored copy
      {kStored, "", true, 1, "remote"},                       // always fetched
      {"", "", false, 1, "remote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored + " " + c.remoteSha1 + " " + std::to_string(c.alwaysFetch));
    // Clears what the previous row left behind. Removing a file that is not there is no error, so
    // the first row passes too.
    fs::remove(path_);
    if (!c.stored.empty()) writeText(path_, c.stored);
    hits_ = 0;
    Doc doc;
    base::Status st = Cache{path_, base_ + "/doc.json", c.remoteSha1, c.alwaysFetch}.Get(doc);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(doc.name, c.name);
    EXPECT_EQ(hits_.load(), c.hits);
    // The file is checked as well as the document: a refresh has to replace the stored copy, not
    // just decode the new text.
    EXPECT_EQ(readText(path_), c.name == "remote" ? kRemote : kStored);
  }
}

// Covers two kinds of failure, no connection at all and a reply of 500. Both must give an ok
// status and leave the stored file as it was.
TEST_F(CacheTest, AlwaysFetchFallsBackToTheStoredCopy) {
  for (const std::string& url : {kOffline, base_ + "/fail.json"}) {
    SCOPED_TRACE(url);
    writeText(path_, kStored);
    Doc doc;
    base::Status st = Cache{path_, url, "", true}.Get(doc);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(doc.name, "stored");
    EXPECT_EQ(readText(path_), kStored);
  }
}

// A document is parsed once per use: a refresh that succeeds never reads the stored copy's
// text into a document, a failed one reads only the copy.
TEST_F(CacheTest, EachUseDecodesOneCopy) {
  struct Case {
    std::string url;
    std::vector<std::string> decoded;
  };
  for (const Case& c : {Case{base_ + "/doc.json", {kRemote}}, Case{kOffline, {kStored}}}) {
    SCOPED_TRACE(c.url);
    writeText(path_, kStored);
    std::vector<std::string> decoded;
    // LoadText hands over the raw text, and the returned status tells it whether the text was
    // accepted. An ok status here accepts whatever comes.
    base::Status st = Cache{path_, c.url, "", true}.LoadText([&](std::string_view text) {
      // Copies the text, since the view need not stay valid after the callback returns.
      decoded.emplace_back(text);
      return base::Status{};
    });
    ASSERT_TRUE(st.ok()) << st.error().message();
    // Comparing whole vectors checks the number of calls too: a copy decoded twice, or both copies
    // decoded, would fail.
    EXPECT_EQ(decoded, c.decoded);
  }
}

// A refresh with a stored copy behind it is one quick try; a document with nothing stored
// gets the retries of any other download.
TEST_F(CacheTest, SilentServiceCostsTheShortBudgetAndAColdFetchIsRetried) {
  // Connecting and waiting for the first byte add up to 1.2 s at most, so the 5 s limit below
  // leaves room for a slow machine.
  base::setShortBudget({.connect = 500ms, .firstByte = 700ms});
  testing::SilentListener silent;
  writeText(path_, kStored);
  Doc doc;
  const auto started = std::chrono::steady_clock::now();
  base::Status st = Cache{path_, silent.base() + "/doc.json", "", true}.Get(doc);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(doc.name, "stored");
  EXPECT_LT(took, 5s);

  testing::FaultServer flaky;
  flaky.put("/doc.json", kRemote, "application/json");
  // Two requests are refused and the next one is served, which gives the 3 hits expected below.
  flaky.inject(testing::Fault::kUnavailable, "/doc.json", 0, 2);
  fs::remove(path_);
  st = Cache{path_, flaky.url("/doc.json"), "", true}.Get(doc);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(doc.name, "remote");
  EXPECT_EQ(flaky.hits("/doc.json"), 3);

  // With a stored copy the same refusal is tried once and the copy is used.
  writeText(path_, kStored);
  // The earlier refusals are used up, so they are set again. The hit count keeps running: one try
  // makes 3 + 1 = 4, while a refresh with retries would have reached 6.
  flaky.inject(testing::Fault::kUnavailable, "/doc.json", 0, 2);
  st = Cache{path_, flaky.url("/doc.json"), "", true}.Get(doc);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(doc.name, "stored");
  EXPECT_EQ(flaky.hits("/doc.json"), 4);
}

// A stored copy that does not decode is no fallback: its refresh is a cold fetch, retries
// and all.
TEST_F(CacheTest, AStoredCopyThatDoesNotDecodeIsRefreshedWithRetries) {
  testing::FaultServer flaky;
  flaky.put("/doc.json", kRemote, "application/json");
  // One text is cut off and is not JSON at all, the other is valid JSON without the name. Neither
  // may serve as a fallback.
  for (const std::string& stored : {std::string("{\"name\": "), std::string(R"({"other": 1})")}) {
    SCOPED_TRACE(stored);
    writeText(path_, stored);
    // The server outlives the loop and its count keeps growing, so each round measures the
    // difference: two refusals and one success make 3.
    const int before = flaky.hits("/doc.json");
    flaky.inject(testing::Fault::kUnavailable, "/doc.json", 0, 2);
    Doc doc;
    base::Status st = Cache{path_, flaky.url("/doc.json"), "", true}.Get(doc);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(doc.name, "remote");
    EXPECT_EQ(flaky.hits("/doc.json") - before, 3);
    EXPECT_EQ(readText(path_), kRemote);
  }
}

TEST_F(CacheTest, NothingStoredAndFetchFailed) {
  struct Case {
    std::string url;
    int status;  // 0: a transport error
  };
  // No route exists for /absent.json, so the server itself answers 404.
  for (const Case& c :
       {Case{kOffline, 0}, Case{base_ + "/fail.json", 500}, Case{base_ + "/absent.json", 404}}) {
    SCOPED_TRACE(c.url);
    Doc doc;
    base::Status st = Cache{path_, c.url, "", true}.Get(doc);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().is(ErrDataNotCached));
    // Searching backwards from position 0 can only match at the start, so a result of 0 means the
    // message begins with this prefix.
    EXPECT_EQ(st.error().message().rfind("data not cached and request failed: ", 0), 0u);
    const base::Error* status = findHTTPStatusError(st.error());
    // Without a reply there is no status to find in the error chain, so the address in the message
    // is what identifies the failure.
    if (c.status == 0) {
      EXPECT_EQ(status, nullptr);
      EXPECT_NE(st.error().message().find("127.0.0.1:1"), std::string::npos);
    } else {
      ASSERT_NE(status, nullptr);
      EXPECT_EQ(status->code(), c.status);
      EXPECT_EQ(st.error().message(), "data not cached and request failed: GET " + c.url + " (" +
                                          std::to_string(c.status) + ")");
    }
    // A file left here would be taken for a stored copy by the next load and by the next round of
    // this loop.
    EXPECT_FALSE(fs::exists(path_));
  }
}

TEST_F(CacheTest, WrongSha1OfAFetchedDocumentIsNotCached) {
  Doc doc;
  // Forty characters have the length of a SHA-1 in hex but do not match the body, so the request
  // succeeds and the checksum fails. The error carries the same prefix as a failed request.
  base::Status st = Cache{path_, base_ + "/doc.json", std::string(40, 'a'), false}.Get(doc);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            "data not cached and request failed: invalid checksum from \"" + base_ + "/doc.json\"");
}

TEST_F(CacheTest, NoUrlToFetchFrom) {
  Doc doc;
  base::Status st = Cache{path_, "", "", false}.Get(doc);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "no URL to fetch from");

  // A stored copy needs no URL.
  writeText(path_, kStored);
  // The extra parentheses are needed because the preprocessor does not group by braces and would
  // split the macro argument at the commas.
  ASSERT_TRUE((Cache{path_, "", "", false}.Get(doc).ok()));
  EXPECT_EQ(doc.name, "stored");
}

TEST_F(CacheTest, UndecodableDocumentsFail) {
  Doc doc;
  // An HTML page where JSON was expected.
  base::Status st = Cache{path_, base_ + "/page.json", "", false}.Get(doc);
  ASSERT_FALSE(st.ok());
  // The request succeeded, so a decoding failure must not be reported as data that could not be
  // fetched.
  EXPECT_FALSE(st.error().is(ErrDataNotCached));

  // JSON of the wrong shape.
  writeText(path_, R"({"other": 1})");
  // With no URL there is nothing to refresh from, so the undecodable stored copy ends in an error.
  EXPECT_FALSE((Cache{path_, "", "", false}.Get(doc).ok()));
}

// The hash is taken over the bytes of the stored file and needs no URL. A missing file is an
// error, not the hash of empty content.
TEST_F(CacheTest, Sha1OfTheStoredFile) {
  writeText(path_, kStored);
  auto sum = Cache{path_, "", "", false}.Sha1();
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(*sum, base::sha1Hex(kStored));
  EXPECT_FALSE((Cache{dir_ / "none.json", "", "", false}.Sha1().ok()));
}

}  // namespace
}  // namespace velmor::network
