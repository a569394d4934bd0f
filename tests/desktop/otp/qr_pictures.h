// Pictures for the scanner tests, made in the test: QR codes drawn with zxing-cpp's writer and plain grey
// pictures, written as PNG with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <png.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

namespace quibra::testing {

// An 8-bit grey (or grey + alpha) picture as PNG bytes.
inline std::string png_of(int width, int height, const std::vector<std::uint8_t>& pixels, bool alpha = false) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

// The texts as QR codes side by side on a white picture, `scale` pixels a module, `offset` pixels from the top
// left; the picture is `width` × `height` (0: just large enough).
inline std::string qr_png(const std::vector<std::string>& texts, int scale, int width = 0, int height = 0,
                          int offset = 0) {
  std::vector<ZXing::BitMatrix> codes;
  int need_w = offset, need_h = 0;
  for (const auto& text : texts) {
    codes.push_back(ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text, 0, 0));
    need_w += codes.back().width() * scale;
    need_h = std::max(need_h, offset + codes.back().height() * scale);
  }
  if (width == 0) width = need_w;
  if (height == 0) height = need_h;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
  int left = offset;
  for (const auto& code : codes) {
    for (int y = 0; y < code.height() * scale; ++y)
      for (int x = 0; x < code.width() * scale; ++x)
        if (code.get(x / scale, y / scale))
          pixels[static_cast<std::size_t>(offset + y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(left + x)] = 0;
    left += code.width() * scale;
  }
  return png_of(width, height, pixels);
}

}  // namespace quibra::testing
