// The download step of Prepare: symbolic links of a Java runtime first, then every queued
// file in parallel, with one progress event per finished file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/network/download_file.h"
#include "pkg/launcher/launcher/launcher.h"

namespace velmor::launcher {

// Stops at the first failed link or download and returns that error unwrapped; the
// downloads still running are abandoned.
base::Status download(const std::vector<network::DownloadEntry>& entries,
                      const std::map<std::filesystem::path, std::string>& links,
                      const EventCallback& callback);

}  // namespace velmor::launcher
