// The page's zoom in the desktop window: Ctrl + plus / minus / 0 step it between 80 % and
// 200 %, and the window remembers it in a small file of its own in the data directory.
#pragma once

#include <filesystem>

namespace velmor::shell {

inline constexpr double kZoomMin = 0.8;
inline constexpr double kZoomMax = 2.0;
inline constexpr double kZoomStep = 0.1;

// direction: +1 larger, -1 smaller, 0 back to 100 %. The result stays within the bounds and
// on whole tenths, so repeated steps never drift.
double stepZoom(double current, int direction);

// The stored zoom, or 1 when the file is missing, unreadable or out of bounds.
double loadZoom(const std::filesystem::path& file);
// Best effort: a zoom that cannot be stored is simply not remembered.
void saveZoom(const std::filesystem::path& file, double zoom);

}  // namespace velmor::shell
