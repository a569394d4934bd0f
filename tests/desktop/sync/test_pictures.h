// Test pictures made with libjpeg and libpng: noisy pictures that compress like photographs, two-coloured ones
// for telling orientation, an orientation tag in a JPEG's APP1 marker or a PNG's eXIf chunk; and the reverse,
// bytes back to pixels.
#pragma once

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <png.h>

#include "platform/jpeg_trap.h"

namespace quibra::testing {

// An 8-bit RGB picture, rows top to bottom.
struct Rgb {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;
  // The index is not checked, so x and y must lie inside the picture. At width 4, pixel (1, 2)
  // starts at byte (2 * 4 + 1) * 3 = 27.
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &data[(std::size_t(y) * width + x) * 3]; }
};

// Noise over a slow gradient: big files at high quality, as photographs are.
inline Rgb noisy(std::uint32_t width, std::uint32_t height, unsigned seed = 7) {
  std::mt19937 random(seed);
  Rgb out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  // i / 3 is the pixel and its remainder by width the column, so the gradient stays within 0 to
  // 127; with noise of 0 to 127 the sum peaks at 254 and never wraps.
  for (std::size_t i = 0; i < out.data.size(); ++i)
    out.data[i] = static_cast<std::uint8_t>((i / 3 % width) * 128 / width + random() % 128);
  return out;
}

// Left half red, right half blue, with a little noise.
inline Rgb halves(std::uint32_t width, std::uint32_t height) {
  std::mt19937 random(3);
  Rgb out{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      auto* p = &out.data[(std::size_t(y) * width + x) * 3];
      // An odd width gives the middle column to blue: at width 5, columns 0 and 1 are red and 2 to
      // 4 blue.
      const bool left = x < width / 2;
      p[0] = static_cast<std::uint8_t>(left ? 220 + random() % 30 : random() % 30);
      p[1] = static_cast<std::uint8_t>(random() % 30);
      p[2] = static_cast<std::uint8_t>(left ? random() % 30 : 220 + random() % 30);
    }
  return out;
}

// The APP1 / eXIf content that says "turn by `orientation`" (big-endian TIFF, one entry).
inline std::string tiff_with_orientation(int orientation) {
  // The lengths are spelled out because the literals hold NUL bytes, where a plain conversion to
  // std::string would stop. The orientation is the low byte of a 16-bit value; the whole is 19 + 1
  // + 6 = 26 bytes.
  return std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19) + char(orientation) +
         std::string("\0\0\0\0\0\0", 6);
}

// Works on the caller's info and buffer, so that jpeg_of can still clean them up after a jump out
// of libjpeg.
inline bool jpeg_out(jpeg_compress_struct& info, JpegTrap& trap, const Rgb& rgb, int quality, int orientation,
              unsigned char** buffer, unsigned long* size) {
  // Has to precede the first libjpeg call, since a jump needs a filled trap.jump; arriving here by
  // a jump gives nonzero.
  if (setjmp(trap.jump)) return false;
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = rgb.width;
  info.image_height = rgb.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space and reset the quality, so this call sits between the two
  // settings.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  // libjpeg takes extra markers only after jpeg_start_compress and before the first scanline. Zero
  // writes no tag at all.
  if (orientation != 0) {
    const std::string exif = std::string("Exif\0\0", 6) + tiff_with_orientation(orientation);
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()), exif.size());
  }
  while (info.next_scanline < info.image_height) {
    auto row = const_cast<JSAMPROW>(rgb.at(0, info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  return true;
}

inline std::string jpeg_of(const Rgb& rgb, int quality, int orientation = 0) {
  // Zeroed so that jpeg_destroy_compress finds a null memory manager and does nothing if creation
  // did not get that far.
  jpeg_compress_struct info{};
  JpegTrap trap{};
  info.err = arm_jpeg_trap(trap);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = jpeg_out(info, trap, rgb, quality, orientation, &buffer, &size);
  jpeg_destroy_compress(&info);
  std::string out = ok ? std::string(reinterpret_cast<const char*>(buffer), size) : std::string();
  std::free(buffer);
  return out;
}

inline bool jpeg_in(jpeg_decompress_struct& info, JpegTrap& trap, const std::string& bytes, Rgb& out) {
  if (setjmp(trap.jump)) return false;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // jpeg_read_header picks a default output colour space, so the choice comes after it, and before
  // jpeg_start_decompress, which acts on it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out = Rgb{info.output_width, info.output_height, std::vector<std::uint8_t>(std::size_t(info.output_width) * info.output_height * 3)};
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.data.data() + std::size_t(info.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

// Gives the pixels as stored, not turned by an orientation tag; a failed read gives an empty
// picture of width 0.
inline Rgb from_jpeg(const std::string& bytes) {
  jpeg_decompress_struct info{};
  JpegTrap trap{};
  info.err = arm_jpeg_trap(trap);
  Rgb out;
  // A jump can come after out was sized and partly filled, so the partial picture is dropped.
  if (!jpeg_in(info, trap, bytes, out)) out = Rgb{};
  jpeg_destroy_decompress(&info);
  return out;
}

inline std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (char c : bytes) {
    // Without the cast a negative char would sign-extend and flip the upper 24 bits as well.
    crc ^= static_cast<std::uint8_t>(c);
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// The length counts the data alone, while the CRC covers type and data. The 26 bytes of
// orientation data make a chunk of 4 + 4 + 26 + 4 = 38.
inline std::string chunk(std::string_view type, std::string_view data) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((data.size() >> shift) & 0xFF);
  const std::string body = std::string(type) + std::string(data);
  out += body;
  const std::uint32_t crc = crc32_of(body);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((crc >> shift) & 0xFF);
  return out;
}

// A PNG (default compression) with an eXIf chunk right after the header when `orientation` is given.
inline std::string png_of(const Rgb& rgb, int orientation = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = rgb.width;
  image.height = rgb.height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only works out the size, which the second call needs as its
  // capacity.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data.data(), 0, nullptr)) return {};
  out.resize(size);
  // The signature takes 8 bytes and the header chunk 4 + 4 + 13 + 4 = 25, so the insertion falls
  // at byte 33, before the image data.
  if (orientation != 0) out.insert(8 + 25, chunk("eXIf", tiff_with_orientation(orientation)));
  return out;
}

inline Rgb from_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which reckons with it.
  image.format = PNG_FORMAT_RGB;
  Rgb out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, out.data.data(), 0, nullptr)) return {};
  return out;
}

inline bool is_png(const std::string& b) { return b.starts_with("\x89PNG"); }
inline bool is_jpeg(const std::string& b) { return b.starts_with("\xFF\xD8\xFF"); }

}  // namespace quibra::testing
