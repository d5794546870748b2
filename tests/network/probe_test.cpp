// The probe of one service against real loopback servers: each way of failing is told
// apart, and none takes longer than the limit.
#include "internal/network/probe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/fault_server.h"
#include "tests/support/silent_listener.h"
#include "tests/support/trickle_server.h"

namespace velmor::network {
namespace {

using namespace std::chrono_literals;
using testing::Fault;
using testing::FaultServer;

// Holds whatever serves one case for as long as the case runs.
struct Served {
  // Held as void because the cases use unrelated server types; the shared_ptr still destroys the
  // real type. Null when a case needs no server, and then the loop skips the host comparison.
  std::shared_ptr<void> server;
  std::string url;
};

// S must be constructible from the arguments and offer base(), to which the path is appended as it
// stands.
template <class S, class... A>
Served serve(const std::string& path, A&&... args) {
  auto server = std::make_shared<S>(std::forward<A>(args)...);
  // Taken before the return, whose braces are evaluated left to right: by the second element the
  // server pointer has already been moved from.
  std::string base = server->base();
  return {std::move(server), base + path};
}

// "127.0.0.1:PORT" of "http://127.0.0.1:PORT/path".
std::string hostPart(const std::string& url) {
  const size_t start = url.find("://") + 3;
  return url.substr(start, url.find('/', start) - start);
}

TEST(ProbeService, TellsEachWayOfFailingApart) {
  constexpr auto kLimit = 1500ms;
  // The promised 100 bytes match the body of the slow-body case below. At one byte a second that
  // body cannot arrive within the limit, so kOk there means the probe judges by the head alone.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  struct Case {
    const char* name;
    // A function, so that each server starts only when its own case runs.
    std::function<Served()> start;
    // Statuses below this count as an answer: 404 is kHttp with 400 here but kOk with 500.
    int okBelow;
    ProbeStage stage;
    // 0 where the probe ends without having read a status line.
    int status;
  };
  const Case cases[] = {
      {"answers",
       [] {
         auto s = std::make_shared<FaultServer>();
         s->put("/stats", "{}");
         return Served{s, s->url("/stats")};
       },
       400, ProbeStage::kOk, 200},
      {"refused", [] { return serve<testing::RefusingPort>("/stats"); }, 400, ProbeStage::kConnect,
       0},
      {"silent", [] { return serve<testing::SilentListener>("/stats"); }, 400, ProbeStage::kTimeout,
       0},
      {"head one byte a second", [&] { return serve<testing::TrickleServer>("/stats", "", ok); },
       400, ProbeStage::kTimeout, 0},
      {"body one byte a second",
       [&] { return serve<testing::TrickleServer>("/stats", ok, std::string(100, 'x')); }, 400,
       ProbeStage::kOk, 200},
      {"unavailable",
       [] {
         auto s = std::make_shared<FaultServer>();
         s->inject(Fault::kUnavailable, "/", 30);
         return Served{s, s->url("/stats")};
       },
       400, ProbeStage::kHttp, 503},
      {"missing document", [] { return serve<FaultServer>("/mods.json"); }, 400, ProbeStage::kHttp,
       404},
      {"missing root of a host", [] { return serve<FaultServer>("/"); }, 500, ProbeStage::kOk, 404},
      {"redirect is an answer",
       [&] {
         // A probe that followed the Location would not end with status 301, so this also shows
         // that redirects are not followed.
         return serve<testing::TrickleServer>(
             "/",
             "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n",
             "");
       },
       400, ProbeStage::kOk, 301},
      {"closed without a reply",
       [] {
         auto s = std::make_shared<FaultServer>();
         // The connection itself succeeds, which is why the stage is kHttp and not kConnect.
         s->inject(Fault::kCloseAtConnect);
         return Served{s, s->url("/stats")};
       },
       400, ProbeStage::kHttp, 0},
      {"handshake with a plain server",
       [] {
         auto s = std::make_shared<testing::TrickleServer>("HTTP/1.1 400 Bad Request\r\n\r\n", "",
                                                           1s, false);
         return Served{s, "https" + s->base().substr(4) + "/stats"};
       },
       400, ProbeStage::kTls, 0},
      {"name that does not resolve",
       [] {
         return Served{nullptr, "http://api.velmor.test/stats"};
       },
       400, ProbeStage::kDns, 0},
      {"name that does not resolve, any case",
       [] {
         // Mixed case and the trailing dot must still match the lower-case entry in
         // unresolvableHosts.
         return Served{nullptr, "https://API.Velmor.Test./stats"};
       },
       400, ProbeStage::kDns, 0},
      {"other scheme",
       [] {
         return Served{nullptr, "ftp://127.0.0.1/stats"};
       },
       400, ProbeStage::kAddress, 0},
      {"not an address",
       [] {
         return Served{nullptr, "velmor sunucusu/stats"};
       },
       400, ProbeStage::kAddress, 0},
      {"empty",
       [] {
         return Served{nullptr, ""};
       },
       400, ProbeStage::kAddress, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives to the end of the iteration, so the server is still up while the probe runs.
    Served served = c.start();
    ProbeOptions options;
    options.okBelow = c.okBelow;
    options.limit = kLimit;
    options.unresolvableHosts = {"api.velmor.test"};
    const auto started = std::chrono::steady_clock::now();
    ProbeResult got = probeService(served.url, options);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kLimit + 1s);
    // Compared by name so that a failure prints readable stages.
    EXPECT_EQ(probeStageName(got.stage), probeStageName(c.stage)) << got.error;
    EXPECT_EQ(got.status, c.status);
    if (c.stage == ProbeStage::kAddress) {
      EXPECT_EQ(got.host, "");
    } else if (served.server) {
      EXPECT_EQ(got.host, hostPart(served.url));
    }
  }
}

TEST(ProbeService, NamesHostAndPortOfTheAddress) {
  struct Case {
    const char* url;
    const char* host;
  };
  // The host is reported even though the lookup fails: in lower case, with the scheme's default
  // port, 80 or 443, when the address gives none.
  const Case cases[] = {
      {"http://api.velmor.test/stats", "api.velmor.test:80"},
      {"https://API.Velmor.Test/x", "api.velmor.test:443"},
      {"http://api.velmor.test:9425", "api.velmor.test:9425"},
  };
  for (const Case& c : cases) {
    ProbeOptions options;
    options.unresolvableHosts = {"api.velmor.test"};
    ProbeResult got = probeService(c.url, options);
    EXPECT_EQ(got.stage, ProbeStage::kDns) << c.url;
    EXPECT_EQ(got.host, c.host) << c.url;
  }
}

// Sets an environment variable for as long as it lives, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied, because setenv may invalidate the string getenv points to. An unset variable leaves
    // old_ empty, while one set to "" is put back as "".
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// A resolver that is slow for real: the child process (the death test's own run of this
// binary) has a getaddrinfo preloaded that sleeps over the name. The lookup that had not
// finished when the limit ran out is the name's fault, and the limit still holds.
TEST(ProbeService, ALookupThatDoesNotFinishInTimeSaysDns) {
  constexpr auto kLimit = 1500ms;
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The preloaded library comes before the address sanitizer's runtime, which minds that.
  ScopedEnv asanOptions("ASAN_OPTIONS",
                        std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
  // The dynamic loader reads this when a process starts, so this process keeps its own getaddrinfo
  // and only a newly executed one gets the slow one.
  ScopedEnv preload("LD_PRELOAD", VELMOR_SLOW_GETADDRINFO);
  // This style executes the binary anew; the "fast" one merely forks, and the preload would have
  // no effect.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with 0 only for stage dns after at least 1400 ms and less than 2500 ms; its
  // stderr must match the pattern too. Both environment changes must still be in force here, when
  // the child is started.
  EXPECT_EXIT(
      {
        ProbeOptions options;
        options.limit = kLimit;
        const ProbeResult got = probeService("http://api.slow.test/stats", options);
        // Not sooner either: a lookup that failed at once never met the slow resolver.
        const bool bounded = got.elapsed >= kLimit - 100ms && got.elapsed < kLimit + 1s;
        std::fprintf(stderr, "stage %s after %lld ms: %s\n",
                     std::string(probeStageName(got.stage)).c_str(),
                     static_cast<long long>(got.elapsed.count()), got.error.c_str());
        std::fflush(stderr);
        std::_Exit(got.stage == ProbeStage::kDns && bounded ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "stage dns after [0-9]+ ms: .*[Rr]esolv");
}

}  // namespace
}  // namespace velmor::network
