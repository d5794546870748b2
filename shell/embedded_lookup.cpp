/*
 * Finds an embedded interface file by its exact path and picks a content type from the path's
 * ending.
 */
#include "shell/embedded_files.h"

namespace velmor::shell {

const EmbeddedFile* findEmbeddedFile(std::string_view path) {
  for (const auto& f : embeddedFiles()) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::string_view contentTypeFor(std::string_view path) {
  // The endings are case-sensitive and include the dot: "index.HTML" and a bare "js" both fall
  // through to application/octet-stream.
  if (path.ends_with(".html")) return "text/html; charset=utf-8";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".woff2")) return "font/woff2";
  if (path.ends_with(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace velmor::shell
