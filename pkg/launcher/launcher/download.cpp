#include "pkg/launcher/launcher/download.h"

#include <cerrno>
#include <system_error>

#include "base/files.h"
#include "base/text.h"
#include "internal/network/download_stream.h"

namespace velmor::launcher {

namespace fs = std::filesystem;

base::Status download(const std::vector<network::DownloadEntry>& entries,
                      const std::map<fs::path, std::string>& links, const EventCallback& callback) {
  for (const auto& [path, target] : links) {
    std::string quoted = base::quote(path.string());
    if (base::Status st = base::makeDirs(path.parent_path()); !st) {
      return base::wrap("create directory for symlink " + quoted, st.error());
    }
    std::error_code ec;
    fs::create_symlink(target, path, ec);
    if (ec) {
      return base::wrap("create symlink " + quoted,
                        base::Error(fmt::format("symlink {} {}: {}", target, path.string(),
                                                base::errnoText(ec.value()))));
    }
  }
  if (entries.empty()) return {};

  const int64_t total = static_cast<int64_t>(entries.size());
  int64_t completed = 0;
  network::DownloadStream results = network::StartDownloadEntries(entries);
  while (std::optional<base::Status> result = results.next()) {
    if (!*result) return result->error();
    ++completed;
    if (callback) callback(DownloadingEvent{completed, total});
  }
  return {};
}

}  // namespace velmor::launcher
