/*
 * Turns the bytes of a picture into the texts of its QR codes. The leading bytes choose the libpng
 * or the libjpeg path, and both end in the same tightly packed grey buffer. That buffer is shrunk
 * if needed and lent to ZXing, whose results are converted to UTF-8 and checked before they are
 * returned. Each decoder tests the size in the picture's header before it allocates pixels, so
 * that order must be kept.
 */
#include "otp/qr_image.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include <jpeglib.h>
#include <png.h>
// Has to be defined before the ZXing include, because the header looks at it while it is being
// read.
#define ZX_USE_UTF8 1  // text() gives UTF-8
#include <ZXing/ReadBarcode.h>

#include "platform/jpeg_trap.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

bool is_png(std::string_view b) { return b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)); }
bool is_jpeg(std::string_view b) { return b.size() >= 3 && b.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3); }

std::optional<GreyImage> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // The product is taken in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits and pass the limit.
  if (image.width == 0 || image.height == 0 ||
      static_cast<std::uint64_t>(image.width) * image.height > kMaxPicturePixels) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Two bytes per pixel, grey then alpha. PNG_IMAGE_SIZE works from the format, so this is set
  // before the buffer is sized.
  image.format = PNG_FORMAT_GA;
  std::vector<std::uint8_t> ga(PNG_IMAGE_SIZE(image));
  // Stride 0 means rows without padding, which the flat indexing below relies on.
  if (!png_image_finish_read(&image, nullptr, ga.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  GreyImage out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    unsigned grey = ga[2 * i], alpha = ga[2 * i + 1];
    // Adding 127 rounds to nearest: grey 100 with alpha 128 gives (12800 + 32385 + 127) / 255 =
    // 177, and alpha 0 gives 255 whatever the grey.
    out.pixels[i] = static_cast<std::uint8_t>((grey * alpha + 255 * (255 - alpha) + 127) / 255);  // over white
  }
  return out;
}

// Kept apart from the setjmp frame so that nothing with a destructor lives between setjmp and longjmp.
bool read_jpeg(jpeg_decompress_struct& info, JpegTrap& error, std::string_view bytes, GreyImage& out) {
  // A jump out of libjpeg lands here with a nonzero value, so an error in the calls below ends as
  // false. The pixel buffer belongs to the caller's frame and is freed there.
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&info);
  // libjpeg reads straight from these bytes, so they must stay alive until decoding ends.
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  if (info.image_width == 0 || info.image_height == 0 ||
      static_cast<std::uint64_t>(info.image_width) * info.image_height > kMaxPicturePixels)
    return false;
  // Goes between reading the header, which sets the default colour space, and starting, which
  // fixes the output format. One component per pixel lets rows go directly into the grey buffer.
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  out.width = static_cast<int>(info.output_width);
  out.height = static_cast<int>(info.output_height);
  out.pixels.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  // Each call to jpeg_read_scanlines moves output_scanline on, which both picks the next row's
  // place and ends the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.pixels.data() + static_cast<std::size_t>(info.output_scanline) * static_cast<std::size_t>(out.width);
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  return true;
}

std::optional<GreyImage> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct info{};
  JpegTrap error{};
  // Set before read_jpeg, since creating the decompressor can already report an error.
  info.err = arm_jpeg_trap(error);
  GreyImage out;
  bool ok = read_jpeg(info, error, bytes, out);
  // Runs after success and failure alike, as a jump ends inside read_jpeg and returns here
  // normally.
  jpeg_destroy_decompress(&info);
  if (!ok) return std::nullopt;
  return out;
}

// Takes either form of text(): a byte string is returned as it is, a wide one is encoded element
// by element, each taken as a code point.
template <typename R>
std::string result_text(const R& result) {
  if constexpr (std::is_same_v<std::decay_t<decltype(result.text())>, std::string>) {
    return result.text();
  } else {
    std::string out;
    for (auto c : result.text()) out += encode_utf8(static_cast<char32_t>(c));
    return out;
  }
}

}  // namespace

std::optional<GreyImage> decode_grey_picture(std::string_view bytes) {
  if (is_png(bytes)) return decode_png(bytes);
  if (is_jpeg(bytes)) return decode_jpeg(bytes);
  return std::nullopt;
}

// Both sides of the image must be at least 1, as the decoders guarantee, and max_side must be
// positive.
GreyImage fit_within(GreyImage image, int max_side) {
  if (image.width <= max_side && image.height <= max_side) return image;
  // The smaller ratio makes both sides fit and keeps the proportions: 4800 × 1200 within 2400
  // gives 0.5, so 2400 × 600.
  double scale = std::min(static_cast<double>(max_side) / image.width, static_cast<double>(max_side) / image.height);
  int nw = std::max(1, static_cast<int>(std::lround(image.width * scale)));
  int nh = std::max(1, static_cast<int>(std::lround(image.height * scale)));
  GreyImage out{nw, nh, std::vector<std::uint8_t>(static_cast<std::size_t>(nw) * static_cast<std::size_t>(nh))};
  // The source columns each new column covers, worked out once.
  std::vector<int> col_start(static_cast<std::size_t>(nw) + 1);
  // Neighbouring columns share a boundary, so no source column is lost or counted twice: 5 columns
  // reduced to 2 give 0, 2, 5, that is columns 0–1 and 2–4.
  for (int x = 0; x <= nw; ++x)
    col_start[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * image.width / nw);
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(nw));
  for (int y = 0; y < nh; ++y) {
    int y0 = static_cast<int>(static_cast<std::int64_t>(y) * image.height / nh);
    int y1 = std::max(y0 + 1, static_cast<int>(static_cast<std::int64_t>(y + 1) * image.height / nh));
    std::fill(sums.begin(), sums.end(), 0);
    for (int sy = y0; sy < y1; ++sy) {
      const std::uint8_t* row = image.pixels.data() + static_cast<std::size_t>(sy) * static_cast<std::size_t>(image.width);
      for (int x = 0; x < nw; ++x) {
        int x0 = col_start[static_cast<std::size_t>(x)];
        int x1 = std::max(x0 + 1, col_start[static_cast<std::size_t>(x) + 1]);
        std::uint64_t s = 0;
        for (int sx = x0; sx < x1; ++sx) s += row[sx];
        sums[static_cast<std::size_t>(x)] += s;
      }
    }
    for (int x = 0; x < nw; ++x) {
      int x0 = col_start[static_cast<std::size_t>(x)];
      int x1 = std::max(x0 + 1, col_start[static_cast<std::size_t>(x) + 1]);
      // Half the count is added before dividing to round to nearest: a sum of 1001 over 6 pixels
      // gives 1004 / 6 = 167.
      std::uint64_t count = static_cast<std::uint64_t>(x1 - x0) * static_cast<std::uint64_t>(y1 - y0);
      out.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(nw) + static_cast<std::size_t>(x)] =
          static_cast<std::uint8_t>((sums[static_cast<std::size_t>(x)] + count / 2) / count);
    }
  }
  return out;
}

std::vector<std::string> decode_qr_image(std::string_view bytes) {
  std::vector<std::string> texts;
  auto picture = decode_grey_picture(bytes);
  if (!picture) return texts;
  GreyImage grey = fit_within(std::move(*picture), kQrMaxSide);
  // The view only points into the grey buffer, which must therefore outlive the reading.
  ZXing::ImageView view(grey.pixels.data(), grey.width, grey.height, ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  for (const auto& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    std::string text = result_text(result);
    if (is_valid_utf8(text)) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace quibra
