/*
 * Makes sure the web view gets a real folder, renaming whatever else occupies the name before
 * creating it.
 */
#include "shell/window/webview_folder.h"

#include <string>

#include "base/files.h"
#include "base/log.h"

namespace velmor::shell {

namespace fs = std::filesystem;

base::Status makeWebViewDataDir(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code ec;
  const fs::file_status itself = fs::symlink_status(folder, ec);
  // symlink_status looks at the name itself and status follows links, so a dangling link counts as
  // present but not as a folder.
  if (fs::exists(itself) && !fs::is_directory(fs::status(folder, ec))) {
    const std::string stem =
        folder.filename().string() + ".broken-" +
        std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
    fs::path aside = folder.parent_path() / stem;
    // Two moves within one second would clash, so the next names end in "-2", "-3" and so on.
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {
      aside = folder.parent_path() / (stem + "-" + std::to_string(n));
    }
    if (base::Status st = base::renamePath(folder, aside); !st) return st;
    VLOGF("The web view's data folder was not a folder; moved it aside to {}", aside.string());
  }
  return base::makeDirs(folder);
}

}  // namespace velmor::shell
