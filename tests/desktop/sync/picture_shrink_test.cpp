// Pictures over the space's limit made to fit: full-size JPEG re-encodings first, then downscales in the source's
// own format, the short-side floor, formats that are never shrunk, the orientation tag, the pixel cap and a limit
// of 0. The test pictures are made by the test itself (test_pictures.h).
#include "sync/picture_shrink.h"

#include <gtest/gtest.h>

#include <string>

#include "test_pictures.h"

namespace quibra {
namespace {

using namespace testing;

TEST(PictureShrink, AJpegThatFitsAtQuality85GoesUpAtFullSize) {
  const std::string source = jpeg_of(noisy(1400, 1400), 100);  // about 3 MB
  const std::string at85 = jpeg_of(from_jpeg(source), 85);
  const std::string at75 = jpeg_of(from_jpeg(source), 75);
  ASSERT_GT(source.size(), at85.size());
  struct Case {
    std::uint64_t limit;
    const std::string& expected;
  };
  for (const Case& c : {Case{at85.size(), at85}, Case{at85.size() - 1, at75}, Case{at75.size(), at75}}) {
    auto shrunk = shrink_picture(source, "image/jpeg", c.limit);
    ASSERT_TRUE(shrunk) << c.limit << ": " << shrunk.error().why;
    EXPECT_TRUE(*shrunk == c.expected) << "limit " << c.limit;
  }
  // "image/jpg" is the same format.
  auto shrunk = shrink_picture(source, "image/jpg", at85.size());
  ASSERT_TRUE(shrunk);
  EXPECT_TRUE(*shrunk == at85);
}

TEST(PictureShrink, AJpegThatDoesNotFitAtFullSizeIsDownscaledAndStaysJpeg) {
  const std::string source = jpeg_of(noisy(1000, 800), 100);
  const std::string at75 = jpeg_of(from_jpeg(source), 75);
  const std::uint64_t limit = at75.size() / 2;
  auto shrunk = shrink_picture(source, "image/jpeg", limit);
  ASSERT_TRUE(shrunk) << shrunk.error().why;
  EXPECT_TRUE(is_jpeg(*shrunk));
  EXPECT_LE(shrunk->size(), limit);
  const Rgb out = from_jpeg(*shrunk);
  // The first try is at s = 0.95 × √(1/2) ≈ 0.672, later ones 0.85 times the last: the sides keep the proportion.
  EXPECT_LE(out.width, 672u);
  EXPECT_GE(out.width, 320u);
  EXPECT_NEAR(double(out.width) / out.height, 1000.0 / 800.0, 0.01);
}

TEST(PictureShrink, APngOverTheLimitIsDownscaledAtOnceAndStaysPng) {
  const Rgb picture = noisy(800, 640);
  const std::string source = png_of(picture);
  // Even a limit one byte short of the file is met by a downscale, never by the full size.
  struct Case {
    std::uint64_t limit;
    std::uint32_t width, height;  // the first attempt, which fits
  };
  for (const Case& c : {Case{source.size() - 1, 720, 576}, Case{source.size() / 2, 537, 430}}) {
    auto shrunk = shrink_picture(source, "image/png", c.limit);
    ASSERT_TRUE(shrunk) << shrunk.error().why;
    EXPECT_TRUE(is_png(*shrunk));
    EXPECT_LE(shrunk->size(), c.limit);
    const Rgb out = from_png(*shrunk);
    EXPECT_EQ(out.width, c.width) << c.limit;
    EXPECT_EQ(out.height, c.height) << c.limit;
  }
}

TEST(PictureShrink, PicturesThatCannotBeMadeToFitAreTooBig) {
  const std::string narrow = jpeg_of(noisy(350, 5000), 100);
  const std::string small_png = png_of(noisy(400, 400));
  const std::string jpeg = jpeg_of(noisy(400, 400), 95);
  struct Case {
    const char* name;
    const std::string& bytes;
    const char* mime;
    std::uint64_t limit;
    std::string why;
  };
  const Case cases[] = {
      // 350 wide: the first downscale (s ≤ 0.9) is at most 315 wide.
      {"narrow", narrow, "image/jpeg", narrow.size() / 10, "the short side would be below 320"},
      // A limit far below the file: the first scale already gives a short side below 320.
      {"tight png", small_png, "image/png", 100, "the short side would be below 320"},
      {"gif", jpeg, "image/gif", 10, "not a JPEG or PNG picture"},
      {"webp", jpeg, "image/webp", 10, "not a JPEG or PNG picture"},
      {"damaged", std::string("\xFF\xD8\xFF\xE0garbage", 11), "image/jpeg", 5, "not a readable JPEG"},
      {"png named jpeg", small_png, "image/jpeg", 100, "not a readable JPEG"},
      // A limit of 0 never reaches the scale (√(0 ÷ n)), whatever the picture.
      {"limit 0", jpeg, "image/jpeg", 0, "the limit is 0"},
      {"limit 0 png", small_png, "image/png", 0, "the limit is 0"},
  };
  for (const Case& c : cases) {
    auto shrunk = shrink_picture(c.bytes, c.mime, c.limit);
    ASSERT_FALSE(shrunk) << c.name;
    EXPECT_EQ(shrunk.error().why, c.why) << c.name;
  }
}

TEST(PictureShrink, TheOrientationTagIsTurnedUpright) {
  const Rgb picture = halves(400, 360);  // red left, blue right
  struct Case {
    const char* name;
    std::string bytes;
    const char* mime;
    bool top_is_red;  // after turning: 6 (90° clockwise) brings the left side up, 8 (90° counter-clockwise) the right
  };
  const Case cases[] = {{"jpeg 6", jpeg_of(picture, 100, 6), "image/jpeg", true},
                        {"jpeg 8", jpeg_of(picture, 100, 8), "image/jpeg", false},
                        {"png 6", png_of(picture, 6), "image/png", true},
                        {"png 8", png_of(picture, 8), "image/png", false}};
  for (const Case& c : cases) {
    auto shrunk = shrink_picture(c.bytes, c.mime, c.bytes.size() - 1);
    ASSERT_TRUE(shrunk) << c.name << ": " << shrunk.error().why;
    const Rgb out = is_png(*shrunk) ? from_png(*shrunk) : from_jpeg(*shrunk);
    ASSERT_GT(out.height, out.width) << c.name;  // turned: taller than wide
    const auto* top = out.at(out.width / 2, out.height / 8);
    const auto* bottom = out.at(out.width / 2, out.height * 7 / 8);
    EXPECT_EQ(top[0] > top[2], c.top_is_red) << c.name;
    EXPECT_EQ(bottom[0] > bottom[2], !c.top_is_red) << c.name;
  }
}

// The stored width and height of a small real picture replaced, as a hostile or damaged file claims.
std::string claiming(std::string bytes, std::uint32_t width, std::uint32_t height) {
  if (is_png(bytes)) {
    std::string ihdr = bytes.substr(12, 17);  // type and data
    for (int i = 0; i < 4; ++i) {
      ihdr[4 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xFF);
      ihdr[8 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xFF);
    }
    return bytes.substr(0, 8) + chunk("IHDR", ihdr.substr(4)) + bytes.substr(33);
  }
  const auto sof = bytes.find("\xFF\xC0");
  bytes[sof + 5] = static_cast<char>(height >> 8);
  bytes[sof + 6] = static_cast<char>(height & 0xFF);
  bytes[sof + 7] = static_cast<char>(width >> 8);
  bytes[sof + 8] = static_cast<char>(width & 0xFF);
  return bytes;
}

TEST(PictureShrink, PicturesOverTheirPixelCapAreRefusedBeforeDecoding) {
  const Rgb tiny = noisy(16, 16);
  struct Case {
    const char* name;
    std::string bytes;
    const char* mime;
  };
  // 12,000 × 10,001 and 60,000 × 2,001: just over 120,000,000 pixels; the JPEG's sides cannot exceed 65,535.
  const Case cases[] = {{"jpeg", claiming(jpeg_of(tiny, 90), 12000, 10001), "image/jpeg"},
                        {"png", claiming(png_of(tiny), 60000, 2001), "image/png"}};
  for (const Case& c : cases) {
    auto shrunk = shrink_picture(c.bytes, c.mime, 1);
    ASSERT_FALSE(shrunk) << c.name;
    EXPECT_EQ(shrunk.error().why, "over the pixel or memory cap") << c.name;
  }
}

}  // namespace
}  // namespace quibra
