// Handing a folder or an address to the desktop: the system's opener ("open" on macOS,
// "xdg-open" elsewhere) started as its own process with the target as its one argument,
// never through a shell.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmor::base {

// The opener program of the running system.
std::string_view systemOpener();

// Starts the opener with `target` and does not wait for it; the error is only that of
// starting it (whether the opener then succeeds is not observed).
Status openWithSystem(const std::string& target);

}  // namespace velmor::base
