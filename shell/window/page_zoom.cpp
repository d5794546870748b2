/*
 * Computes the steps of the page zoom and keeps the value in a small JSON file. Loading falls back
 * to 1.0 on any problem and saving only logs a failure, so neither can stop the window.
 */
#include "shell/window/page_zoom.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "base/log.h"

namespace velmor::shell {

double stepZoom(double current, int direction) {
  if (direction == 0) return 1.0;
  // Counts in whole tenths: 1.04 rounds to 10, a step up makes 11, and the result is 1.1.
  const double tenths = std::round(current / kZoomStep) + (direction > 0 ? 1 : -1);
  return std::clamp(tenths * kZoomStep, kZoomMin, kZoomMax);
}

double loadZoom(const std::filesystem::path& file) {
  auto text = base::readFileHead(file, 4096);
  if (!text) return 1.0;
  auto parsed = base::parseJson(*text);
  if (!parsed) return 1.0;
  const base::Json& doc = *parsed;
  if (!doc.is_object() || !doc.contains("zoom") || !doc["zoom"].is_number()) return 1.0;
  const double zoom = doc["zoom"].get<double>();
  // The small margin accepts a bound that is off by floating-point rounding.
  if (!std::isfinite(zoom) || zoom < kZoomMin - 1e-9 || zoom > kZoomMax + 1e-9) return 1.0;
  return zoom;
}

void saveZoom(const std::filesystem::path& file, double zoom) {
  // Rounding to hundredths removes binary noise: 12 * 0.1 is 1.2000000000000002 and is stored as
  // 1.2.
  const base::Json doc = {{"zoom", std::round(zoom * 100) / 100}};
  if (base::Status st = base::writeFile(file, base::toJsonText(doc) + "\n"); !st) {
    VLOG("Cannot store the page zoom:", st.error().message());
  }
}

}  // namespace velmor::shell
