/*
 * Reads an image's dimensions from PNG bytes in memory, letting libpng parse only what comes
 * before the pixel data. One MemoryReader serves as both the input stream and the error record:
 * the callbacks fill it in, and a long jump brings control back to readPngSize, which turns it
 * into an error result. Pixels are not decoded, so a returned size says nothing about the image
 * data.
 */
#include "backend/accounts/png_header.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

namespace velmor::backend {
namespace {

struct MemoryReader {
  std::string_view data;
  size_t pos = 0;
  bool truncated = false;
  std::string error;
};

// libpng reports errors through these callbacks and a long jump; no C++ object with a
// destructor lives in the frames that are jumped over.
void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // With 20 bytes and `pos` at 16, a request for 8 finds 4 left and fails before anything is
  // copied.
  if (r->data.size() - r->pos < count) {
    r->truncated = true;
    png_error(png, "unexpected EOF");
  }
  std::memcpy(out, r->data.data() + r->pos, count);
  r->pos += count;
}

void onError(png_structp png, png_const_charp message) {
  auto* r = static_cast<MemoryReader*>(png_get_error_ptr(png));
  r->error = message != nullptr ? message : "error";
  png_longjmp(png, 1);
}

// Passing an empty handler keeps libpng's default one from printing warnings to stderr.
void onWarning(png_structp, png_const_charp) {}

}  // namespace

base::Result<ImageSize> readPngSize(std::string_view data) {
  constexpr size_t kSignatureSize = 8;
  if (data.size() < kSignatureSize ||
      png_sig_cmp(reinterpret_cast<png_const_bytep>(data.data()), 0, kSignatureSize) != 0) {
    return base::Error("image: unknown format");
  }
  MemoryReader reader{data};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, onError, onWarning);
  if (png == nullptr) return base::Error("png: cannot create reader");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return base::Error("png: cannot create reader");
  }
  ImageSize size;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (reader.truncated) return base::Error("unexpected EOF");
    return base::Error("png: " + reader.error);
  }
  // The reader starts at position 0, so libpng reads the signature again itself.
  png_set_read_fn(png, &reader, readFromMemory);
  png_read_info(png, info);
  size.width = png_get_image_width(png, info);
  size.height = png_get_image_height(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return size;
}

}  // namespace velmor::backend
