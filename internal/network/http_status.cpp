/*
 * Turns a response outside 2xx into an error value: CheckResponse fills an HTTPStatusError, whose
 * error() joins the text from message() with the status as the error's code.
 */
#include "internal/network/http_status.h"

#include "base/text.h"

namespace velmor::network {

std::string HTTPStatusError::message() const {
  // The address may come from a downloaded document.
  return fmt::format("{} {} ({})", Method, base::clipText(URL), StatusCode);
}

base::Error HTTPStatusError::error() const {
  return base::Error(message(), kErrHttpStatus, StatusCode);
}

base::Status CheckResponse(const base::HttpResponse& response, std::string_view method) {
  if (response.isSuccess()) return {};
  return HTTPStatusError{response.effectiveUrl, std::string(method), response.status}.error();
}

}  // namespace velmor::network
