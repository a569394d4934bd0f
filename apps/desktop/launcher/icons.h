// Launcher icons: an entry's icon found through the desktop's icon themes (the freedesktop icon theme lookup:
// the user's theme, what it inherits, then hicolor, then the pixmaps folders), drawn at 64 × 64 (PNG scaled,
// SVG rendered by librsvg), kept in the icon folder as a PNG named by the digest
// of the entry's id, and handed to the pages as a data URL.
//
// Thread-safety: `IconThemes` is built and used by one rebuild pass on its thread; the free functions are pure or
// touch only the files they name. Rebuild passes never overlap, so the icon folder has one writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

inline constexpr int kIconSize = 64;

// Pixels of a picture: 8-bit red, green, blue and alpha (not premultiplied), rows top-down.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
};

// The icon themes of this session, read once per rebuild pass. Base folders: ~/.icons, then "icons" in
// $XDG_DATA_HOME and in each folder of $XDG_DATA_DIRS; the pixmaps folders of the same data folders last.
class IconThemes {
 public:
  // `theme`: the user's icon theme; empty: only hicolor and the pixmaps folders.
  IconThemes(std::vector<std::filesystem::path> data_folders, std::string theme);
  ~IconThemes();
  IconThemes(const IconThemes&) = delete;
  IconThemes& operator=(const IconThemes&) = delete;

  // The file of the icon `name` (a theme name, or an absolute path of a PNG or SVG file) best fitting `size`
  // pixels: an exact size in the first theme that has the icon, else its closest size there; nothing when no
  // theme and no pixmaps folder has it.
  std::optional<std::filesystem::path> find(std::string_view name, int size = kIconSize);

 private:
  struct Theme;
  Theme* theme(const std::string& name);
  std::vector<std::filesystem::path> bases_;
  std::vector<std::filesystem::path> pixmaps_;
  std::vector<std::string> chain_;  // the themes to search, in order
  std::map<std::string, std::unique_ptr<Theme>> themes_;  // read on first use
};

// The user's icon theme as the desktop's settings daemon reports it (GNOME's icon-theme key); empty when none
// answers.
std::string current_icon_theme();

// The data folders of this session: $XDG_DATA_HOME (else ~/.local/share), then $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share).
std::vector<std::filesystem::path> xdg_data_folders();

// Reads a PNG file's pixels, or renders an SVG file at `size` × `size`. Nothing when it cannot be read.
std::optional<Rgba> load_icon_file(const std::filesystem::path& file, int size = kIconSize);
std::optional<Rgba> decode_png(std::string_view bytes);
std::optional<Rgba> render_svg(std::string_view bytes, int size);
// The picture fitted into `size` × `size` (aspect kept, centred on a transparent ground), averaged by area with
// the colours weighted by their alpha.
Rgba fit_icon(const Rgba& picture, int size = kIconSize);
// PNG bytes (8-bit RGBA), or nothing when encoding fails.
std::optional<std::string> encode_png(const Rgba& picture);

// The cache file of an entry: the first 8 bytes of SHA-256 of the id in lower-case hex, then ".png".
std::string icon_file_name(std::string_view key);
// "data:image/png;base64," and the bytes.
std::string png_data_url(std::string_view png);

// The icon of the entry `key`: the cached file when it can be read (whatever it holds); else the icon file found
// for `icon` (by `find` of the themes), fitted to 64 × 64, written into `folder` (a failed write is ignored) and
// handed out. The empty text when there is no icon or it cannot be drawn.
std::string icon_png(IconThemes& themes, std::string_view icon, const std::filesystem::path& folder,
                     std::string_view key);

}  // namespace quibra
