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
