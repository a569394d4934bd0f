// Generated programs for the launcher's index: `count` desktop entries in share/applications, each with an icon of
// its own in share's hicolor theme (three in four a 48-pixel PNG, one in four an SVG), their names mixing Chinese and
// Latin as a real menu does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "launcher/icons.h"
#include "support/temp_folder.h"

namespace quibra::bench {

inline void write_desktop_entries(const std::filesystem::path& share, int count) {
  namespace fs = std::filesystem;
  const fs::path hicolor = share / "icons" / "hicolor";
  quibra::testing::write_text(hicolor / "index.theme",
                              "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,scalable/apps\n"
                              "[48x48/apps]\nSize=48\nType=Threshold\n"
                              "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  fs::create_directories(hicolor / "48x48" / "apps");
  fs::create_directories(hicolor / "scalable" / "apps");
  for (int i = 0; i < count; ++i) {
    const std::string icon = fmt::format("bench-icon-{}", i);
    if (i % 4 == 3) {
      quibra::testing::write_text(
          hicolor / "scalable" / "apps" / (icon + ".svg"),
          fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\"><circle cx=\"8\" cy=\"8\" "
                      "r=\"7\" fill=\"#{:06x}\"/></svg>",
                      (i * 2654435761u) & 0xffffff));
    } else {
      quibra::Rgba picture{48, 48, std::vector<std::uint8_t>(48 * 48 * 4)};
      for (std::size_t p = 0; p < picture.pixels.size(); ++p)
        picture.pixels[p] = static_cast<std::uint8_t>((p * 7 + static_cast<std::size_t>(i) * 13) & 0xff);
      quibra::testing::write_text(hicolor / "48x48" / "apps" / (icon + ".png"), quibra::encode_png(picture).value());
    }
    quibra::testing::write_text(share / "applications" / fmt::format("bench-{}.desktop", i),
                                fmt::format("[Desktop Entry]\nType=Application\nName=Bench App {}\n"
                                            "Name[zh_CN]=测试程序长乐会{}号\nExec=/usr/bin/env bench-{} %U\nIcon={}\n",
                                            i, i, i, icon));
  }
}

}  // namespace quibra::bench
