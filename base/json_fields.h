// Field readers for JSON records, the launcher's own and the publishers' alike. A missing
// key or a null value leaves the field as it is; a value of another JSON type is an error,
// never a silent conversion (a "6.5" RAM value or a "true" size is refused). Unknown keys
// are ignored, and so is every key of a value that is not an object.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace velmor::base {

// Thrown by the readers (and so by from_json of the records); a nlohmann exception so every
// decoding failure, the library's own included, is caught and reported the same way.
class JsonDecodeError : public Json::exception {
 public:
  explicit JsonDecodeError(const std::string& message) : JsonDecodeError(message, "", "") {}
  // A failure of one field: the message is `before`, the field's name, then `after`, kept
  // apart so that an enclosing object can put its own name in front (see readObject).
  JsonDecodeError(std::string before, std::string field, std::string after);

  // The same failure told from the object that holds `parent`: the field becomes
  // "parent.field". A failure of no one field stays as it is.
  JsonDecodeError within(std::string_view parent) const;
  // The same failure, taking no path from the objects around it: a list item or a record
  // decoded through its own from_json names its field without the way to it.
  JsonDecodeError detached() const { return JsonDecodeError(std::string(what())); }

 private:
  std::string before_;
  std::string field_;
  std::string after_;
};

// The value must be a JSON object (null counts as an empty one).
void requireObject(const Json& value, std::string_view what);

// The object under `key`, or null when it is absent; a value that is not an object throws.
const Json& memberObject(const Json& object, std::string_view key, std::string_view what);

// Reads the object under `key` with `read(const Json&)`; absent or null reads as an empty
// object, another type throws. A failure inside names its field by the path from here:
// "config.resolution.width".
template <class Read>
void readObject(const Json& object, std::string_view key, Read&& read) {
  const Json& member = memberObject(object, key, key);
  try {
    read(member);
  } catch (const JsonDecodeError& e) {
    throw e.within(key);
  }
}

void readField(const Json& object, std::string_view key, int64_t& out);
void readField(const Json& object, std::string_view key, bool& out);
void readField(const Json& object, std::string_view key, std::string& out);

// Any other type with from_json; null keeps `out`. Other integer fields read like int64 and
// must fit their own type (a plain conversion would wrap, or be undefined for 1e99).
template <class T>
void readField(const Json& object, std::string_view key, T& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  if constexpr (std::is_integral_v<T>) {
    int64_t wide = 0;
    readField(object, key, wide);
    if (!std::in_range<T>(wide)) {
      throw JsonDecodeError("cannot decode number " + std::to_string(wide) + " into \"",
                            std::string(key), "\": out of range");
    }
    out = static_cast<T>(wide);
  } else {
    try {
      it->get_to(out);
    } catch (const JsonDecodeError& e) {
      throw e.detached();
    }
  }
}

// A list; null keeps `out` (an empty list stays empty).
template <class T>
void readField(const Json& object, std::string_view key, std::vector<T>& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  if (!it->is_array()) {
    throw JsonDecodeError("cannot decode " + std::string(it->type_name()) + " into \"",
                          std::string(key), "\": expected an array");
  }
  std::vector<T> items;
  items.reserve(it->size());
  try {
    for (const auto& item : *it) items.push_back(item.get<T>());
  } catch (const JsonDecodeError& e) {
    throw e.detached();
  }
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

// Decodes a whole value into T, turning any decoding failure into an error (a from_json may
// also fail through a standard exception of its own).
template <class T>
Result<T> decodeJson(const Json& value) {
  try {
    return value.get<T>();
  } catch (const std::exception& e) {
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
