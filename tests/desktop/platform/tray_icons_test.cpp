// The tray's images: every size, and each state's badge where it belongs.
#include "platform/tray_icons.h"

#include <gtest/gtest.h>

namespace quibra {
namespace {

// The (alpha, red, green, blue) of the pixel at (x, y).
std::array<int, 4> pixel(const std::string& image, int size, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * size + x) * 4;
  return {static_cast<unsigned char>(image[at]), static_cast<unsigned char>(image[at + 1]),
          static_cast<unsigned char>(image[at + 2]), static_cast<unsigned char>(image[at + 3])};
}

TEST(TrayIcons, EachStateShowsItsMarkAtEverySize) {
  for (int size : kTrayIconSizes) {
    const std::string normal = tray_icon_argb(TrayIconState::Normal, size);
    const std::string ringing = tray_icon_argb(TrayIconState::Ringing, size);
    const std::string quiet = tray_icon_argb(TrayIconState::Quiet, size);
    const std::string attention = tray_icon_argb(TrayIconState::Attention, size);
    for (const std::string* image : {&normal, &ringing, &quiet, &attention})
      ASSERT_EQ(image->size(), static_cast<std::size_t>(size * size * 4)) << size;
    EXPECT_EQ(pixel(normal, size, 0, 0)[0], 0) << size;  // the corners stay clear
    const int low = size * 85 / 100, high = size * 18 / 100;
    EXPECT_EQ(pixel(ringing, size, low, low), (std::array<int, 4>{255, 0xF5, 0x7C, 0x00})) << size;  // orange bell
    EXPECT_EQ(pixel(attention, size, size * 80 / 100, high), (std::array<int, 4>{255, 0xE5, 0x30, 0x30})) << size;
    EXPECT_NE(normal, quiet) << size;  // the eyes close
    EXPECT_EQ(pixel(normal, size, size / 2, size / 2), pixel(quiet, size, size / 2, size / 2)) << size;
  }
}

}  // namespace
}  // namespace quibra
