// Field readers for JSON records, the launcher's own and the publishers' alike. A missing
// key or a null value leaves the field as it is; a value of another JSON type is an error,
// never a silent conversion (a "6.5" RAM value or a "true" size is refused). Unknown keys
// are ignored, and so is every key of a value that is not an object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmor::base {

// Thrown by the readers (and so by from_json of the records); a nlohmann exception so every
// decoding failure, the library's own included, is caught and reported the same way.
class JsonDecodeError : public Json::exception {
 public:
  explicit JsonDecodeError(const std::string& message) : exception(399, message.c_str()) {}
};

// The value must be a JSON object (null counts as an empty one).
void requireObject(const Json& value, std::string_view what);

// The object under `key`, or null when it is absent; a value that is not an object throws.
const Json& memberObject(const Json& object, std::string_view key, std::string_view what);

void readField(const Json& object, std::string_view key, int64_t& out);
void readField(const Json& object, std::string_view key, bool& out);
void readField(const Json& object, std::string_view key, std::string& out);

// Any other type with from_json; null keeps `out`.
template <class T>
void readField(const Json& object, std::string_view key, T& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  it->get_to(out);
}

// A list; null keeps `out` (an empty list stays empty).
template <class T>
void readField(const Json& object, std::string_view key, std::vector<T>& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  if (!it->is_array()) {
    throw JsonDecodeError("cannot decode " + std::string(it->type_name()) + " into \"" +
                          std::string(key) + "\": expected an array");
  }
  std::vector<T> items;
  items.reserve(it->size());
  for (const auto& item : *it) items.push_back(item.get<T>());
  out = std::move(items);
}

// A list that remembers whether it was null.
template <class T>
void readField(const Json& object, std::string_view key, std::optional<std::vector<T>>& out) {
  auto it = object.is_object() ? object.find(key) : object.end();
  if (it == object.end() || it->is_null()) {
    out.reset();
    return;
  }
  std::vector<T> items;
  readField(object, key, items);
  out = std::move(items);
}

// Decodes a whole value into T, turning any decoding failure into an error.
template <class T>
Result<T> decodeJson(const Json& value) {
  try {
    return value.get<T>();
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
}

// Parses text and decodes it into T.
template <class T>
Result<T> parseJsonAs(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed) return parsed.error();
  return decodeJson<T>(*parsed);
}

}  // namespace velmor::base
