/*
 * Sends one GET through the shared HTTP client and turns the outcome into a stage, a status and an
 * elapsed time. The handler records the status when the reply's head arrives and then ends the
 * transfer. A status, once known, decides the stage by itself; the client's error is sorted into a
 * stage only when there is none.
 */
#include "internal/network/probe.h"

#include "base/http.h"
#include "base/url.h"

namespace velmor::network {

std::string_view probeStageName(ProbeStage stage) {
  switch (stage) {
    case ProbeStage::kOk:
      return "ok";
    case ProbeStage::kDns:
      return "dns";
    case ProbeStage::kConnect:
      return "connect";
    case ProbeStage::kTimeout:
      return "timeout";
    case ProbeStage::kTls:
      return "tls";
    case ProbeStage::kHttp:
      return "http";
    case ProbeStage::kAddress:
      return "address";
  }
  // Reached only by a value outside the enumerators. With no default label, compilers can warn
  // when a new stage lacks its case.
  return "http";
}

ProbeResult probeService(const std::string& url, const ProbeOptions& options) {
  ProbeResult result;
  const std::optional<base::HttpOrigin> origin = base::httpOriginOf(url);
  // The stage is not set here because a new ProbeResult already starts as kAddress, with an empty
  // host.
  if (!origin) {
    result.error = "not an http(s) address";
    return result;
  }
  result.host = origin->hostPort();

  base::RequestOptions request;
  // The one bound is the total time; the stall limit only must not come first.
  request.totalTimeout = options.limit;
  request.stallTimeout = options.limit + std::chrono::seconds(1);
  // A connection kept from an earlier request would say nothing about the way there now.
  request.noReuse = true;
  request.followRedirects = false;
  request.stop = options.stop;
  request.unresolvableHosts = options.unresolvableHosts;
  int status = 0;
  base::StreamHandler handler;
  handler.onResponse = [&status](const base::HttpResponse& head) {
    status = head.status;
    return false;  // the status is all a probe needs
  };
  // A steady clock, so that a change of the system time cannot distort the elapsed time.
  const auto started = std::chrono::steady_clock::now();
  base::Result<base::HttpResponse> got = base::defaultHttpClient().getStream(url, handler, request);
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  if (got) status = got->status;
  // Tested before the error: the handler ends the transfer on purpose, so a status may be known
  // even when got holds an error.
  if (status > 0) {
    result.status = status;
    // With okBelow at 400 a 302 is kOk and a 404 is kHttp; at 500 the 404 is kOk too.
    result.stage = status < options.okBelow ? ProbeStage::kOk : ProbeStage::kHttp;
    return result;
  }
  if (got) {
    result.stage = ProbeStage::kHttp;
    return result;
  }
  result.error = got.error().message();
  switch (base::httpFailureOf(got.error())) {
    case base::HttpFailure::kResolve:
      result.stage = ProbeStage::kDns;
      break;
    case base::HttpFailure::kConnect:
      result.stage = ProbeStage::kConnect;
      break;
    case base::HttpFailure::kTimeout:
      result.stage = ProbeStage::kTimeout;
      break;
    case base::HttpFailure::kTls:
      result.stage = ProbeStage::kTls;
      break;
    case base::HttpFailure::kOther:
      // Closed without a reply, a broken one, or a stop.
      result.stage = options.stop != nullptr && options.stop->load() ? ProbeStage::kTimeout
                                                                     : ProbeStage::kHttp;
      break;
  }
  return result;
}

}  // namespace velmor::network
