// JSON text in the exact form the launcher's files use: compact or indented by two
// blanks, '<', '>' and '&' inside strings escaped as \u003c, \u003e, \u0026 (and the
// line and paragraph separators as \u2028, \u2029), no trailing newline.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// indent < 0: compact; otherwise that many blanks per level.
std::string toJsonText(const Json& value, int indent = -1);
std::string toJsonText(const OrderedJson& value, int indent = -1);

// Parses text; the error carries the parser's message.
Result<Json> parseJson(std::string_view text);
Result<OrderedJson> parseOrderedJson(std::string_view text);

// Writes the JSON text as the whole file with the given mode (see writeFile).
Status writeJsonFile(const std::filesystem::path& path, const OrderedJson& value, int indent,
                     std::filesystem::perms mode);

}  // namespace velmor::base
