// The typed error of a bad HTTP status.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"

namespace velmor::network {

// The kind of an HTTPStatusError inside an error chain; code() is the status:
//   if (const base::Error* e = err.find(network::kErrHttpStatus)) use(e->code());
inline constexpr const base::ErrorKind& kErrHttpStatus = base::kErrHttpStatus;

// A response whose status is outside 200..299. Text: "GET <url> (404)".
struct HTTPStatusError {
  std::string URL;
  std::string Method;
  int StatusCode = 0;

  std::string message() const;
  // As an error value of kind kErrHttpStatus with code() == StatusCode.
  base::Error error() const;
};

// The HTTPStatusError inside `err` (at any depth), or null.
inline const base::Error* findHTTPStatusError(const base::Error& err) {
  return err.find(kErrHttpStatus);
}

// Nothing for 2xx, else the HTTPStatusError of the response (URL after redirects).
base::Status CheckResponse(const base::HttpResponse& response, std::string_view method = "GET");

}  // namespace velmor::network
