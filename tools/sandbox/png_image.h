// Small generated PNG pictures: player heads and news pictures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmor::sandbox {

// An RGB picture, row by row, three bytes per pixel.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  RgbImage(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3, 0) {}
  void set(int x, int y, uint32_t rgb);
  void fill(int x0, int y0, int w, int h, uint32_t rgb);
};

base::Result<std::string> encodePng(const RgbImage& image);

// An 80 × 80 head in the game's blocky style, its colours chosen from the name.
base::Result<std::string> headPng(std::string_view playerName);

// A 480 × 270 news picture: a gradient between two colours with a few blocks on it.
base::Result<std::string> newsPicturePng(uint32_t from, uint32_t to, uint64_t seed);

// Width and height from the header of PNG data; false when it is not a PNG.
bool pngSize(std::string_view data, uint32_t& width, uint32_t& height);

}  // namespace velmor::sandbox
