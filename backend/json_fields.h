// Strict field readers for the launcher's own JSON records. A missing key or a null value
// leaves the field as it is; a value of another JSON type is an error, never a silent
// conversion (a "6.5" RAM value or a "true" size is refused). Unknown keys are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmor::backend {

// Thrown by the readers (and so by from_json of the records); a nlohmann exception so the
// bridge's argument decoding reports it like any other decoding failure.
class JsonDecodeError : public base::Json::exception {
 public:
  explicit JsonDecodeError(const std::string& message) : exception(399, message.c_str()) {}
};

namespace jsonfields {

// The object itself must be a JSON object (null counts as an empty one).
void requireObject(const base::Json& value, std::string_view what);

void read(const base::Json& object, std::string_view key, int64_t& out);
void read(const base::Json& object, std::string_view key, bool& out);
void read(const base::Json& object, std::string_view key, std::string& out);

// Any record with from_json; null keeps `out`.
template <class T>
void read(const base::Json& object, std::string_view key, T& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  it->get_to(out);
}

// A list; null keeps `out` (an empty list stays empty).
template <class T>
void read(const base::Json& object, std::string_view key, std::vector<T>& out) {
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
void read(const base::Json& object, std::string_view key, std::optional<std::vector<T>>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    out.reset();
    return;
  }
  std::vector<T> items;
  read(object, key, items);
  out = std::move(items);
}

}  // namespace jsonfields

// Decodes a whole value into T, turning any decoding failure into an error.
template <class T>
base::Result<T> decodeJson(const base::Json& value) {
  try {
    return value.get<T>();
  } catch (const base::Json::exception& e) {
    return base::Error(e.what());
  }
}

// Parses text and decodes it into T.
template <class T>
base::Result<T> parseJsonAs(std::string_view text) {
  auto parsed = base::parseJson(text);
  if (!parsed) return parsed.error();
  return decodeJson<T>(*parsed);
}

}  // namespace velmor::backend
