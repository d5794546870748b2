/*
 * Paints small RGB pictures in memory and encodes them with libpng. The head and news painters
 * take their choices from a seeded Random, blend colours per channel, draw clipped blocks into an
 * RgbImage and end in encodePng, so the same arguments give the same picture. The size reader
 * works on finished bytes and needs only the header.
 */
#include "tools/sandbox/png_image.h"

#include <png.h>

#include "tools/sandbox/random.h"

namespace velmor::sandbox {

namespace {

void appendPng(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

// The string needs no flushing, but with a null callback libpng would fall back to its default,
// which treats the io pointer as a FILE.
void flushNothing(png_structp) {}

// Goes num/den of the way from a to b in each channel. The channels are signed because cb - ca may
// be negative, and num must stay within 0 to den or a channel spills into its neighbour. From 0x00
// to 0xff at 1/2 gives 127.
uint32_t mix(uint32_t a, uint32_t b, int num, int den) {
  uint32_t out = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int ca = static_cast<int>((a >> shift) & 0xff);
    int cb = static_cast<int>((b >> shift) & 0xff);
    out |= static_cast<uint32_t>(ca + (cb - ca) * num / den) << shift;
  }
  return out;
}

// Blends up from black: a channel of 242 at 55 percent becomes 133.
uint32_t shade(uint32_t rgb, int percent) {
  return mix(0, rgb, percent, 100);
}

}  // namespace

void RgbImage::set(int x, int y, uint32_t rgb) {
  // Clipping here lets fill take blocks that hang over an edge.
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  size_t i = (static_cast<size_t>(y) * width + x) * 3;
  pixels[i] = static_cast<uint8_t>(rgb >> 16);
  pixels[i + 1] = static_cast<uint8_t>(rgb >> 8);
  pixels[i + 2] = static_cast<uint8_t>(rgb);
}

void RgbImage::fill(int x0, int y0, int w, int h, uint32_t rgb) {
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) set(x, y, rgb);
  }
}

base::Result<std::string> encodePng(const RgbImage& image) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return base::Error("png: cannot create writer");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return base::Error("png: cannot create writer");
  }
  // libpng reports failures by longjmp; nothing with a destructor lives between here and
  // the end of the writing.
  if (setjmp(png_jmpbuf(png))) {
    // Reached when a libpng call below jumps back after an error; both structs are freed here, as
    // on the normal way out.
    png_destroy_write_struct(&png, &info);
    return base::Error("png: encoding failed");
  }
  png_set_write_fn(png, &out, appendPng, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    // Rows are packed without padding: in an 80 pixel wide picture row 2 starts at byte 480.
    png_write_row(png, image.pixels.data() + static_cast<size_t>(y) * image.width * 3);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

base::Result<std::string> headPng(std::string_view playerName) {
  Random rng(0x4ead, playerName);
  static constexpr uint32_t kSkins[] = {0xf2c39b, 0xd99e72, 0xa86d4b, 0x7a4a2f, 0xe8b890};
  static constexpr uint32_t kHair[] = {0x3b2416, 0x6b4423, 0xc9a15a, 0x1d1d1d, 0xa33a1a, 0x6e6e6e};
  static constexpr uint32_t kEyes[] = {0x3a62c9, 0x2f8a3c, 0x5a3a1c, 0x7a4fc0};
  uint32_t skin = kSkins[rng.below(std::size(kSkins))];
  uint32_t hair = kHair[rng.below(std::size(kHair))];
  uint32_t eyes = kEyes[rng.below(std::size(kEyes))];

  // An 8 × 8 face, each cell drawn as a 10 × 10 block.
  constexpr int kCell = 10;
  RgbImage image(8 * kCell, 8 * kCell);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // Gives 88 to 100 percent of the skin colour. The draw happens even where hair or eyes
      // replace it, so adding or moving a draw changes the rest of the head.
      uint32_t c = shade(skin, 88 + static_cast<int>(rng.below(13)));
      // Hair covers the two top rows and the outer cells of the third; later tests override
      // earlier ones.
      if (y < 2 || (y == 2 && (x == 0 || x == 7)))
        c = shade(hair, 85 + static_cast<int>(rng.below(16)));
      if (y == 4 && (x == 1 || x == 6)) c = 0xffffff;
      if (y == 4 && (x == 2 || x == 5)) c = eyes;
      if (y == 6 && x >= 3 && x <= 4) c = shade(skin, 55);
      image.fill(x * kCell, y * kCell, kCell, kCell, c);
    }
  }
  return encodePng(image);
}

base::Result<std::string> newsPicturePng(uint32_t from, uint32_t to, uint64_t seed) {
  constexpr int kWidth = 480;
  constexpr int kHeight = 270;
  RgbImage image(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) image.set(x, y, mix(from, to, x + y, kWidth + kHeight));
  }
  Random rng(seed);
  for (int i = 0; i < 12; ++i) {
    // Sizes run from 16 to 55, so the ranges below stay above 0 and each block lies wholly inside
    // the picture.
    int size = 16 + static_cast<int>(rng.below(40));
    int x = static_cast<int>(rng.below(kWidth - size));
    int y = static_cast<int>(rng.below(kHeight - size));
    image.fill(x, y, size, size, shade(mix(from, to, i, 12), 60 + static_cast<int>(rng.below(40))));
  }
  return encodePng(image);
}

bool pngSize(std::string_view data, uint32_t& width, uint32_t& height) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Signature 8, chunk length 4, chunk type 4, width 4 and height 4 bytes make 24, the furthest
  // this reads.
  if (data.size() < 24) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (static_cast<unsigned char>(data[i]) != kSignature[i]) return false;
  }
  if (data.substr(12, 4) != "IHDR") return false;
  auto be32 = [&](size_t at) {
    uint32_t v = 0;
    // PNG numbers are big-endian: 00 00 01 e0 gives 480. The cast keeps bytes above 0x7f from
    // being sign-extended.
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
    return v;
  };
  width = be32(16);
  height = be32(20);
  return true;
}

}  // namespace velmor::sandbox
