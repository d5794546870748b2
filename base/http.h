// The launcher's HTTP client (libcurl). One process-wide client; every request verifies
// TLS certificates. Connections are kept per thread and reused across requests unless a
// request asks for a fresh one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmor::base {

// A handler of a streamed body said stop, or the request's stop flag was set.
inline constexpr ErrorKind kErrAborted{"aborted"};
// A body kept in memory grew past its bound.
inline constexpr ErrorKind kErrTooLarge{"too large"};
// A redirect led to plain HTTP while the request allowed only HTTPS ones.
inline constexpr ErrorKind kErrInsecureRedirect{"insecure redirect"};
// The connection could not be made or broke (refused, reset, closed early, name lookup):
// a failure that the next try may not meet.
inline constexpr ErrorKind kErrNetwork{"network"};

// The step at which a request that got no reply failed, for callers that tell the player
// where the way to a service is blocked. An HttpClient error carries it as its code().
enum class HttpFailure : int {
  kOther = 0,
  kResolve,  // the host name did not resolve
  kConnect,  // refused or unreachable
  kTimeout,  // a time limit ran out
  kTls,      // the TLS handshake failed or the certificate was refused
};

// The step of an error as HttpClient returned it (not wrapped); kOther for any other error.
// A time limit that ran out before the name lookup had finished is kResolve.
HttpFailure httpFailureOf(const Error& error);

// The bound on a body kept in memory (JSON documents and replies): generous for any real
// document, small enough that an endless reply cannot exhaust the machine.
inline constexpr size_t kMaxDocumentBytes = size_t{64} * 1024 * 1024;

// How long a request may go without a byte in either direction before it fails with
// kErrTimeout, for requests that set no stallTimeout of their own. 60 s unless set.
std::chrono::milliseconds httpStallLimit();
void setHttpStallLimit(std::chrono::milliseconds limit);

// The budget of a request whose answer the launcher can do without (a stored copy stands in
// for it): 3 s to connect and 4 s to the first body byte unless set.
struct ShortBudget {
  std::chrono::milliseconds connect{3000};
  std::chrono::milliseconds firstByte{4000};
};
ShortBudget shortBudget();
void setShortBudget(ShortBudget budget);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
  std::chrono::milliseconds totalTimeout{0};    // 0: none
  std::chrono::milliseconds connectTimeout{0};  // 0: none
  std::chrono::milliseconds tlsTimeout{0};      // TLS handshake; 0: none
  bool noReuse = false;                         // a fresh connection, closed afterwards
  bool followRedirects = true;
  // A redirect may lead only to HTTPS; one to plain HTTP fails with kErrInsecureRedirect.
  bool httpsRedirectsOnly = false;
  HttpHeaders headers;
  // No byte received or sent for this long (connecting included) fails the request with
  // kErrTimeout; 0: httpStallLimit().
  std::chrono::milliseconds stallTimeout{0};
  // No body byte (and no end of the reply) this long after the request began fails it with
  // kErrTimeout; 0: none. Once the body flows, only the stall limit applies.
  std::chrono::milliseconds firstByteTimeout{0};
  // A body kept in memory (get, post) longer than this fails with kErrTooLarge;
  // 0: kMaxDocumentBytes. Streamed bodies are the handler's to bound.
  size_t maxBodyBytes = 0;
  // Once set, the request ends within about a second with kErrAborted, even when no byte
  // is moving.
  const std::atomic<bool>* stop = nullptr;
  // Host names (compared without case) that fail as unresolved without asking the system's
  // resolver, through libcurl's own resolution step: tests need a name that does not resolve,
  // and a machine's resolver may time out instead of saying no. Also for redirects.
  std::vector<std::string> unresolvableHosts;
};

// `options` with the short budget: one quick try, the caller falls back on what it has.
RequestOptions withShortBudget(RequestOptions options);

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;         // of the final response, names as sent
  std::string body;            // empty for streamed requests
  int64_t contentLength = -1;  // declared length, -1 when not declared
  std::string effectiveUrl;

  // First header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
  bool isSuccess() const { return status >= 200 && status <= 299; }
};

struct MultipartPart {
  std::string name;
  std::string data;                // the content, unless filePath is set
  std::filesystem::path filePath;  // streamed from disk when set
  std::string fileName;            // marks the part as a file upload
  std::string contentType;
};

// Called once when status and headers of the final response are known (as soon as the
// headers end, before any body byte and even when no body follows), then for each piece of the
// body. Returning false stops the transfer; the request then fails with kErrAborted.
struct StreamHandler {
  std::function<bool(const HttpResponse& head)> onResponse;
  std::function<bool(std::string_view chunk)> onData;
};

class HttpClient {
 public:
  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<HttpResponse> get(const std::string& url, const RequestOptions& options = {});
  Result<HttpResponse> getStream(const std::string& url, const StreamHandler& handler,
                                 const RequestOptions& options = {});
  Result<HttpResponse> post(const std::string& url, std::string body,
                            const std::string& contentType, const RequestOptions& options = {});
  Result<HttpResponse> postJson(const std::string& url, const Json& body,
                                const RequestOptions& options = {});
  Result<HttpResponse> postMultipart(const std::string& url,
                                     const std::vector<MultipartPart>& parts,
                                     const RequestOptions& options = {});
};

// The wait a Retry-After value asks for: delta-seconds or an HTTP date (a past date is
// no wait), at most 999999999 s; nothing when the value is neither.
std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value);

// The process-wide client.
HttpClient& defaultHttpClient();

}  // namespace velmor::base
