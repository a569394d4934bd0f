// Reading pictures for the scanner: PNG and JPEG told by their first bytes, transparency over white, the
// reduction of large pictures, and QR codes found in generated pictures (when this build reads QR codes).
#include "otp/qr_image.h"

#include <gtest/gtest.h>

#include <random>

#include "qr_pictures.h"

namespace quibra {
namespace {

TEST(QrImage, OnlySoundPngAndJpegPicturesAreDecoded) {
  auto png = testing::png_of(3, 2, {0, 128, 255, 10, 20, 30});
  auto grey = decode_grey_picture(png);
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->width, 3);
  EXPECT_EQ(grey->height, 2);
  EXPECT_EQ(grey->pixels, (std::vector<std::uint8_t>{0, 128, 255, 10, 20, 30}));
  // A black pixel that is fully transparent reads as white; half transparent as grey.
  auto clear = decode_grey_picture(testing::png_of(2, 1, {0, 0, 0, 128}, true));
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->pixels[0], 255);
  EXPECT_NEAR(clear->pixels[1], 127, 1);
  for (const std::string& bad : {std::string("GIF89a\x01\x00\x01\x00"), std::string("RIFF\0\0\0\0WEBPVP8 ", 16),
                                 png.substr(0, png.size() / 2), std::string("\xFF\xD8\xFF\xE0 broken"), std::string()})
    EXPECT_FALSE(decode_grey_picture(bad));
  // A header claiming more pixels than allowed is refused before any pixel is read.
  std::string huge = testing::png_of(1, 1, {0});
  huge[16] = '\x7F';  // width 0x7F000001
  EXPECT_FALSE(decode_grey_picture(huge));
}

TEST(QrImage, LargePicturesAreReducedByAveraging) {
  GreyImage big{4000, 3000, std::vector<std::uint8_t>(4000u * 3000u, 200)};
  for (int x = 0; x < 4000; x += 2) big.pixels[static_cast<std::size_t>(x)] = 0;  // the top row striped
  GreyImage small = fit_within(big, kQrMaxSide);
  EXPECT_EQ(small.width, 2400);
  EXPECT_EQ(small.height, 1800);
  EXPECT_EQ(small.pixels[2400 + 5], 200);
  EXPECT_LT(small.pixels[5], 200);
  GreyImage strip{2400, 10, std::vector<std::uint8_t>(24'000, 7)};
  GreyImage same = fit_within(strip, kQrMaxSide);
  EXPECT_EQ(same.width, 2400);
  EXPECT_EQ(same.height, 10);
  GreyImage thin = fit_within({10'000, 2, std::vector<std::uint8_t>(20'000, 9)}, kQrMaxSide);
  EXPECT_EQ(thin.width, 2400);
  EXPECT_EQ(thin.height, 1);  // rounded, at least 1
  EXPECT_EQ(thin.pixels[0], 9);
}

TEST(QrImage, EveryCodeInAPictureIsRead) {
  const std::string first = "otpauth://totp/A:a?secret=JBSWY3DPEHPK3PXP";
  const std::string second = "otpauth://totp/B:b?secret=GEZDGNBVGY3TQOJQ";
  auto two = decode_qr_image(testing::qr_png({first, second}, 6));
  std::sort(two.begin(), two.end());
  EXPECT_EQ(two, (std::vector<std::string>{first, second}));
  // A 4000 × 3000 photo-sized picture with the code in it is found after the reduction.
  auto large = decode_qr_image(testing::qr_png({first}, 30, 4000, 3000, 500));
  EXPECT_EQ(large, (std::vector<std::string>{first}));
  EXPECT_TRUE(decode_qr_image(testing::png_of(50, 50, std::vector<std::uint8_t>(2500, 255))).empty());
  EXPECT_TRUE(decode_qr_image("not a picture").empty());
}

// Damaged pictures: decoding ends cleanly, whatever the bytes.
TEST(QrImage, SeededRandomPicturesAreRefusedCleanly) {
  std::mt19937_64 random(77);
  const std::string good = testing::png_of(16, 16, std::vector<std::uint8_t>(256, 90));
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = round % 2 ? good : std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
    for (int edits = 1 + static_cast<int>(random() % 6); edits > 0; --edits) {
      std::size_t at = random() % bytes.size();
      if (random() % 2) bytes[at] = static_cast<char>(random());
      else bytes.insert(at, 1, static_cast<char>(random()));
    }
    auto grey = decode_grey_picture(bytes);
    if (grey) {
      EXPECT_EQ(grey->pixels.size(), static_cast<std::size_t>(grey->width) * grey->height);
    }
  }
}

}  // namespace
}  // namespace quibra
