/*
 * Forwards events and shell calls to the attached ports, if there are any.
 */
#include "backend/core/shell_relay.h"

namespace velmor::backend {

void ShellRelay::attach(ShellContext context) {
  std::lock_guard lock(mutex_);
  context_ = context;
}

// Returns a copy, so callers use the ports with mutex_ released and a port may call back into the
// relay.
ShellContext ShellRelay::context() const {
  std::lock_guard lock(mutex_);
  return context_;
}

void ShellRelay::emit(const std::string& name, const base::Json& payload) {
  if (EventSink* sink = context().events; sink != nullptr) sink->emit(name, payload);
}

base::Result<std::string> ShellRelay::openFileDialog(const OpenFileOptions& options) {
  if (ShellPort* shell = context().shell; shell != nullptr) return shell->openFileDialog(options);
  return base::Error("no window");
}

void ShellRelay::quit() {
  if (ShellPort* shell = context().shell; shell != nullptr) shell->quit();
}

}  // namespace velmor::backend
