/*
 * Encodes a one-colour RGB picture with libpng straight into a string, so no file is touched.
 * libpng hands its output piece by piece to a callback that appends it to that string, and a
 * libpng error surfaces as std::runtime_error.
 */
#include "tests/support/png_file.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>
#include <vector>

namespace velmor::testing {
namespace {

void appendToString(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// A string has nothing to flush, but with a null function libpng would use its default flush,
// which takes the io pointer for a FILE*.
void flushNothing(png_structp) {}

}  // namespace

std::string pngBytes(int width, int height) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) throw std::runtime_error("png: cannot create writer");
  // Three bytes per pixel, so a width of 4 gives 12 bytes; this one row serves for the whole
  // height.
  std::vector<png_byte> row(static_cast<size_t>(width) * 3, 0x5a);
  // libpng reports errors by jumping back here, so this must be set before the write calls below.
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("png: write failed");
  }
  png_set_write_fn(png, &out, appendToString, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace velmor::testing
