// One look at a service: does it answer, and if not, at which step does the way to it break.
// A GET that ends once the reply's status is known; the body is never read, so a service
// that trickles it costs no time.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::network {

enum class ProbeStage {
  kOk,       // a reply that counts (below ProbeOptions::okBelow)
  kDns,      // the name did not resolve, or its lookup had not finished within the limit
  kConnect,  // refused or unreachable
  kTimeout,  // no reply within the limit
  kTls,      // the TLS handshake failed or the certificate was refused
  kHttp,     // a reply that does not count, or none that could be read (status 0)
  kAddress,  // not an http(s) address: nothing was sent
};

// "ok", "dns", "connect", "timeout", "tls", "http", "address".
std::string_view probeStageName(ProbeStage stage);

struct ProbeOptions {
  // A status below this counts as an answer of the service: 400 for a document that must be
  // there, 500 for a host whose root may well be a 404.
  int okBelow = 400;
  // Everything included: name lookup, connection, handshake and the reply's head.
  std::chrono::milliseconds limit{5000};
  // See base::RequestOptions::unresolvableHosts.
  std::vector<std::string> unresolvableHosts;
  const std::atomic<bool>* stop = nullptr;
};

struct ProbeResult {
  ProbeStage stage = ProbeStage::kAddress;
  int status = 0;    // the reply's, 0 when none was read
  std::string host;  // "host:port", "" for kAddress
  std::chrono::milliseconds elapsed{0};
  std::string error;  // the client's error text, for the log
};

// Never waits much longer than options.limit. Redirects are not followed: a redirect is an
// answer of the service.
ProbeResult probeService(const std::string& url, const ProbeOptions& options);

}  // namespace velmor::network
