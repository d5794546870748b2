#include "internal/network/http_status.h"

namespace velmor::network {

std::string HTTPStatusError::message() const {
  return fmt::format("{} {} ({})", Method, URL, StatusCode);
}

base::Error HTTPStatusError::error() const {
  return base::Error(message(), kErrHttpStatus, StatusCode);
}

base::Status CheckResponse(const base::HttpResponse& response, std::string_view method) {
  if (response.isSuccess()) return {};
  return HTTPStatusError{response.effectiveUrl, std::string(method), response.status}.error();
}

}  // namespace velmor::network
