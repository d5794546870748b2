/*
 * Two independent passes over address text. One walks the bytes once and percent-encodes those
 * outside URL syntax; the other lets libcurl split the address and keeps scheme, host and port.
 * Both report bad input through the return value, as an Error or an empty optional.
 */
#include "base/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "base/text.h"

namespace velmor::base {
namespace {

bool isHex(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Unreserved and reserved characters: they keep their meaning in an address.
bool keepsAsIs(char c) {
  // The 0x80 bound keeps a locale that counts high bytes as letters from letting them through
  // unescaped.
  if (std::isalnum(static_cast<unsigned char>(c)) != 0 && static_cast<unsigned char>(c) < 0x80) {
    return true;
  }
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

}  // namespace

Result<std::string> escapeUrl(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return Error("invalid control character in URL");
    if (c == '%') {
      // The length test comes first so the two lookaheads stay in range: "%4" has size 2, so i + 2
      // >= 2 fails it at i = 0.
      if (i + 2 >= url.size() || !isHex(url[i + 1]) || !isHex(url[i + 2])) {
        return Error("invalid URL escape " +
                     quote(url.substr(i, std::min<size_t>(3, url.size() - i))));
      }
      out.append(url.substr(i, 3));
      // With the loop's own ++i this passes the whole escape, so "%20" is not encoded again to
      // "%2520".
      i += 2;
    } else if (keepsAsIs(c)) {
      out += c;
    } else {
      // Works per byte, not per character: a UTF-8 "é" becomes "%C3%A9".
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

std::string HttpOrigin::hostPort() const {
  return fmt::format("{}:{}", host, port);
}

std::string HttpOrigin::text() const {
  return fmt::format("{}://{}:{}", scheme, host, port);
}

std::optional<HttpOrigin> httpOriginOf(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), curl_url_cleanup);
  // c_str() below would end at an embedded NUL, and only the text before it would be parsed.
  if (!parts || url.find('\0') != std::string_view::npos) return std::nullopt;
  // libcurl's own parser, so the origin is the one its requests go to.
  if (curl_url_set(parts.get(), CURLUPART_URL, std::string(url).c_str(),
                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  // Copies the part out because libcurl allocates the string and it has to go back through
  // curl_free.
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(parts.get(), which, &value, flags) != CURLUE_OK) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
  };
  HttpOrigin origin;
  std::optional<std::string> scheme = part(CURLUPART_SCHEME, 0);
  if (!scheme) return std::nullopt;
  origin.scheme = lowerAscii(*scheme);
  if (origin.scheme != "http" && origin.scheme != "https") return std::nullopt;
  std::optional<std::string> host = part(CURLUPART_HOST, 0);
  std::optional<std::string> port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || host->empty() || !port) return std::nullopt;
  origin.host = lowerAscii(*host);
  const char* end = port->data() + port->size();
  if (std::from_chars(port->data(), end, origin.port).ptr != end) return std::nullopt;
  return origin;
}

}  // namespace velmor::base
