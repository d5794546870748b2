// Addresses built from outside text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::base {

// The address as a web client sends it: every byte outside URL syntax (a blank, a quote,
// a non-ASCII byte...) percent-encoded, existing "%xx" escapes kept. A control character or
// a "%" without two hex digits cannot be part of an address and is an error.
Result<std::string> escapeUrl(std::string_view url);

// Where an http(s) address leads.
struct HttpOrigin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-cased; an IPv6 address in brackets
  int port = 0;        // the scheme's own port when the address names none

  // "host:port"
  std::string hostPort() const;
  // "scheme://host:port"
  std::string text() const;
};

// The origin of an absolute http or https address; nothing for any other text.
std::optional<HttpOrigin> httpOriginOf(std::string_view url);

}  // namespace velmor::base
