#include "base/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/http_fixture.h"

namespace velmor::base {
namespace {

using namespace std::chrono_literals;
using testing::HttpFixture;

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
  std::string base = fx.start();
  fx.server().stop();
  auto r = defaultHttpClient().get(base + "/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message().rfind("Get \"" + base + "/x\": ", 0), 0u) << r.error().message();
}

TEST(HttpClient, BodyThatBreaksOffIsAnError) {
  HttpFixture fx;
  fx.server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Length", "1000");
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
  EXPECT_TRUE(r->body.empty());

  StreamHandler refuse{[](const HttpResponse&) { return false; }, nullptr};
  auto stopped = defaultHttpClient().getStream(fx.url("/big"), refuse);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().is(kErrAborted));
}

TEST(HttpClient, TotalTimeoutEndsASlowReply) {
  HttpFixture fx;
  std::atomic<bool> release{false};
  fx.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 100 && !release; ++i) std::this_thread::sleep_for(50ms);
    res.set_content("late", "text/plain");
  });
  fx.start();
  auto r = defaultHttpClient().get(fx.url("/slow"), {.totalTimeout = 200ms});
  release = true;
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(kErrTimeout));
}

TEST(HttpClient, PostsJsonAndMultipart) {
  HttpFixture fx;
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

}  // namespace
}  // namespace velmor::base
