// Real PNG data for tests, written by libpng.
#pragma once

#include <string>

namespace velmor::testing {

// An RGB picture of the given size, filled with one colour.
std::string pngBytes(int width, int height);

}  // namespace velmor::testing
