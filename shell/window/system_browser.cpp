#include "shell/window/system_browser.h"

#include "base/desktop.h"
#include "shell/window/page_bridge.h"

namespace velmor::shell {

base::Status openInSystemBrowser(const std::string& url) {
  // The opener would also run files and custom schemes; the page only ever needs the web.
  if (classifyNavigation(url) != Navigation::kOpenInBrowser) {
    return base::Error("not a web address: " + url);
  }
  return base::openWithSystem(url);
}

}  // namespace velmor::shell
