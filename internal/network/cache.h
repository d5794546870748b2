// JSON metadata documents kept on disk and fetched again only when needed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_fields.h"

namespace velmor::network {

// "data not cached and request failed": no usable stored copy and the fetch failed. The
// fetch's error stays in the chain (an HTTPStatusError can still be found inside).
inline constexpr base::ErrorKind ErrDataNotCached{"data not cached and request failed"};

// One cached document, described by the caller for each use.
struct Cache {
  std::filesystem::path Path;
  std::string URL;           // may be empty: the stored copy is then the only source
  std::string RemoteSha1;    // expected SHA-1 when known from another document
  bool AlwaysFetch = false;  // refresh on every use; the stored copy stays the fallback

  // The document (stored or fetched), decoded into out.
  template <class T>
  base::Status Get(T& out) const {
    return Load([&out](base::Json& json) -> base::Status {
      base::Result<T> decoded = base::decodeJson<T>(json);
      if (!decoded) return decoded.error();
      out = std::move(*decoded);
      return {};
    });
  }

  // The document as JSON: a stored copy is usable when it exists and matches RemoteSha1
  // (when given); otherwise, or with AlwaysFetch, it is fetched first.
  base::Result<base::Json> GetJson() const;

  // The document handed to `decode`. A copy that fails to decode is never stored, and a
  // stored one that fails counts as absent (it is fetched again), so one bad reply cannot
  // break every later use. A fetched document larger than base::kMaxDocumentBytes fails.
  base::Status Load(const std::function<base::Status(base::Json& json)>& decode) const;
  // The same with the document's text, for a decoder that reads it without a tree.
  base::Status LoadText(const std::function<base::Status(std::string_view text)>& decode) const;

  // Lower-case hex SHA-1 of the stored file.
  base::Result<std::string> Sha1() const;
};

}  // namespace velmor::network
