// The web view's own data folder in the data directory.
#pragma once

#include <chrono>
#include <filesystem>

#include "base/error.h"

namespace velmor::shell {

// Makes `folder` (with its parents) ready for the web view's data. A file or a link that
// leads to no folder under its name (a crash, a copy by hand, a data directory restored
// from elsewhere) is moved aside as "<name>.broken-<seconds since the epoch>", never
// deleted, so nothing in it is lost; a link to a folder is used as it is.
base::Status makeWebViewDataDir(
    const std::filesystem::path& folder,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace velmor::shell
