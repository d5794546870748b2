// The desktop window that hosts the page: one native window with a web view, the embedded
// interface served from the app's own scheme, the bridge, file drops, the open-file dialog
// and quit. Each platform implements it in its own folder (gtk/ today); the rest of the
// program sees only this header.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "backend/core/ports.h"
#include "base/error.h"
#include "bridge/registry.h"

namespace velmor::shell {

struct WindowOptions {
  std::string title = "velmorlauncher";
  int width = 1024;
  int height = 768;
  // Below this the page's screens would clip; they scroll inside it instead.
  int minWidth = 960;
  int minHeight = 600;
  // Where Ctrl + plus / minus / 0 remember the page's zoom; empty: not remembered.
  std::filesystem::path zoomFile;
  // Shown before the page paints and behind transparent parts of it; components 0-255,
  // alpha 0-1.
  int red = 27, green = 38, blue = 54;
  double alpha = 1;
  bool fileDrop = true;
  // Where the web view keeps its cookies, storage and caches.
  std::filesystem::path webViewDataDir;
  // The web inspector (never in release builds).
  bool developerTools = false;
  // Test builds only: serve the scheme from this folder instead of the embedded files, and
  // open this address first instead of the app's start page.
  std::filesystem::path pageDirOverride;
  std::string startUrlOverride;
};

class WindowShell : public backend::EventSink, public backend::ShellPort {
 public:
  using StartupCallback = std::function<void(backend::ShellContext)>;

  // Opens the window and runs the main loop until the window is closed or quit() is
  // called. `startup` runs once, on the main loop, when the page is about to run; calls
  // of the page wait for it.
  virtual base::Status run(const bridge::Registry& registry, StartupCallback startup) = 0;
  // Bridge calls that had not finished when run() returned.
  virtual int callsInFlight() const = 0;
  // Raises the window above the others and gives it the focus. Any thread; before run()
  // it takes effect once the window is open. False once the window is closing or closed.
  virtual bool bringToFront() = 0;

  backend::ShellContext context() { return {this, this}; }
};

// The platform's window.
std::unique_ptr<WindowShell> createWindowShell(WindowOptions options);

}  // namespace velmor::shell
