// What the installer hands to the caller's process starter: the game's complete command.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace velmor::launcher {

struct ProcessCommand {
  std::string Path;               // the java executable
  std::vector<std::string> Args;  // the executable path itself first, then the arguments
  std::string Dir;                // working directory: the game directory
};

// Starts the process (without waiting for its end) and reports whether the start worked.
using ProcessStarter = std::function<base::Status(const ProcessCommand& command)>;

}  // namespace velmor::launcher
