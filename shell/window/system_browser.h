#pragma once

#include <string>

#include "base/error.h"

namespace velmor::shell {

// Hands a web address to the system's opener (base::openWithSystem) as one
// program argument, without waiting for it. Only http and https addresses are accepted.
base::Status openInSystemBrowser(const std::string& url);

}  // namespace velmor::shell
