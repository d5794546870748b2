// The download step of Prepare: every queued file in parallel, with one progress event per
// finished file and one RetryingEvent per retry, all on the caller's thread (the links of a
// Java runtime are made before, by JavaRuntimeFiles).
#pragma once

#include <vector>

#include "base/error.h"
#include "internal/network/download_file.h"
#include "pkg/launcher/launcher/launcher.h"

namespace velmor::launcher {

// Stops at the first failed download and returns that error unwrapped; the downloads
// still running are abandoned. `stop`, once set, abandons them all and fails; `tally`, when
// given, counts each finished file and the bytes received.
base::Status download(const std::vector<network::DownloadEntry>& entries,
                      const EventCallback& callback, const std::atomic<bool>* stop = nullptr,
                      network::FileTally* tally = nullptr);

}  // namespace velmor::launcher
