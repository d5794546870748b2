#include "shell/embedded_files.h"

namespace velmor::shell {

const EmbeddedFile* findEmbeddedFile(std::string_view path) {
  for (const auto& f : embeddedFiles()) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::string_view contentTypeFor(std::string_view path) {
  auto endsWith = [path](std::string_view ext) {
    return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".js") || endsWith(".mjs")) return "text/javascript; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".png")) return "image/png";
  if (endsWith(".svg")) return "image/svg+xml";
  if (endsWith(".json")) return "application/json";
  if (endsWith(".woff2")) return "font/woff2";
  if (endsWith(".ico")) return "image/x-icon";
  return "application/octet-stream";
}

}  // namespace velmor::shell
