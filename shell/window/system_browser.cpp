#include "shell/window/system_browser.h"

#include "base/process.h"
#include "shell/window/page_bridge.h"

namespace velmor::shell {

base::Status openInSystemBrowser(const std::string& url) {
  // The opener would also run files and custom schemes; the page only ever needs the web.
  if (classifyNavigation(url) != Navigation::kOpenInBrowser) {
    return base::Error("not a web address: " + url);
  }
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  auto started = base::startDetached({.argv = {opener, url}});
  if (!started) return started.error();
  return {};
}

}  // namespace velmor::shell
