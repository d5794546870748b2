// Width and height from the header of PNG data.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace velmor::backend {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Data that does not start with the PNG signature fails with "image: unknown format"; a
// header cut short fails with "unexpected EOF"; other faults carry libpng's text after "png: ".
base::Result<ImageSize> readPngSize(std::string_view data);

}  // namespace velmor::backend
