/*
 * Makes a JPEG or PNG fit a byte limit by decoding it, turning it upright and encoding it again at
 * falling quality or size. `shrink_picture` drives the chain: a decoder fills `Pixels` and the
 * orientation, `upright` applies that orientation, and the encoders write the result. A JPEG is
 * first tried at full size; after that both formats go through a limited series of downscales,
 * each made from the full upright picture. Errors inside libjpeg and the PNG writer come back by
 * longjmp, so those calls sit in small functions of their own, and failures end as a
 * `PictureTooBig` with a reason.
 */
#include "sync/picture_shrink.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include <png.h>

#include "platform/jpeg_trap.h"

namespace quibra {
namespace {

enum class Format { Jpeg, Png };

// 8-bit pixels, rows top to bottom without padding; channels 3 (RGB) or 4 (RGBA).
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> data;
  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(channels); }
};

struct Decoded {
  Pixels pixels;
  int orientation = 1;  // the orientation tag, 1 (upright) to 8
};

std::unexpected<PictureTooBig> too_big(std::string why) { return std::unexpected(PictureTooBig{std::move(why)}); }

bool within_caps(std::uint64_t width, std::uint64_t height, int channels) {
  // The product of two 32-bit sides fits in 64 bits. The pixel cap is tested before the
  // multiplication by the channels, so that one works on a bounded number.
  return width > 0 && height > 0 && width * height <= kShrinkMaxPixels &&
         width * height * static_cast<std::uint64_t>(channels) <= kShrinkDecoderBytes;
}

// ---- the orientation tag (a TIFF structure, in a JPEG's APP1 "Exif" marker or a PNG's eXIf chunk) ----

int orientation_in_tiff(std::string_view tiff) {
  if (tiff.size() < 8) return 1;
  const bool little = tiff.starts_with("II");
  if (!little && !tiff.starts_with("MM")) return 1;
  // Neither reader checks bounds; the callers must have made sure the bytes exist.
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    auto b0 = static_cast<std::uint8_t>(tiff[at]), b1 = static_cast<std::uint8_t>(tiff[at + 1]);
    return little ? b0 | (b1 << 8) : (b0 << 8) | b1;
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  const std::size_t ifd = u32(4);
  // The first comparison keeps the subtraction from wrapping when the offset points past the end.
  if (ifd > tiff.size() || tiff.size() - ifd < 2) return 1;
  const std::size_t entries = u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    // Entries are 12 bytes each and follow a 2-byte count: with the directory at 8, entry 1 starts
    // at 8 + 2 + 12 = 22.
    const std::size_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > tiff.size()) return 1;
    if (u16(entry) != 0x0112) continue;
    const std::uint32_t value = u16(entry + 8);  // a SHORT, held in the first bytes of the value field
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

// The eXIf chunk of a PNG, when one comes before the pixel data.
int png_orientation(std::string_view bytes) {
  // Skips the 8-byte PNG signature. Each chunk then has 12 bytes around its data: length, type and
  // checksum.
  std::size_t at = 8;
  while (bytes.size() >= at + 12) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])); };
    const std::uint64_t length = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    const std::string_view type = bytes.substr(at + 4, 4);
    // The loop condition guarantees the 12 bytes, so the subtraction cannot wrap. A length running
    // past the end stops the search.
    if (type == "IDAT" || bytes.size() - at - 12 < length) return 1;
    if (type == "eXIf") return orientation_in_tiff(bytes.substr(at + 8, length));
    at += 12 + length;
  }
  return 1;
}

// ---- decoding ----

// Kept apart from the setjmp frame so that nothing with a destructor lives between setjmp and longjmp.
bool read_jpeg(jpeg_decompress_struct& info, JpegTrap& trap, std::string_view bytes, Decoded& out, bool& over_caps) {
  // An error in any libjpeg call below returns here a second time with a nonzero value, which ends
  // the function with false.
  if (setjmp(trap.jump)) return false;
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = static_cast<long>(kShrinkDecoderBytes);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  // Must come before the header is read, or libjpeg drops the APP1 markers and the orientation is
  // lost.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // Checked from the header alone, before memory for the pixels is allocated. Three channels are
  // counted because the output is forced to RGB below, also for a grey picture.
  if (!within_caps(info.image_width, info.image_height, 3)) {
    over_caps = true;
    return false;
  }
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
    const std::string_view data(reinterpret_cast<const char*>(m->data), m->data_length);
    // The view is given its length because the prefix contains two zero bytes. They are cut off
    // before parsing, since TIFF offsets count from the byte after them.
    if (m->marker == JPEG_APP0 + 1 && data.starts_with(std::string_view("Exif\0\0", 6))) {
      out.orientation = orientation_in_tiff(data.substr(6));
      break;
    }
  }
  // Takes effect only between reading the header and starting the decompression.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.pixels.width = info.output_width;
  out.pixels.height = info.output_height;
  out.pixels.channels = 3;
  out.pixels.data.resize(out.pixels.row_bytes() * out.pixels.height);
  while (info.output_scanline < info.output_height) {
    // `jpeg_read_scanlines` advances `output_scanline`, which both moves this pointer and ends the
    // loop.
    JSAMPROW row = out.pixels.data.data() + out.pixels.row_bytes() * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

std::expected<Decoded, PictureTooBig> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct info{};
  JpegTrap trap{};
  info.err = arm_jpeg_trap(trap);
  Decoded out;
  bool over_caps = false;
  const bool ok = read_jpeg(info, trap, bytes, out, over_caps);
  // Runs after success and failure alike. `info` starts zeroed, so destroying it is valid even
  // when nothing was set up.
  jpeg_destroy_decompress(&info);
  // Tested before `ok`, because `read_jpeg` returns false for an oversized picture too and the
  // reason would be wrong.
  if (over_caps) return too_big("over the pixel or memory cap");
  if (!ok) return too_big("not a readable JPEG");
  return out;
}

std::expected<Decoded, PictureTooBig> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return too_big("not a readable PNG");
  Decoded out;
  out.pixels.channels = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
  if (!within_caps(image.width, image.height, out.pixels.channels)) {
    // A begun read holds libpng's own memory, which has to be released when leaving before the
    // finish call.
    png_image_free(&image);
    return too_big("over the pixel or memory cap");
  }
  // Setting the format makes libpng convert palette, grey and 16-bit pictures to 8-bit RGB or
  // RGBA. Transparency is kept whenever the source has it, so no background colour is needed
  // below.
  image.format = out.pixels.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  out.pixels.width = image.width;
  out.pixels.height = image.height;
  out.pixels.data.resize(out.pixels.row_bytes() * out.pixels.height);
  // A row stride of 0 means tightly packed rows, matching `row_bytes`.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data.data(), 0, nullptr)) {
    png_image_free(&image);
    return too_big("not a readable PNG");
  }
  out.orientation = png_orientation(bytes);
  return out;
}

// ---- upright ----

Pixels upright(Pixels in, int orientation) {
  if (orientation == 1) return in;
  const bool swaps = orientation >= 5;
  const std::uint64_t w = in.width, h = in.height;
  Pixels out{swaps ? in.height : in.width, swaps ? in.width : in.height, in.channels, {}};
  out.data.resize(in.data.size());
  const auto c = static_cast<std::size_t>(in.channels);
  for (std::uint64_t y = 0; y < out.height; ++y) {
    for (std::uint64_t x = 0; x < out.width; ++x) {
      std::uint64_t sx = x, sy = y;
      switch (orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x, sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y, sy = x; break;
        case 6: sx = y, sy = h - 1 - x; break;
        case 7: sx = w - 1 - y, sy = h - 1 - x; break;
        case 8: sx = w - 1 - y, sy = x; break;
        default: break;
      }
      std::copy_n(&in.data[(sy * w + sx) * c], c, &out.data[(y * out.width + x) * c]);
    }
  }
  return out;
}

// ---- resizing with a triangle filter, widened by the reduction so that every source pixel counts ----

struct Taps {
  std::vector<std::size_t> first;      // per output position: the first source position
  std::vector<std::size_t> count;      // how many source positions
  std::vector<std::vector<float>> weights;
};

// Computes which source positions feed each output position and with what weight. From 4 to 2 the
// scale is 0.5 and the radius 2; output 0 has its centre at 0.5 and reads sources 0 to 2 with
// weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
Taps taps_for(std::size_t from, std::size_t to) {
  Taps taps;
  const double scale = static_cast<double>(to) / static_cast<double>(from);
  const double radius = std::max(1.0, 1.0 / scale);
  for (std::size_t o = 0; o < to; ++o) {
    // The halves align pixel centres instead of edges; without them the picture would shift as it
    // shrinks.
    const double centre = (static_cast<double>(o) + 0.5) / scale - 0.5;
    const auto lo = static_cast<std::ptrdiff_t>(std::max(0.0, std::floor(centre - radius + 1)));
    const auto hi = static_cast<std::ptrdiff_t>(std::min(static_cast<double>(from) - 1, std::ceil(centre + radius - 1)));
    std::vector<float> w;
    double sum = 0;
    for (std::ptrdiff_t s = lo; s <= hi; ++s) {
      const double weight = std::max(0.0, 1.0 - std::abs(static_cast<double>(s) - centre) / radius);
      w.push_back(static_cast<float>(weight));
      sum += weight;
    }
    if (w.empty() || sum <= 0) {  // cannot happen for a reduction; kept so that no weight divides by zero
      w.assign(1, 1.0f);
      sum = 1;
    }
    // Weights sum to 1, so an even area keeps its brightness, also at the borders where part of
    // the triangle is cut off.
    for (float& x : w) x = static_cast<float>(x / sum);
    taps.first.push_back(static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(lo, 0, static_cast<std::ptrdiff_t>(from) - 1)));
    taps.count.push_back(w.size());
    taps.weights.push_back(std::move(w));
  }
  return taps;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Works in two passes, first across each row and then down the columns, which needs far fewer
// multiplications than one two-dimensional filter. The result between them is rounded to bytes.
Pixels resize(const Pixels& in, std::uint32_t width, std::uint32_t height) {
  const auto c = static_cast<std::size_t>(in.channels);
  const Taps across = taps_for(in.width, width);
  Pixels narrow{width, in.height, in.channels, {}};
  narrow.data.resize(narrow.row_bytes() * in.height);
  for (std::size_t y = 0; y < in.height; ++y) {
    const std::uint8_t* src = in.data.data() + y * in.row_bytes();
    std::uint8_t* dst = narrow.data.data() + y * narrow.row_bytes();
    for (std::size_t x = 0; x < width; ++x) {
      for (std::size_t k = 0; k < c; ++k) {
        float v = 0;
        for (std::size_t t = 0; t < across.count[x]; ++t) v += across.weights[x][t] * src[(across.first[x] + t) * c + k];
        dst[x * c + k] = to_byte(v);
      }
    }
  }
  const Taps down = taps_for(in.height, height);
  Pixels out{width, height, in.channels, {}};
  out.data.resize(out.row_bytes() * height);
  std::vector<float> row(out.row_bytes());
  for (std::size_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0.0f);
    for (std::size_t t = 0; t < down.count[y]; ++t) {
      const std::uint8_t* src = narrow.data.data() + (down.first[y] + t) * narrow.row_bytes();
      const float weight = down.weights[y][t];
      // Adds whole weighted source rows into one float row, so rounding in this pass happens once
      // per output row.
      for (std::size_t i = 0; i < row.size(); ++i) row[i] += weight * src[i];
    }
    std::transform(row.begin(), row.end(), out.data.begin() + static_cast<std::ptrdiff_t>(y * out.row_bytes()), to_byte);
  }
  return out;
}

// ---- encoding ----

bool write_jpeg(jpeg_compress_struct& info, JpegTrap& trap, const Pixels& pixels, int quality, unsigned char** buffer,
                unsigned long* size) {
  if (setjmp(trap.jump)) return false;
  jpeg_create_compress(&info);
  // libjpeg allocates the output and hands it back through the caller's variables, so
  // `encode_jpeg` must free it.
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = pixels.width;
  info.image_height = pixels.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; the quality comes after,
  // because the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    auto row = const_cast<JSAMPROW>(pixels.data.data() + pixels.row_bytes() * info.next_scanline);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Flushes the remaining data; the buffer and size are complete only after this call.
  jpeg_finish_compress(&info);
  return true;
}

std::optional<std::string> encode_jpeg(const Pixels& pixels, int quality) {
  jpeg_compress_struct info{};
  JpegTrap trap{};
  info.err = arm_jpeg_trap(trap);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = write_jpeg(info, trap, pixels, quality, &buffer, &size);
  jpeg_destroy_compress(&info);
  std::optional<std::string> out;
  if (ok && buffer) out.emplace(reinterpret_cast<const char*>(buffer), size);
  // The memory comes from libjpeg's malloc, hence `free` and not `delete`. A null pointer is
  // allowed.
  std::free(buffer);
  return out;
}

void png_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Kept apart from the setjmp frame so that nothing with a destructor lives between setjmp and longjmp.
bool write_png(png_structp png, png_infop info, const Pixels& pixels, png_bytepp rows, std::string* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, png_append, nullptr);
  png_set_IHDR(png, info, pixels.width, pixels.height, 8, pixels.channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The highest zlib level, and with the filters of the next line a slower but smaller file, which
  // is what counts under a byte limit.
  png_set_compression_level(png, 9);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

std::optional<std::string> encode_png(const Pixels& pixels) {
  // Errors jump back to write_png's setjmp without a word on standard error; warnings are dropped.
  png_structp png = png_create_write_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(pixels.height);
  // The row pointers refer to the pixels themselves and are not copies, so `pixels` must outlive
  // the write.
  for (std::size_t y = 0; y < pixels.height; ++y)
    rows[y] = const_cast<png_bytep>(pixels.data.data() + y * pixels.row_bytes());
  std::string out;
  // Without an info structure the write is skipped, while the destroy call below still releases
  // the write structure.
  const bool ok = info && write_png(png, info, pixels, rows.data(), &out);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::string> encode(const Pixels& pixels, Format format, int jpeg_quality) {
  // The quality has no effect on a PNG, which is lossless.
  return format == Format::Jpeg ? encode_jpeg(pixels, jpeg_quality) : encode_png(pixels);
}

// s × side, to the nearest whole number (halves away from zero), within 0 .. 4,294,967,295.
std::uint64_t scaled_side(double s, std::uint32_t side) {
  const double v = std::round(s * static_cast<double>(side));
  return static_cast<std::uint64_t>(std::clamp(v, 0.0, 4294967295.0));
}

}  // namespace

bool is_shrinkable_picture(std::string_view mime) {
  return mime == "image/jpeg" || mime == "image/jpg" || mime == "image/png";
}

// Does not ask whether the input already fits: a PNG passed in is scaled to at most 0.9 of its
// sides in any case. Call it only for pictures over the limit.
std::expected<std::string, PictureTooBig> shrink_picture(std::string_view bytes, std::string_view mime,
                                                         std::uint64_t max_image) {
  // A limit of nothing would divide by zero below: no picture fits it.
  if (max_image == 0) return too_big("the limit is 0");
  if (!is_shrinkable_picture(mime)) return too_big("not a JPEG or PNG picture");
  const Format format = mime == "image/png" ? Format::Png : Format::Jpeg;
  auto decoded = format == Format::Jpeg ? decode_jpeg(bytes) : decode_png(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  // The encoders write no orientation tag, so the turn has to be in the pixels or the result would
  // be shown sideways.
  const Pixels picture = upright(std::move(decoded->pixels), decoded->orientation);

  // The size the scaling starts from: the input's for a PNG, the quality 75 result's for a JPEG.
  std::uint64_t n = bytes.size();
  if (format == Format::Jpeg) {
    for (int quality : {85, 75}) {
      auto full = encode_jpeg(picture, quality);
      if (!full) return too_big("the JPEG encoder failed");
      if (full->size() <= max_image) return std::move(*full);
      n = full->size();
    }
  }
  if (n == 0) return too_big("nothing to scale");  // only a limit of 0 could be over an empty result
  // Bytes grow roughly with the pixel count, so the sides shrink by the square root of the ratio,
  // with 5% to spare. For a limit of 1,000,000 and 4,000,000 bytes that is 0.95 × 0.5 = 0.475, and
  // the second attempt uses 0.40375. The cap of 0.9 makes the first step a real reduction.
  double s = std::min(0.95 * std::sqrt(static_cast<double>(max_image) / static_cast<double>(n)), 0.9);
  for (int attempt = 0; attempt < kShrinkDownscales; ++attempt, s *= 0.85) {
    const std::uint64_t w = scaled_side(s, picture.width), h = scaled_side(s, picture.height);
    // Later factors are only smaller, so giving up here is final. It also keeps a side of 0 away
    // from `resize`.
    if (std::min(w, h) < kShrinkMinSide) return too_big("the short side would be below 320");
    // Scaling from the full picture each time keeps the losses of earlier attempts from adding up.
    auto encoded = encode(resize(picture, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)), format, 80);
    if (!encoded) return too_big("the encoder failed");
    if (encoded->size() <= max_image) return std::move(*encoded);
  }
  return too_big("ten downscales did not fit");
}

}  // namespace quibra
