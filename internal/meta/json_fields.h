// Reading the publisher's documents: a key that is absent or null keeps the field's
// default; a value of the wrong type throws (the document then fails to decode, the way
// every from_json of the metadata records reports errors).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"

namespace velmor::meta {

template <class T>
void readField(const base::Json& object, std::string_view key, T& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  it->get_to(out);
}

// Objects of the documents must be JSON objects (null reads as empty).
inline void requireObject(const base::Json& value, std::string_view what) {
  if (!value.is_object() && !value.is_null()) {
    throw std::runtime_error("cannot decode " + std::string(value.type_name()) + " as " +
                             std::string(what));
  }
}

}  // namespace velmor::meta
