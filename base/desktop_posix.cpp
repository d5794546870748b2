/*
 * Picks the opener at compile time and passes the target as a separate argument, so spaces or
 * quotes in it need no escaping.
 */
#include "base/desktop.h"
#include "base/process.h"

namespace velmor::base {

std::string_view systemOpener() {
#if defined(__APPLE__)
  return "open";
#else
  return "xdg-open";
#endif
}

Status openWithSystem(const std::string& target) {
  ProcessSpec spec;
  spec.argv = {std::string(systemOpener()), target};
  auto pid = startDetached(std::move(spec));
  if (!pid) return pid.error();
  return {};
}

}  // namespace velmor::base
