// The publisher's "download" objects ({"sha1", "size", "url"}), read into any record with
// those three fields.
#pragma once

#include <string_view>

#include "base/json_fields.h"

namespace velmor::meta {

template <class Download>
void readDownload(const base::Json& object, std::string_view key, Download& out) {
  if (!object.is_object()) return;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return;
  base::requireObject(*it, "download");
  base::readField(*it, "sha1", out.Sha1);
  base::readField(*it, "size", out.Size);
  base::readField(*it, "url", out.URL);
}

}  // namespace velmor::meta
