// Reading QR codes from a picture: the picture (PNG or JPEG, told by its first bytes) decoded to 8-bit grey,
// reduced to fit 2400 × 2400 pixels when it is larger, and every QR code in it read (zxing-cpp).
//
// Pictures above kMaxPicturePixels are not decoded at all, so that a small file that claims a huge size cannot
// take the memory of the program.
//
// Thread-safety: pure functions; any thread. Decoding a large picture takes noticeable time: callers run it off
// the threads that serve the pages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

inline constexpr int kQrMaxSide = 2400;
inline constexpr std::uint64_t kMaxPicturePixels = 64'000'000;

// An 8-bit grey picture, rows top to bottom without padding.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height values, 0 black to 255 white
};

// The picture as grey (transparent parts read as white), or nothing for anything but a sound PNG or JPEG within
// kMaxPicturePixels.
std::optional<GreyImage> decode_grey_picture(std::string_view bytes);

// The picture reduced to fit max_side × max_side (each new pixel the average of the source pixels it covers;
// each side rounded, at least 1), or the picture itself when it already fits.
GreyImage fit_within(GreyImage image, int max_side);

// The texts of the QR codes in a picture, in the order found; codes that do not decode or whose content is not
// valid UTF-8 are left out; duplicates are kept. Empty for a picture that cannot be decoded.
std::vector<std::string> decode_qr_image(std::string_view bytes);

}  // namespace quibra
