/*
 * Stores handlers by name and runs the one a call asks for.
 */
#include "bridge/registry.h"

namespace velmor::bridge {

void Registry::add(std::string name, Handler handler) {
  // A second add under the same name silently replaces the first handler.
  handlers_[std::move(name)] = std::move(handler);
}

base::Result<Json> Registry::call(std::string_view name, const Json& args) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return base::Error(fmt::format("unknown operation {}", name));
  return it->second(args);
}

// Sorted, as the map is.
std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

}  // namespace velmor::bridge
