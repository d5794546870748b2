// Reading the publisher's documents: a key that is absent or null keeps the field's
// default; a value of the wrong type throws (the document then fails to decode, the way
// every from_json of the metadata records reports errors).
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json.h"

namespace velmor::meta {

// Whether a JSON number fits an integer field (the conversion of one that does not would be
// undefined for a float and a silent wrap for an integer).
template <class T>
bool fitsInteger(const base::Json& value) {
  if (value.is_number_unsigned()) return std::in_range<T>(value.get<uint64_t>());
  if (value.is_number_integer()) return std::in_range<T>(value.get<int64_t>());
  const double d = value.get<double>();
  return d > static_cast<double>(std::numeric_limits<T>::min()) - 1 &&
         d < static_cast<double>(std::numeric_limits<T>::max()) + 1;
}

template <class T>
void readField(const base::Json& object, std::string_view key, T& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (it->is_number() && !fitsInteger<T>(*it)) {
      throw std::runtime_error("number " + it->dump() + " out of range for \"" + std::string(key) +
                               "\"");
    }
  }
  it->get_to(out);
}

// Objects of the documents must be JSON objects (null reads as empty).
inline void requireObject(const base::Json& value, std::string_view what) {
  if (!value.is_object() && !value.is_null()) {
    throw std::runtime_error("cannot decode " + std::string(value.type_name()) + " as " +
                             std::string(what));
  }
}

// The object under `key`, or null when it is absent; anything else than an object throws.
inline const base::Json& member(const base::Json& object, std::string_view key,
                                std::string_view what) {
  static const base::Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  if (it == object.end()) return kNull;
  requireObject(*it, what);
  return *it;
}

// A "download" object ({"sha1", "size", "url"}) under `key` into any record with those
// three fields.
template <class Download>
void readDownload(const base::Json& object, std::string_view key, Download& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  requireObject(*it, "download");
  readField(*it, "sha1", out.Sha1);
  readField(*it, "size", out.Size);
  readField(*it, "url", out.URL);
}

}  // namespace velmor::meta
