// Pictures over the space's picture limit made small enough to upload: a JPEG ("image/jpeg", "image/jpg") or
// PNG ("image/png") attachment is decoded, turned upright by its orientation tag, and re-encoded in its own
// format, first at full size (JPEG only: quality 85, then 75), then smaller and smaller (at most 10 downscales,
// each side × s with s starting at min(0.95 × √(limit ÷ n), 0.9) and × 0.85 after each miss; JPEG quality 80,
// PNG with the best compression and adaptive row filters), until the result is not larger than the limit.
//
// Any failure (another format, a damaged picture, more than kShrinkMaxPixels pixels, more than
// kShrinkDecoderBytes of decoder memory, a short side below kShrinkMinSide, ten misses) is "too big": the
// caller keeps the attachment on this computer. A limit of 0 is too big at once, before any arithmetic.
//
// Thread-safety: pure function; any thread. Decoding and encoding a large picture takes seconds: the push task
// runs it on its own thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quibra {

inline constexpr std::uint64_t kShrinkDecoderBytes = 536'870'912;  // 512 MiB
inline constexpr std::uint64_t kShrinkMaxPixels = 120'000'000;     // width × height, refused before decoding
inline constexpr std::uint64_t kShrinkMinSide = 320;               // a downscale with a shorter side is too big
inline constexpr int kShrinkDownscales = 10;

// Whether the picture shrinking handles this mime at all.
bool is_shrinkable_picture(std::string_view mime);

// Why a picture could not be made to fit: for the log and the tests, never shown to the user.
struct PictureTooBig {
  std::string why;
};

// The bytes to upload in place of `bytes` (same format, not larger than `max_image`), or too big. `bytes` is
// expected to be larger than `max_image`; the file on disk and the attachment row are not touched.
std::expected<std::string, PictureTooBig> shrink_picture(std::string_view bytes, std::string_view mime,
                                                         std::uint64_t max_image);

}  // namespace quibra
