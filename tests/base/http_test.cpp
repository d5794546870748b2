/*
 * Runs the default HTTP client against small servers started by the tests and checks what comes
 * back: a response, or an error with a kind and a message. A reply with any tested status counts
 * as a response, while broken transfers, exceeded limits and stops give errors. The client reads a
 * stall limit and a short budget that are process-wide, so tests that change them put them back.
 * Local servers are set up before the request, and their handlers talk to the test through
 * captured variables. The last test parses retry delays and needs no server.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "tests/support/fault_server.h"
#include "tests/support/http_fixture.h"
#include "tests/support/silent_listener.h"
#include "tests/support/trickle_server.h"

namespace velmor::base {
namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::FaultServer;
using testing::HttpFixture;

// The handler copies the request's X-Ask header into X-Echo, so one round trip proves that headers
// travel in both directions.
TEST(HttpClient, GetsBodyStatusAndHeaders) {
  HttpFixture fx;
  fx.server().Get("/doc", [](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Echo", req.get_header_value("X-Ask"));
    res.set_content("hello", "text/plain");
  });
  fx.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html>no</html>", "text/html");
  });
  fx.start();
  auto r = defaultHttpClient().get(fx.url("/doc"), {.headers = {{"X-Ask", "yes"}}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello");
  // The server sent the name as X-Echo and it is looked up in lower case, so header() must match
  // names without regard to case.
  EXPECT_EQ(r->header("x-echo"), "yes");
  EXPECT_EQ(r->contentLength, 5);

  // A status outside 2xx is a response, not a transport error.
  auto missing = defaultHttpClient().get(fx.url("/missing"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->isSuccess());
}

TEST(HttpClient, ConnectionRefusedNamesTheAddress) {
  HttpFixture fx;
  // The base address is kept before the server stops. The request then goes to a port that was
  // just in use and no longer has a listener.
  std::string base = fx.start();
  fx.server().stop();
  auto r = defaultHttpClient().get(base + "/x");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 can match only at the start, so comparing with 0 is a prefix test. The
  // reason after the prefix is left open.
  EXPECT_EQ(r.error().message().rfind("Get \"" + base + "/x\": ", 0), 0u) << r.error().message();
}

TEST(HttpClient, BodyThatBreaksOffIsAnError) {
  HttpFixture fx;
  fx.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Length", "1000");
    // The provider announces 1000 bytes. Its first call, at offset 0, writes 100; the next comes
    // with offset 100 and returns false, which closes the connection with 900 bytes still owed.
    res.set_content_provider(1000, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= 100) return false;  // close mid-body
                               std::string chunk(100, 'x');
                               sink.write(chunk.data(), chunk.size());
                               return true;
                             });
  });
  fx.start();
  auto r = defaultHttpClient().get(fx.url("/cut"));
  // The 100 bytes that did arrive must not be passed off as a complete body.
  EXPECT_FALSE(r.ok());
}

TEST(HttpClient, StreamsInPiecesAndCanStopEarly) {
  HttpFixture fx;
  const std::string big(3 * 1024 * 1024, 'z');
  fx.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "application/octet-stream");
  });
  fx.start();
  size_t received = 0;
  int status = 0;
  // The first callback gets the head and returns true to let the body come. The second gets the
  // body in pieces, whose sizes must add up to 3 * 1024 * 1024 = 3145728 bytes.
  StreamHandler h{[&](const HttpResponse& head) {
                    status = head.status;
                    return true;
                  },
                  [&](std::string_view chunk) {
                    received += chunk.size();
                    return true;
                  }};
  auto r = defaultHttpClient().getStream(fx.url("/big"), h);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(status, 200);
  EXPECT_EQ(received, big.size());
  // In a streamed request the bytes go to the handler alone, so the returned response carries no
  // second copy of them.
  EXPECT_TRUE(r->body.empty());

  // A null body callback is enough here because the refusal at the head ends the request before a
  // piece would be delivered.
  StreamHandler refuse{[](const HttpResponse&) { return false; }, nullptr};
  auto stopped = defaultHttpClient().getStream(fx.url("/big"), refuse);
  ASSERT_FALSE(stopped.ok());
  // Stopping by the handler's own choice has its own kind, so callers can tell it from a network
  // failure or a timeout.
  EXPECT_TRUE(stopped.error().is(kErrAborted));
}

TEST(HttpClient, TotalTimeoutEndsASlowReply) {
  HttpFixture fx;
  std::atomic<bool> release{false};
  fx.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    // The handler waits at most 100 * 50 ms = 5 s, far beyond the client's 200 ms, and checks the
    // flag between naps so that it can leave early.
    for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(50ms);
    res.set_content("late", "text/plain");
  });
  fx.start();
  auto r = defaultHttpClient().get(fx.url("/slow"), {.totalTimeout = 200ms});
  // Set before the assertions, because a failing ASSERT returns from the test at once and the
  // handler would then sleep on while the server shuts down.
  release = true;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kErrTimeout));
}

TEST(HttpClient, PostsJsonAndMultipart) {
  HttpFixture fx;
  // The handlers fill these strings before they reply, so each is read only after the request that
  // sets it has returned.
  std::string jsonBody, contentType, fileContent, fileName, field;
  fx.server().Post("/json", [&](const httplib::Request& req, httplib::Response& res) {
    jsonBody = req.body;
    contentType = req.get_header_value("Content-Type");
    res.set_content("{}", "application/json");
  });
  fx.server().Post("/upload", [&](const httplib::Request& req, httplib::Response& res) {
    auto file = req.get_file_value("skin");
    fileContent = file.content;
    fileName = file.filename;
    field = req.get_file_value("token").content;
    res.set_content("{\"success\":true}", "application/json");
  });
  fx.start();
  ASSERT_TRUE(defaultHttpClient().postJson(fx.url("/json"), Json{{"username", "demo"}}).ok());
  EXPECT_EQ(jsonBody, R"({"username":"demo"})");
  EXPECT_EQ(contentType, "application/json");

  // The part without a file name is a plain form field and the other is a file. The server looks
  // up both by part name.
  auto r = defaultHttpClient().postMultipart(
      fx.url("/upload"),
      {{.name = "token", .data = "abc"},
       {.name = "skin", .data = "PNGDATA", .fileName = "skin.png", .contentType = "image/png"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(fileContent, "PNGDATA");
  EXPECT_EQ(fileName, "skin.png");
  EXPECT_EQ(field, "abc");
}

// Every misbehaviour of a server ends a request in bounded time with an answer or an error
// that says what happened. The stall limit is 1 s here; a hang would take until the
// server goes away.
class HttpFaults : public ::testing::Test {
 protected:
  void SetUp() override { setHttpStallLimit(1s); }
  // The limit belongs to the whole process, so the 1 s from SetUp would otherwise reach tests
  // outside this fixture.
  void TearDown() override { setHttpStallLimit(60s); }
};

TEST_F(HttpFaults, EveryFaultEndsWithAClearAnswer) {
  struct Case {
    Fault fault;
    int status;           // the answer's status, or 0 for an error
    const char* message;  // the error text after `Get "<url>": `
    // Compared by address with the error's kind; nullptr in the rows that expect an answer.
    const ErrorKind* kind;
  };
  // A row with a status expects an answer, even for 404 and 500. An error row with a null message
  // has only its kind and the message prefix checked, not the exact reason.
  const Case cases[] = {
      {Fault::kStallAfterHeaders, 0, "no data received for 1s", &kErrTimeout},
      {Fault::kStallMidBody, 0, "no data received for 1s", &kErrTimeout},
      {Fault::kEndless, 0, "response body larger than 1048576 bytes", &kErrTooLarge},
      {Fault::kCutBody, 0, nullptr, &kErrNetwork},
      {Fault::kCloseAtConnect, 0, nullptr, &kErrNetwork},
      {Fault::kNotFoundNoBody, 404, nullptr, nullptr},
      {Fault::kServerError, 500, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::faultName(c.fault));
    // A new server for each row keeps the fault of one case out of the next.
    FaultServer server;
    server.put("/doc.json", std::string(8192, 'd'));
    server.inject(c.fault);
    const std::string url = server.url("/doc.json");
    const auto started = std::chrono::steady_clock::now();
    auto r = defaultHttpClient().get(url, {.maxBodyBytes = 1024 * 1024});
    // Generous next to the 1 s stall limit, so a slow machine passes but a real hang does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    if (c.status != 0) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->status, c.status);
      continue;
    }
    ASSERT_FALSE(r.ok());
    // Comparing addresses requires kind() to return a reference to the shared constant itself; an
    // equal copy would fail.
    EXPECT_EQ(&r.error().kind(), c.kind) << r.error().message();
    const std::string prefix = "Get \"" + url + "\": ";
    if (c.message != nullptr) {
      EXPECT_EQ(r.error().message(), prefix + c.message);
    } else {
      EXPECT_EQ(r.error().message().rfind(prefix, 0), 0u) << r.error().message();
    }
  }
}

TEST_F(HttpFaults, DefaultBoundsApplyWithoutOptions) {
  // Raised from the fixture's 1 s so that a pause in the endless reply cannot end the request
  // before the size bound does.
  setHttpStallLimit(60s);
  EXPECT_EQ(httpStallLimit(), 60s);
  FaultServer server;
  server.inject(Fault::kEndless);
  auto r = defaultHttpClient().get(server.url("/mods.json"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kErrTooLarge)) << r.error().message();
  // No maxBodyBytes was given, so finding this number in the message shows that the default bound
  // was the one applied.
  EXPECT_NE(r.error().message().find(std::to_string(kMaxDocumentBytes)), std::string::npos);

  // A request's own limit wins over the process-wide one.
  server.heal();
  server.inject(Fault::kStallAfterHeaders);
  auto stalled = defaultHttpClient().get(server.url("/x"), {.stallTimeout = 500ms});
  ASSERT_FALSE(stalled.ok());
  // The request's 500 ms appears in the text although the process-wide limit is 60 s at this
  // point.
  EXPECT_EQ(stalled.error().message(),
            "Get \"" + server.url("/x") + "\": no data received for 500ms");
}

// The short budget: a service that takes the connection and never answers, or answers only
// with headers, is given up on long before the stall limit; a body that has begun to flow
// is left to the stall limit.
TEST_F(HttpFaults, FirstByteBudgetEndsASilentServiceButNotASlowBody) {
  // With the stall limit far away, only the 700 ms budget can explain an early end.
  setHttpStallLimit(60s);
  testing::SilentListener silent;
  FaultServer headersOnly;
  headersOnly.inject(Fault::kStallAfterHeaders);
  // One server never answers and the other sends headers but no body. Both must give the same
  // message, so headers alone do not satisfy the first-byte budget.
  for (const std::string& url : {silent.base() + "/manifest.json", headersOnly.url("/m.json")}) {
    SCOPED_TRACE(url);
    const auto started = std::chrono::steady_clock::now();
    auto r = defaultHttpClient().get(url, {.firstByteTimeout = 700ms});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kErrTimeout)) << r.error().message();
    EXPECT_EQ(r.error().message(), "Get \"" + url + "\": no answer within 700ms");
    // The lower bound rules out a request that failed at once for some other reason.
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 10s);
  }

  FaultServer midBody;
  midBody.put("/doc.json", std::string(8192, 'd'));
  midBody.inject(Fault::kStallMidBody);
  // The first-byte budget of 500 ms is shorter than the stall limit of 2500 ms, yet the error must
  // name 2.5s. Once body bytes have arrived, the shorter budget no longer counts.
  auto r = defaultHttpClient().get(midBody.url("/doc.json"),
                                   {.stallTimeout = 2500ms, .firstByteTimeout = 500ms});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "Get \"" + midBody.url("/doc.json") + "\": no data received for 2.5s");

  // The budget applies the process-wide short limits to a copy of the options.
  setShortBudget({.connect = 1200ms, .firstByte = 800ms});
  // Taken while the changed budget is in force: connect and first byte come from it, and the
  // caller's total of 9 s stays as it was.
  RequestOptions quick = withShortBudget({.totalTimeout = 9s});
  // An empty budget brings back the defaults, 3 s and 4 s as checked below, and keeps the changed
  // values from later tests.
  setShortBudget({});
  EXPECT_EQ(quick.connectTimeout, 1200ms);
  EXPECT_EQ(quick.firstByteTimeout, 800ms);
  EXPECT_EQ(quick.totalTimeout, 9s);
  EXPECT_EQ(shortBudget().connect, 3s);
  EXPECT_EQ(shortBudget().firstByte, 4s);
}

TEST_F(HttpFaults, StopEndsAStalledTransferWithinAboutASecond) {
  setHttpStallLimit(60s);
  for (Fault fault : {Fault::kStallAfterHeaders, Fault::kStallMidBody}) {
    SCOPED_TRACE(testing::faultName(fault));
    FaultServer server;
    server.inject(fault);
    std::atomic<bool> stop{false};
    // getStream blocks this thread, so the flag has to be raised from another one, 300 ms into the
    // transfer.
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      stop = true;
    });
    const auto started = std::chrono::steady_clock::now();
    StreamHandler h{[](const HttpResponse&) { return true; },
                    [](std::string_view) { return true; }};
    auto r = defaultHttpClient().getStream(server.url("/big"), h, {.stop = &stop});
    const auto took = std::chrono::steady_clock::now() - started;
    // Joined before the assertions: a failing ASSERT would leave the scope with the thread still
    // joinable, and destroying such a std::thread terminates the program.
    stopper.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kErrAborted)) << r.error().message();
    // Well under the 60 s stall limit, so it is the flag and not the limit that ended the
    // transfer.
    EXPECT_LT(took, 10s);
  }
}

TEST_F(HttpFaults, StatusArrivesBeforeAnyBodyByte) {
  FaultServer server;
  // A fault given with a path applies to that path, which lets one server play all three cases.
  server.inject(Fault::kNotFoundNoBody, "/gone");
  server.inject(Fault::kStallAfterHeaders, "/slow");
  server.put("/ok", "content");
  struct Case {
    std::string path;
    int status;
  };
  for (const Case& c : {Case{"/gone", 404}, Case{"/slow", 200}, Case{"/ok", 200}}) {
    SCOPED_TRACE(c.path);
    int seen = 0;
    bool bodyFirst = false;
    StreamHandler h{[&](const HttpResponse& head) {
                      seen = head.status;
                      return false;  // decided on the head alone
                    },
                    [&](std::string_view) {
                      // Status 0 means that the head callback has not run yet, so a body piece
                      // seen in that state came too early.
                      bodyFirst = seen == 0;
                      return true;
                    }};
    // A client that held the head back until body bytes came would run into this limit on /slow
    // and report a timeout instead of the abort expected below.
    auto r = defaultHttpClient().getStream(server.url(c.path), h, {.stallTimeout = 10s});
    EXPECT_EQ(seen, c.status);
    EXPECT_FALSE(bodyFirst);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kErrAborted)) << r.error().message();
  }
}

TEST_F(HttpFaults, UploadToAServerThatNeverAnswersEnds) {
  FaultServer server;
  server.inject(Fault::kStallAfterHeaders);
  // The upload is 200 * 1024 = 204800 bytes and sets no timeout of its own, so the 1 s stall limit
  // from the fixture has to end it.
  auto r = defaultHttpClient().postMultipart(
      server.url("/skins/upload"),
      {{.name = "skin", .data = std::string(200 * 1024, 'p'), .fileName = "skin.png"}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kErrTimeout)) << r.error().message();
  // One hit means that the timed-out upload was not sent again.
  EXPECT_EQ(server.hits("/skins/upload"), 1);
}

TEST(HttpErrors, ARequestWithoutAReplySaysWhichStepFailed) {
  // Marked names fail in libcurl's own resolution step; unmarked ones, numeric addresses
  // included, resolve as ever.
  FaultServer healthy;
  healthy.put("/doc", "ok");
  FaultServer closing;
  closing.inject(Fault::kCloseAtConnect);
  testing::RefusingPort refused;
  testing::SilentListener silent;
  // This server answers in clear text. Asked over https below, it breaks the handshake, which must
  // be reported as a TLS failure.
  testing::TrickleServer plain("HTTP/1.1 400 Bad Request\r\n\r\n", "", 1s, false);
  // The redirect leads to a marked host in mixed case, so the marking must also hold for redirect
  // targets and ignore case.
  testing::TrickleServer redirect(
      "HTTP/1.1 302 Found\r\nLocation: http://Mirror.Velmor.Test/doc\r\nContent-Length: 0\r\n\r\n",
      "");
  struct Case {
    std::string url;
    HttpFailure failure;
    const ErrorKind* kind;  // nullptr: an answer
  };
  // The second API address adds upper case and a trailing dot and must still match the marked
  // name. For the https row, substr(4) drops "http" from the base so that "https" can take its
  // place. The closing server did accept the connection, so its failure is kOther and not
  // kConnect.
  const Case cases[] = {
      {healthy.url("/doc"), HttpFailure::kOther, nullptr},
      {"http://api.velmor.test/doc", HttpFailure::kResolve, &kErrNetwork},
      {"http://API.VELMOR.TEST./doc", HttpFailure::kResolve, &kErrNetwork},
      {redirect.base() + "/doc", HttpFailure::kResolve, &kErrNetwork},
      {refused.base() + "/doc", HttpFailure::kConnect, &kErrNetwork},
      {silent.base() + "/doc", HttpFailure::kTimeout, &kErrTimeout},
      {"https" + plain.base().substr(4) + "/doc", HttpFailure::kTls, &kErrNetwork},
      {closing.url("/doc"), HttpFailure::kOther, &kErrNetwork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    RequestOptions options;
    // Needed for the silent server, which would otherwise hold the request until a longer limit
    // ran out.
    options.totalTimeout = 1s;
    options.unresolvableHosts = {"api.velmor.test", "mirror.velmor.test"};
    auto r = defaultHttpClient().get(c.url, options);
    if (c.kind == nullptr) {
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->body, "ok");
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(&r.error().kind(), c.kind) << r.error().message();
    EXPECT_EQ(httpFailureOf(r.error()), c.failure) << r.error().message();
  }
  // Only the client's own errors carry a step.
  EXPECT_EQ(httpFailureOf(Error("x", kErrNotFound, 1)), HttpFailure::kOther);
  // A network kind alone does not imply a step, and wrapping an error does not add one.
  EXPECT_EQ(httpFailureOf(wrap("fetch", Error("y", kErrNetwork, 2))), HttpFailure::kOther);
}

TEST(HttpErrors, AnAddressFromOutsideIsCutInTheMessage) {
  // The part before the run of letters is 19 bytes long, which gives the 20019 that the shortened
  // message must report.
  const std::string url = "http://127.0.0.1:1/" + std::string(20000, 'a');
  auto r = defaultHttpClient().get(url);
  ASSERT_FALSE(r.ok());
  EXPECT_LT(r.error().message().size(), 1200u);
  EXPECT_NE(r.error().message().find("… (20019 bytes)"), std::string::npos)
      << r.error().message().substr(0, 200);
}

TEST(RetryAfter, SecondsOrADate) {
  using std::chrono::seconds;
  struct Case {
    const char* value;
    std::optional<seconds> wait;
  };
  // Zero is a valid wait and differs from no value. Negative numbers, other words and empty text
  // give no value, a past date gives zero rather than a negative wait, and both overlarge forms
  // are capped at 999'999'999 seconds.
  const Case cases[] = {
      {"120", seconds(120)},
      {" 5 ", seconds(5)},
      {"0", seconds(0)},
      {"99999999999999", seconds(999'999'999)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", seconds(0)},  // in the past
      // Ages ahead: as absurd as a huge number, and as bounded.
      {"Thu, 01 Jan 2147483647 00:00:00 GMT", seconds(999'999'999)},
      {"-3", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseRetryAfter(c.value), c.wait) << c.value;
  }
  // A date is turned into a wait from the current clock, so only a lower bound of 365 days can be
  // checked. It holds while the clock reads earlier than 1 January 2099.
  auto later = parseRetryAfter("Fri, 01 Jan 2100 00:00:00 GMT");
  ASSERT_TRUE(later.has_value());
  EXPECT_GT(*later, seconds(365LL * 24 * 3600));
}

}  // namespace
}  // namespace velmor::base
