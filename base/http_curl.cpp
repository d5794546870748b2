/*
 * Runs blocking HTTP requests through libcurl and turns each outcome into an HttpResponse or an
 * Error that tells what failed. A request method opens a Session for a handle, sets the verb and
 * body, then calls perform, which sets the shared options and runs the transfer. Meanwhile
 * libcurl's callbacks work on one Transfer: they collect headers and body, watch the limits and
 * set a flag when they end the request. perform reads those flags before libcurl's result code,
 * which cannot tell a stop from a stall.
 */
#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "base/http.h"
#include "base/text.h"

namespace velmor::base {
namespace {

std::once_flag gCurlInit;
std::atomic<int64_t> gStallLimitMs{60'000};
std::atomic<int64_t> gShortConnectMs{3'000};
std::atomic<int64_t> gShortFirstByteMs{4'000};

void ensureGlobalInit() {
  std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl makes its sockets without close-on-exec; a child started by another thread
// while a connection is open (or cached) must not inherit it.
int markCloseOnExec(void*, curl_socket_t fd, curlsocktype) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// One handle per thread keeps its connection cache, so a worker that fetches many files
// from one host talks over one connection.
CURL* threadHandle() {
  static thread_local EasyHandle handle;
  if (!handle) handle.reset(curl_easy_init());
  // Clears the options of the thread's last request, whose pointers (its Transfer, error buffer
  // and header list) died with that call; open connections, the name cache and TLS sessions
  // survive the reset.
  curl_easy_reset(handle.get());
  return handle.get();
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State of one request, living on perform's stack and handed to the callbacks as their user
// pointer. With a null handler the body is gathered in response.body; otherwise the handler gets
// it piece by piece.
struct Transfer {
  const StreamHandler* handler = nullptr;
  HttpResponse response;
  bool headDelivered = false;
  bool aborted = false;
  bool stopped = false;
  bool stalled = false;
  bool silent = false;  // no first body byte within firstByteLimit
  bool gotBody = false;
  bool tooLarge = false;
  CURL* curl = nullptr;
  bool followRedirects = true;
  size_t maxBody = kMaxDocumentBytes;
  const std::atomic<bool>* stop = nullptr;
  const std::vector<std::string>* unresolvable = nullptr;
  std::chrono::steady_clock::duration stallLimit{};
  std::chrono::steady_clock::duration firstByteLimit{};
  // Has to stay above lastActivity, which is initialised from it: members are set up in the order
  // they are declared.
  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastActivity = started;
  curl_off_t lastMoved = 0;

  // A response that libcurl answers itself (an interim 1xx, a redirect it follows) is not
  // the one the caller asked about.
  bool isFinal(long status) const {
    // Examples: 100 is not final. A 302 with a Location is skipped while redirects are followed,
    // but is final without that header or with following off. A 304 is final either way.
    if (status < 200) return false;
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    return !(redirect && followRedirects && !response.header("Location").empty());
  }

  // Fixes status and length and asks the handler once, whoever gets here first: the blank line
  // after the headers, the first body piece, or perform after a success. Later calls return true
  // at once.
  bool deliverHead() {
    if (headDelivered) return true;
    headDelivered = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.contentLength = length;
    // Refuses a body too large by its own announcement before any of it is stored. A length equal
    // to maxBody passes, and streamed bodies have no size limit here.
    if (handler == nullptr && length > 0 && static_cast<uint64_t>(length) > maxBody) {
      tooLarge = true;
      return false;
    }
    if (handler != nullptr && handler->onResponse && !handler->onResponse(response)) {
      aborted = true;
      return false;
    }
    return true;
  }
};

// libcurl hands over one whole header line per call. Returning another number than the line's size
// makes it end the transfer, so the reason must be in the Transfer by then.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  t->lastActivity = std::chrono::steady_clock::now();
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new response (after a redirect or 100 Continue)
  } else if (trimSpace(line).empty()) {
    // The headers ended: the caller learns the status now, not only once a body byte
    // arrives (a reply may close without one).
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!t->headDelivered && t->isFinal(status) && !t->deliverHead()) return 0;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(trimSpace(line.substr(0, colon))),
                                     std::string(trimSpace(line.substr(colon + 1))));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->gotBody = true;
  if (!t->deliverHead()) return 0;
  if (t->handler != nullptr) {
    if (t->handler->onData && !t->handler->onData(std::string_view(data, n))) {
      t->aborted = true;
      return 0;
    }
  } else {
    // The stored size never exceeds maxBody, so the subtraction cannot wrap, while adding n to the
    // size might. With maxBody 10 and 8 bytes stored, a piece of 2 fits and one of 3 is refused
    // whole.
    if (n > t->maxBody - t->response.body.size()) {
      t->tooLarge = true;
      return 0;
    }
    t->response.body.append(data, n);
  }
  return n;
}

// Called by libcurl often while bytes move and about once a second while none do.
int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* t = static_cast<Transfer*>(user);
  // The stop flag is looked at first, so a request that is both cancelled and late reports the
  // cancel.
  if (t->stop != nullptr && t->stop->load(std::memory_order_relaxed)) {
    t->stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  // Counted from the start of the request, so lookup, connection and redirects use up the same
  // time. Zero turns this limit off.
  if (t->firstByteLimit.count() > 0 && !t->gotBody && now - t->started >= t->firstByteLimit) {
    t->silent = true;
    return 1;
  }
  // Both directions count, or a long upload would look stalled while nothing comes back. Any
  // change in the sum restarts the clock, a fall included.
  const curl_off_t moved = downloaded + uploaded;
  if (moved != t->lastMoved) {
    t->lastMoved = moved;
    t->lastActivity = now;
  } else if (now - t->lastActivity >= t->stallLimit) {
    t->stalled = true;
    return 1;
  }
  return 0;
}

// The host of the address being fetched (a redirect's target included), lower-cased and
// without a closing dot, or "" when it cannot be read.
std::string currentHost(CURL* curl) {
  char* url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
  if (url == nullptr) return "";
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url, 0) != CURLUE_OK ||
      curl_url_get(parts.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
    return "";
  }
  std::string out = lowerAscii(host);
  curl_free(host);
  // Makes "files.test." and "files.test" the same name; refuseMarkedNames trims the marked names
  // likewise.
  if (out.ends_with('.')) out.pop_back();
  return out;
}

// Called by libcurl before it asks the resolver (numeric addresses included); a non-zero
// answer ends the request as a name that did not resolve.
int refuseMarkedNames(void*, void*, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string host = currentHost(t->curl);
  for (const std::string& name : *t->unresolvable) {
    std::string_view marked = name;
    if (marked.ends_with('.')) marked.remove_suffix(1);
    // Whole names are compared: marking files.test leaves cdn.files.test alone.
    if (host == lowerAscii(marked)) return 1;
  }
  return 0;
}

HttpFailure failureOf(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return HttpFailure::kResolve;
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return HttpFailure::kTls;
    default:
      return HttpFailure::kOther;
  }
}

// Failures of the connection itself, as opposed to what the server said or a certificate
// that does not verify.
bool isNetworkFailure(CURLcode rc) {
  // A broken handshake counts as the network's fault, a rejected certificate does not. Both still
  // get the code kTls from failureOf, so only the error's kind differs.
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

// The step a request that ran out of time was at: the name lookup when libcurl had not
// finished it (a resolver that is slow says so, not a time-out of the server), else kTimeout.
int timeoutStep(CURL* curl) {
  // Either sign is enough: a lookup time above zero, or a peer address, which covers a connection
  // taken from the cache without a lookup. With neither, the lookup is taken as unfinished.
  curl_off_t lookup = 0;
  char* address = nullptr;
  const bool resolved =
      (curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME_T, &lookup) == CURLE_OK && lookup > 0) ||
      (curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address != nullptr &&
       address[0] != '\0');
  return static_cast<int>(resolved ? HttpFailure::kTimeout : HttpFailure::kResolve);
}

std::string methodWord(std::string_view method) {
  return method == "POST" ? "Post" : method == "GET" ? "Get" : std::string(method);
}

// Expects a handle with verb and body already set, and takes ownership of extraHeaders. The
// callbacks' pointers lead into this stack frame, so the handle must be reset before it runs
// again.
Result<HttpResponse> perform(CURL* curl, std::string_view method, const std::string& url,
                             const RequestOptions& options, const StreamHandler* handler,
                             curl_slist* extraHeaders) {
  Transfer t;
  t.curl = curl;
  t.handler = handler;
  t.followRedirects = options.followRedirects;
  if (options.maxBodyBytes > 0) t.maxBody = options.maxBodyBytes;
  t.stop = options.stop;
  t.unresolvable = &options.unresolvableHosts;
  const std::chrono::milliseconds stallLimit =
      options.stallTimeout.count() > 0 ? options.stallTimeout : httpStallLimit();
  t.stallLimit = stallLimit;
  t.firstByteLimit = options.firstByteTimeout;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headers(extraHeaders);
  for (const auto& [name, value] : options.headers) {
    // The list is released before the append, because the call returns the head of the same list
    // and reset would otherwise free what it has just been given.
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, markCloseOnExec);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                   options.httpsRedirectsOnly ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "velmorlauncher");
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
  // Progress calls are off by default; without this line the stop flag, the stall limit and the
  // first-byte limit would never be checked.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // A name lookup given up on (a stop, a time limit) finishes on its own thread: waiting for
  // it would hold the request as long as the system's resolver takes.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  if (!options.unresolvableHosts.empty()) {
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_FUNCTION, refuseMarkedNames);
    curl_easy_setopt(curl, CURLOPT_RESOLVER_START_DATA, &t);
  }
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  if (options.totalTimeout.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
  }
  // libcurl's connect phase includes the TLS handshake.
  auto connect = options.connectTimeout + options.tlsTimeout;
  // One budget for both steps: 5 s to connect and 10 s for TLS give 15 s, however they are split.
  // Zero leaves libcurl's default in place.
  if (connect.count() > 0) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  }
  if (options.noReuse) {
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  }

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) t.deliverHead();
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  if (effective != nullptr) t.response.effectiveUrl = effective;
  // The address may come from outside data; the error keeps a readable part of it.
  const std::string prefix = fmt::format("{} {}", methodWord(method), quote(clipText(url)));
  if (t.aborted || t.stopped) return Error(prefix + ": transfer stopped", kErrAborted);
  // Example: a 404 whose page is cut off comes back as a response with status 404 and the part
  // received. An oversized page is still an error.
  if (rc != CURLE_OK && !t.tooLarge && t.headDelivered && !t.response.isSuccess()) {
    // A refusal is the answer even when its page breaks off.
    return std::move(t.response);
  }
  // Stalls and silence are told apart by their flags; libcurl reports both as an abort by
  // callback, which would end as kErrGeneric below.
  if (t.stalled) {
    return Error(fmt::format("{}: no data received for {}", prefix, formatDuration(stallLimit)),
                 kErrTimeout, timeoutStep(curl));
  }
  if (t.silent) {
    return Error(
        fmt::format("{}: no answer within {}", prefix, formatDuration(options.firstByteTimeout)),
        kErrTimeout, timeoutStep(curl));
  }
  if (t.tooLarge) {
    return Error(fmt::format("{}: response body larger than {} bytes", prefix, t.maxBody),
                 kErrTooLarge);
  }
  if (rc != CURLE_OK) {
    std::string reason = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    const ErrorKind* kind = rc == CURLE_OPERATION_TIMEDOUT ? &kErrTimeout
                            : isNetworkFailure(rc)         ? &kErrNetwork
                                                           : &kErrGeneric;
    // http and https are always allowed to start with, so this refusal is a redirect's.
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && options.httpsRedirectsOnly) {
      kind = &kErrInsecureRedirect;
    }
    const int step =
        rc == CURLE_OPERATION_TIMEDOUT ? timeoutStep(curl) : static_cast<int>(failureOf(rc));
    return Error(fmt::format("{}: {}", prefix, reason), *kind, step);
  }
  return std::move(t.response);
}

// Chooses the handle for one request. The thread's handle serves one request at a time: a second
// Session sharing it, say from inside a StreamHandler, would reset the first one's options while
// they are in use.
class Session {
 public:
  explicit Session(const RequestOptions& options) {
    ensureGlobalInit();
    // The thread's handle may remember an address for a name now marked unresolvable.
    if (options.noReuse || !options.unresolvableHosts.empty()) {
      own_.reset(curl_easy_init());
      curl_ = own_.get();
    } else {
      curl_ = threadHandle();
    }
  }
  CURL* get() const { return curl_; }

 private:
  EasyHandle own_;
  CURL* curl_ = nullptr;
};

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Equal lengths are required first, so "Content" does not match "Content-Type". The first of
    // several equal names wins; a missing header and an empty one both give "".
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0) {
      return value;
    }
  }
  return "";
}

Result<HttpResponse> HttpClient::get(const std::string& url, const RequestOptions& options) {
  Session s(options);
  curl_easy_setopt(s.get(), CURLOPT_HTTPGET, 1L);
  return perform(s.get(), "GET", url, options, nullptr, nullptr);
}

Result<HttpResponse> HttpClient::getStream(const std::string& url, const StreamHandler& handler,
                                           const RequestOptions& options) {
  Session s(options);
  curl_easy_setopt(s.get(), CURLOPT_HTTPGET, 1L);
  return perform(s.get(), "GET", url, options, &handler, nullptr);
}

Result<HttpResponse> HttpClient::post(const std::string& url, std::string body,
                                      const std::string& contentType,
                                      const RequestOptions& options) {
  Session s(options);
  curl_easy_setopt(s.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(s.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // libcurl keeps the pointer and makes no copy; body is held by value here and lasts until
  // perform returns.
  curl_easy_setopt(s.get(), CURLOPT_POSTFIELDS, body.data());
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
  // An empty value removes the header, so libcurl sends a larger body at once and does not wait
  // for a 100 Continue.
  headers = curl_slist_append(headers, "Expect:");
  return perform(s.get(), "POST", url, options, nullptr, headers);
}

Result<HttpResponse> HttpClient::postJson(const std::string& url, const Json& body,
                                          const RequestOptions& options) {
  return post(url, toJsonText(body), "application/json", options);
}

Result<HttpResponse> HttpClient::postMultipart(const std::string& url,
                                               const std::vector<MultipartPart>& parts,
                                               const RequestOptions& options) {
  Session s(options);
  curl_mime* mime = curl_mime_init(s.get());
  for (const auto& part : parts) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, part.name.c_str());
    if (!part.filePath.empty()) {
      // The content is read during the transfer, so the file must still be there then. On failure
      // the mime is not yet attached to the handle and is freed directly.
      if (curl_mime_filedata(p, part.filePath.c_str()) != CURLE_OK) {
        curl_mime_free(mime);
        return Error("open " + part.filePath.string() + ": cannot read file");
      }
    } else {
      curl_mime_data(p, part.data.data(), part.data.size());
    }
    if (!part.fileName.empty()) curl_mime_filename(p, part.fileName.c_str());
    if (!part.contentType.empty()) curl_mime_type(p, part.contentType.c_str());
  }
  curl_easy_setopt(s.get(), CURLOPT_MIMEPOST, mime);
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  auto result = perform(s.get(), "POST", url, options, nullptr, headers);
  // Detached before it is freed, because the thread's handle outlives this call and would keep a
  // dangling pointer.
  curl_easy_setopt(s.get(), CURLOPT_MIMEPOST, nullptr);
  curl_mime_free(mime);
  return result;
}

std::optional<std::chrono::seconds> parseRetryAfter(std::string_view value) {
  const std::string text(trimSpace(value));
  if (text.empty()) return std::nullopt;
  // An absurd wait is as good as a very long one; callers cap it. Bounded, it still fits in
  // milliseconds.
  constexpr int64_t kLongest = 999'999'999;
  // Digits alone are seconds: "120" gives 120 s. Ten digits or more give kLongest, and up to nine
  // always fit, so std::stoll cannot throw.
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    if (text.size() > 9) return std::chrono::seconds(kLongest);
    return std::chrono::seconds(std::stoll(text));
  }
  // Anything else is tried as a date, and -1 means unreadable. A date 30 s ahead gives 30; one
  // already past gives 0, retry at once.
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when < 0) return std::nullopt;
  const time_t now = ::time(nullptr);
  return std::chrono::seconds(when > now ? std::min<int64_t>(when - now, kLongest) : 0);
}

HttpFailure httpFailureOf(const Error& error) {
  if (&error.kind() == &kErrTimeout) {
    return error.code() == static_cast<int>(HttpFailure::kResolve) ? HttpFailure::kResolve
                                                                   : HttpFailure::kTimeout;
  }
  if (&error.kind() != &kErrNetwork && &error.kind() != &kErrGeneric) return HttpFailure::kOther;
  const int code = error.code();
  // Codes from 1 to kTls are taken as perform stored them; an error without such a code is kOther.
  return code > 0 && code <= static_cast<int>(HttpFailure::kTls) ? static_cast<HttpFailure>(code)
                                                                 : HttpFailure::kOther;
}

std::chrono::milliseconds httpStallLimit() {
  return std::chrono::milliseconds(gStallLimitMs.load(std::memory_order_relaxed));
}

// Takes effect for requests begun later, as perform reads the limit once. Zero does not switch it
// off: a request would end at its first progress call without new bytes.
void setHttpStallLimit(std::chrono::milliseconds limit) {
  gStallLimitMs.store(limit.count(), std::memory_order_relaxed);
}

ShortBudget shortBudget() {
  return {std::chrono::milliseconds(gShortConnectMs.load(std::memory_order_relaxed)),
          std::chrono::milliseconds(gShortFirstByteMs.load(std::memory_order_relaxed))};
}

void setShortBudget(ShortBudget budget) {
  gShortConnectMs.store(budget.connect.count(), std::memory_order_relaxed);
  gShortFirstByteMs.store(budget.firstByte.count(), std::memory_order_relaxed);
}

// Only these two limits change. tlsTimeout stays and is added to the connect limit in perform,
// while the first-byte limit runs from the request's start: at the defaults, 3 s of connecting
// leave 1 s for the first body byte.
RequestOptions withShortBudget(RequestOptions options) {
  const ShortBudget budget = shortBudget();
  options.connectTimeout = budget.connect;
  options.firstByteTimeout = budget.firstByte;
  return options;
}

HttpClient& defaultHttpClient() {
  static HttpClient client;
  return client;
}

}  // namespace velmor::base
