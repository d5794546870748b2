#include "base/json.h"

#include "base/files.h"
#include "base/text.h"

namespace velmor::base {
namespace {

// '<', '>' and '&' can only occur inside strings in JSON text, so they are escaped in the
// finished text; U+2028 and U+2029 likewise.
std::string escapeForHtml(std::string text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

template <class J>
std::string dumpText(const J& value, int indent) {
  // Invalid UTF-8 becomes U+FFFD rather than failing the whole write.
  return escapeForHtml(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

template <class J>
Result<J> parseText(std::string_view text) {
  try {
    return J::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The parser quotes what it last read, which may be most of a hostile document.
    return Error(clipText(e.what()));
  }
}

}  // namespace

std::string toJsonText(const Json& value, int indent) {
  return dumpText(value, indent);
}
std::string toJsonText(const OrderedJson& value, int indent) {
  return dumpText(value, indent);
}

Result<Json> parseJson(std::string_view text) {
  return parseText<Json>(text);
}
Result<OrderedJson> parseOrderedJson(std::string_view text) {
  return parseText<OrderedJson>(text);
}

Status writeJsonFile(const std::filesystem::path& path, const OrderedJson& value, int indent,
                     std::filesystem::perms mode) {
  return writeFile(path, toJsonText(value, indent), mode);
}

}  // namespace velmor::base
