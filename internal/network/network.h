// Single-file downloads with SHA-1 verification and the typed error of a bad HTTP status.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http.h"

namespace velmor::network {

// One file to fetch. An empty Sha1 accepts any content; a FileMode of 0 keeps the mode the
// file gets on creation (or the one an existing file already had).
struct DownloadEntry {
  std::string URL;
  std::filesystem::path Path;
  std::string Sha1;
  uint32_t FileMode = 0;
};

// The kind of an HTTPStatusError inside an error chain; code() is the status:
//   if (const base::Error* e = err.find(network::kErrHttpStatus)) use(e->code());
inline constexpr const base::ErrorKind& kErrHttpStatus = base::kErrHttpStatus;

// A response whose status is outside 200..299. Text: "GET <url> (404)".
struct HTTPStatusError {
  std::string URL;
  std::string Method;
  int StatusCode = 0;

  std::string message() const;
  // As an error value of kind kErrHttpStatus with code() == StatusCode.
  base::Error error() const;
};

// The HTTPStatusError inside `err` (at any depth), or null.
inline const base::Error* findHTTPStatusError(const base::Error& err) {
  return err.find(kErrHttpStatus);
}

// Nothing for 2xx, else the HTTPStatusError of the response (URL after redirects).
base::Status CheckResponse(const base::HttpResponse& response, std::string_view method = "GET");

// Fetches entry.URL into entry.Path through a temporary file beside it, hashing while
// writing. The file appears under its final name only once the body arrived whole; with a
// wrong checksum it still does (so the next check sees the mismatch) and the call fails
// with "invalid checksum from <quoted URL>". A bad status touches no file at all.
// `stop`, when given and set, ends the transfer at its next piece of body.
base::Status DownloadFile(const DownloadEntry& entry, const std::atomic<bool>* stop = nullptr);

}  // namespace velmor::network
