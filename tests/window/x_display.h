// A private X server (Xvfb) for one test and the few X requests the window tests need:
// find a top-level window by title, read its pixels, save them as PNG, ask it to close.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"

namespace velmor::testing {

struct Pixel {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Pixel&) const = default;
};

struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;  // row by row
  Pixel at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  // How many distinct colours it holds (stops counting at `limit`).
  size_t distinctColours(size_t limit = 64) const;
};

class XDisplay {
 public:
  // Starts Xvfb on a free display number. Throws std::runtime_error when it cannot.
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  const std::string& name() const { return name_; }  // ":N"

  // The X id of a mapped top-level window with this title, once it shows up.
  std::optional<unsigned long> waitForWindow(const std::string& title,
                                             std::chrono::milliseconds limit);
  bool windowExists(unsigned long window);
  // Width and height of the window.
  std::pair<int, int> windowSize(unsigned long window);
  Snapshot snapshot(unsigned long window);
  // The close button: WM_DELETE_WINDOW, as a window manager sends it.
  void requestClose(unsigned long window);
  // Gives `window` the keyboard and types `text` (printable ASCII), then Return, through
  // the X test extension, as a player's keyboard would.
  bool typeInto(unsigned long window, const std::string& text);
  // Drags `uris` (a text/uri-list) from a window of our own onto `target` at (x, y) and
  // drops them, speaking the drag-and-drop protocol the way a file manager does. True
  // when the target accepted the drop and said it finished.
  bool dropUris(unsigned long target, int x, int y, const std::vector<std::string>& uris,
                std::string* trace);

 private:
  std::optional<base::ChildProcess> server_;
  std::string name_;
  void* display_ = nullptr;  // Display*
};

// Writes the snapshot as an 8-bit RGB PNG.
bool writePng(const Snapshot& snapshot, const std::filesystem::path& path);

}  // namespace velmor::testing
