#include "launcher/icons.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "text/base64.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QUIBRA_FIXTURES) / "launcher" / "fixtures";

// The colour of the middle pixel, as "r,g,b,a".
std::string middle(const Rgba& p) {
  const std::uint8_t* q = &p.pixels[(static_cast<std::size_t>(p.height / 2) * p.width + p.width / 2) * 4];
  return std::to_string(q[0]) + "," + std::to_string(q[1]) + "," + std::to_string(q[2]) + "," + std::to_string(q[3]);
}

Rgba from_data_url(const std::string& url) {
  const std::string head = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(head)) << url;
  auto bytes = decode_base64(url.substr(head.size()));
  auto picture = bytes ? decode_png(*bytes) : std::nullopt;
  EXPECT_TRUE(picture);
  return picture.value_or(Rgba{});
}

TEST(IconThemes, FindsTheClosestSizeOfTheFirstThemeThatHasTheIcon) {
  IconThemes themes({kFixtures / "share"}, "");
  // 48 lies closer to 64 than 16 does; an exact size wins outright.
  EXPECT_EQ(themes.find("quibra-test-png"), kFixtures / "share/icons/hicolor/48x48/apps/quibra-test-png.png");
  EXPECT_EQ(themes.find("quibra-test-png", 16), kFixtures / "share/icons/hicolor/16x16/apps/quibra-test-png.png");
  EXPECT_EQ(themes.find("quibra-test-png.png", 16), themes.find("quibra-test-png", 16));  // a legacy extension
  EXPECT_EQ(themes.find("quibra-test-svg"), kFixtures / "share/icons/hicolor/scalable/apps/quibra-test-svg.svg");
  EXPECT_EQ(themes.find("no-such-icon"), std::nullopt);
  EXPECT_EQ(themes.find(""), std::nullopt);
  const fs::path absolute = kFixtures / "share/icons/hicolor/16x16/apps/quibra-test-png.png";
  EXPECT_EQ(themes.find(absolute.string()), absolute);
}

TEST(IconThemes, TheUsersThemeComesBeforeHicolorAndFallsBackToIt) {
  testing::TempFolder folder;
  const fs::path share = folder.path / "share";
  testing::write_text(share / "icons/Mine/index.theme",
                      "[Icon Theme]\nName=Mine\nInherits=hicolor\nDirectories=64x64/apps\n[64x64/apps]\nSize=64\n");
  fs::create_directories(share / "icons/Mine/64x64/apps");
  fs::copy_file(kFixtures / "share/icons/hicolor/16x16/apps/quibra-test-png.png",
                share / "icons/Mine/64x64/apps/quibra-test-png.png");
  IconThemes themes({share, kFixtures / "share"}, "Mine");
  EXPECT_EQ(themes.find("quibra-test-png"), share / "icons/Mine/64x64/apps/quibra-test-png.png");
  EXPECT_EQ(themes.find("quibra-test-svg"), kFixtures / "share/icons/hicolor/scalable/apps/quibra-test-svg.svg");
  // A theme that is not installed is skipped.
  IconThemes missing({kFixtures / "share"}, "NotInstalled");
  EXPECT_TRUE(missing.find("quibra-test-png"));
}

TEST(IconPictures, PngIsScaledAndSvgIsDrawnAt64) {
  auto png = load_icon_file(kFixtures / "share/icons/hicolor/48x48/apps/quibra-test-png.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 48);
  const Rgba fitted = fit_icon(*png);
  EXPECT_EQ(fitted.width, 64);
  EXPECT_EQ(middle(fitted), "0,0,255,255");
  auto svg = load_icon_file(kFixtures / "share/icons/hicolor/scalable/apps/quibra-test-svg.svg");
  ASSERT_TRUE(svg);
  EXPECT_EQ(svg->width, 64);
  EXPECT_EQ(middle(*svg), "0,255,0,255");
  EXPECT_FALSE(render_svg("not svg", 64));
  EXPECT_FALSE(decode_png("not png"));
}

TEST(IconPictures, ScalingWeighsColoursByAlphaAndKeepsTheAspect) {
  // Two pixels side by side: opaque red and fully transparent green; their average is half-transparent red.
  Rgba two{2, 1, {255, 0, 0, 255, 0, 255, 0, 0}};
  const Rgba one = fit_icon(two, 1);
  EXPECT_EQ(middle(one), "255,0,0,128");
  // A wide picture is centred with transparent bands above and below.
  Rgba wide{4, 2, std::vector<std::uint8_t>(4 * 2 * 4, 255)};
  const Rgba square = fit_icon(wide, 4);
  EXPECT_EQ(square.pixels[3], 0);                      // top row: transparent
  EXPECT_EQ(square.pixels[(1 * 4 + 0) * 4 + 3], 255);  // second row: the picture
  auto bytes = encode_png(square);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(decode_png(*bytes)->pixels, square.pixels);
}

TEST(IconCache, NamedByTheIdsDigestWrittenOnceAndThenRead) {
  EXPECT_EQ(icon_file_name(""), "e3b0c44298fc1c14.png");  // SHA-256 of no bytes
  EXPECT_EQ(icon_file_name("app:wechat.desktop").size(), 20u);
  testing::TempFolder folder;
  IconThemes themes({kFixtures / "share"}, "");
  const std::string url = icon_png(themes, "quibra-test-png", folder.path, "app:a");
  EXPECT_EQ(middle(from_data_url(url)), "0,0,255,255");
  EXPECT_EQ(from_data_url(url).width, 64);
  const fs::path cached = folder.path / icon_file_name("app:a");
  ASSERT_TRUE(fs::exists(cached));
  // Two ids for one icon: two files with the same content.
  EXPECT_EQ(icon_png(themes, "quibra-test-png", folder.path, "app:b"), url);
  EXPECT_TRUE(fs::exists(folder.path / icon_file_name("app:b")));
  // From now on the file is what counts, whatever it holds and whatever the icon name says.
  testing::write_text(cached, "not a png");
  EXPECT_EQ(icon_png(themes, "quibra-test-svg", folder.path, "app:a"), png_data_url("not a png"));
  EXPECT_EQ(icon_png(themes, "no-such-icon", folder.path, "app:c"), "");
  EXPECT_FALSE(fs::exists(folder.path / icon_file_name("app:c")));
}

}  // namespace
}  // namespace quibra
