/*
 * Finds the picture behind an icon name and delivers it as a square PNG in a data URL. icon_png
 * ties the steps together: it answers from a file in the icon folder when there is one, and
 * otherwise goes through IconThemes::find, load_icon_file, fit_icon and encode_png and stores the
 * result. IconThemes fixes its chain of themes when constructed and keeps every theme it has read,
 * found or not, in `themes_`. That map is filled without a lock here, so one object must not serve
 * two threads at once. Between the steps pictures travel as Rgba with straight, not premultiplied,
 * alpha.
 */
#include "launcher/icons.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "platform/files.h"
#include "platform/run_program.h"
#include "text/base64.h"
#include "text/hex.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

// Limits the sides of a PNG in pixels, and with them the decoded buffer: 1024 × 1024 × 4 bytes is
// 4 MiB.
constexpr int kMaxSourceSide = 1024;
// gsettings answers at once; one that hangs (its settings service stuck) must not hold a pass of the index.
constexpr std::chrono::seconds kSettingsTimeLimit{5};

std::optional<std::string> read_bytes(const fs::path& file) {
  auto bytes = read_file(file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Empty items vanish, so "a, ,b," gives "a" and "b".
std::vector<std::string> split_commas(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const std::size_t comma = s.find(',');
    std::string_view item = trim(s.substr(0, comma));
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// A premultiplied colour made straight again: c × 255 / a, rounded, at most 255.
std::uint8_t unpremultiply(unsigned c, unsigned a) {
  // Alpha 0 is returned early because it would divide by zero. Half of `a` is added to round: c =
  // 64 with a = 128 gives (16320 + 64) / 128 = 128.
  if (a == 0 || a == 255) return static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
}

}  // namespace

// ---- themes ----

// One theme: its subfolders with their sizes, and where each icon name lies in them.
struct IconThemes::Theme {
  struct Dir {
    // Sizes are in pixels. `min` and `max` are read only for "Scalable" folders, `threshold` only
    // for the "Threshold" type.
    int size = 0, min = 0, max = 0, threshold = 2;
    std::string type = "Threshold";
  };
  struct Found {
    std::size_t dir;  // index into dirs
    fs::path file;
  };
  // Kept in the order the theme lists them; find compares the indexes to prefer the earlier
  // folder.
  std::vector<Dir> dirs;
  std::vector<std::string> inherits;
  std::unordered_map<std::string, std::vector<Found>> icons;  // name → files, PNG before SVG per folder
  // Stays false for a theme without an index.theme. Such an object is kept as well, so the disk is
  // not searched again for it.
  bool exists = false;

  // A "Threshold" folder of size 48 with threshold 2 serves 46 to 50.
  bool matches(const Dir& d, int want) const {
    if (d.type == "Fixed") return d.size == want;
    if (d.type == "Scalable") return d.min <= want && want <= d.max;
    return d.size - d.threshold <= want && want <= d.size + d.threshold;
  }
  // How many pixels `want` lies outside what the folder serves. For 64 wanted, size 48 with
  // threshold 2 gives 64 - 50 = 14, while a "Fixed" 48 gives 16.
  int distance(const Dir& d, int want) const {
    if (d.type == "Fixed") return std::abs(d.size - want);
    if (d.type == "Scalable") return want < d.min ? d.min - want : want > d.max ? want - d.max : 0;
    if (want < d.size - d.threshold) return d.size - d.threshold - want;
    if (want > d.size + d.threshold) return want - (d.size + d.threshold);
    return 0;
  }
};

IconThemes::IconThemes(std::vector<fs::path> data_folders, std::string theme) {
  // The base folders must be complete before the chain is built below, because theme() searches
  // them. Their order is the precedence: the user's own ".icons" comes first.
  if (const char* home = std::getenv("HOME"); home && *home) bases_.push_back(fs::path(home) / ".icons");
  for (const auto& folder : data_folders) {
    bases_.push_back(folder / "icons");
    pixmaps_.push_back(folder / "pixmaps");
  }
  // The chain: the user's theme and what it inherits, breadth first, then hicolor.
  std::vector<std::string> queue;
  if (!theme.empty()) queue.push_back(theme);
  // Runs by index because the queue grows inside the loop. Skipping names already in the chain
  // also ends the walk when two themes inherit each other.
  for (std::size_t i = 0; i < queue.size(); ++i) {
    if (std::find(chain_.begin(), chain_.end(), queue[i]) != chain_.end()) continue;
    Theme* t = this->theme(queue[i]);
    if (t == nullptr) continue;
    chain_.push_back(queue[i]);
    for (const auto& parent : t->inherits) queue.push_back(parent);
  }
  // When a theme inherits hicolor it keeps the place it got there. It is added here without a
  // check that it exists, so find must cope with a null theme.
  if (std::find(chain_.begin(), chain_.end(), "hicolor") == chain_.end()) chain_.push_back("hicolor");
}

// Defined here, where Theme is complete: destroying the unique_ptrs that hold the themes needs the
// full type.
IconThemes::~IconThemes() = default;

IconThemes::Theme* IconThemes::theme(const std::string& name) {
  // A theme is read from disk once per object; a known miss answers null straight away. Icons
  // installed later are therefore seen only by a new IconThemes.
  if (auto it = themes_.find(name); it != themes_.end()) return it->second->exists ? it->second.get() : nullptr;
  auto t = std::make_unique<Theme>();
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::size_t>> dir_index;  // in the theme's order
  // The first index.theme among the base folders describes the theme.
  for (const auto& base : bases_) {
    auto text = read_bytes(base / name / "index.theme");
    if (!text) continue;
    t->exists = true;
    std::string group;
    std::map<std::string, std::map<std::string, std::string>> groups;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      std::string_view l = trim(line);
      if (l.empty() || l.front() == '#') continue;
      if (l.front() == '[' && l.back() == ']') {
        group = std::string(l.substr(1, l.size() - 2));
        continue;
      }
      const std::size_t eq = l.find('=');
      if (eq != std::string_view::npos) groups[group][std::string(trim(l.substr(0, eq)))] = trim(l.substr(eq + 1));
    }
    // Looking up a missing group or key with [] creates an empty one, so an absent key reads as an
    // empty list.
    auto& head = groups["Icon Theme"];
    names = split_commas(head["Directories"]);
    for (auto& more : split_commas(head["ScaledDirectories"])) names.push_back(std::move(more));
    t->inherits = split_commas(head["Inherits"]);
    for (const auto& dir_name : names) {
      auto& g = groups[dir_name];
      Theme::Dir d;
      // This also drops most of what ScaledDirectories adds: only folders whose scale is absent or
      // at most 1 remain.
      if (g.contains("Scale") && std::atoi(g["Scale"].c_str()) > 1) continue;  // drawn for high-density screens
      d.size = std::atoi(g["Size"].c_str());
      // atoi gives 0 for a missing or unreadable Size, so a folder that is listed but not
      // described is left out.
      if (d.size <= 0) continue;
      d.type = g.contains("Type") ? g["Type"] : "Threshold";
      d.min = g.contains("MinSize") ? std::atoi(g["MinSize"].c_str()) : d.size;
      d.max = g.contains("MaxSize") ? std::atoi(g["MaxSize"].c_str()) : d.size;
      if (g.contains("Threshold")) d.threshold = std::atoi(g["Threshold"].c_str());
      // The index counts the folders kept, not the names listed, because the skips above leave
      // gaps between the two. It must be taken before the push_back.
      dir_index.emplace_back(dir_name, t->dirs.size());
      t->dirs.push_back(d);
    }
    break;
  }
  if (t->exists) {
    // Every base folder may hold files of the theme: list each subfolder once.
    for (const auto& [dir_name, index] : dir_index) {
      for (const auto& base : bases_) {
        std::error_code ec;
        // A base folder without this subfolder sets `ec` and yields an empty iteration instead of
        // an exception.
        for (const auto& item : fs::directory_iterator(base / name / dir_name, ec)) {
          const fs::path& file = item.path();
          const std::string ext = file.extension().string();
          if (ext != ".png" && ext != ".svg") continue;
          auto& list = t->icons[file.stem().string()];
          Theme::Found found{index, file};
          // Within one folder PNG comes before SVG.
          auto at = std::find_if(list.begin(), list.end(), [&](const Theme::Found& f) {
            // A PNG goes before the first SVG of the same folder; everything else goes to the end.
            // The order counts because find keeps the first of equal candidates.
            return f.dir == index && ext == ".png" && f.file.extension() == ".svg";
          });
          list.insert(at, std::move(found));
        }
      }
    }
  }
  // Taken before the move, which leaves `t` null. The pointer stays valid as long as the map holds
  // the object.
  Theme* raw = t.get();
  themes_[name] = std::move(t);
  return raw->exists ? raw : nullptr;
}

std::optional<fs::path> IconThemes::find(std::string_view name, int size) {
  if (name.empty()) return std::nullopt;
  std::error_code ec;
  // An absolute path is taken as it is, whatever its size; no theme is searched even when the file
  // is missing.
  if (name.front() == '/') {
    if (fs::is_regular_file(fs::path(name), ec)) return fs::path(name);
    return std::nullopt;
  }
  // The index holds names without an ending, so "firefox.png" has to become "firefox" to be found.
  std::string key(name);
  for (std::string_view ext : {".png", ".svg", ".xpm"})
    if (key.ends_with(ext)) key.resize(key.size() - ext.size());
  // The first theme of the chain that has the name decides, even when a later one has a better
  // size: a 16 pixel icon of the user's theme beats a 48 pixel one of hicolor.
  for (const auto& theme_name : chain_) {
    Theme* t = theme(theme_name);
    if (t == nullptr) continue;
    auto it = t->icons.find(key);
    if (it == t->icons.end()) continue;
    // The first folder of the theme's order whose size matches; otherwise the closest size.
    const Theme::Found* exact = nullptr;
    const Theme::Found* closest = nullptr;
    int closest_distance = 0;
    for (const auto& found : it->second) {
      const auto& dir = t->dirs[found.dir];
      if (t->matches(dir, size)) {
        // The files lie in the order they were found, so the folder index is compared. With equal
        // indexes the earlier file stays, which keeps PNG ahead of SVG.
        if (exact == nullptr || found.dir < exact->dir) exact = &found;
        continue;
      }
      const int d = t->distance(dir, size);
      // Strictly smaller, so among equally distant files the first listed wins.
      if (closest == nullptr || d < closest_distance) {
        closest = &found;
        closest_distance = d;
      }
    }
    const Theme::Found* best = exact ? exact : closest;
    if (best) return best->file;
  }
  // The last resort: pixmaps carry no size, so the first existing file is taken, by folder first
  // and PNG before SVG within it.
  for (const auto& folder : pixmaps_)
    for (std::string_view ext : {".png", ".svg"})
      if (fs::is_regular_file(folder / (key + std::string(ext)), ec)) return folder / (key + std::string(ext));
  return std::nullopt;
}

std::string current_icon_theme() {
  // The settings daemon's schemas must be installed for it to answer at all.
  std::error_code ec;
  // Without compiled schemas in any data folder no process is started. The empty name returned
  // then leaves IconThemes with hicolor alone.
  const auto data = xdg_data_folders();
  if (std::none_of(data.begin(), data.end(), [&](const fs::path& folder) {
        return fs::exists(folder / "glib-2.0" / "schemas" / "gschemas.compiled", ec);
      }))
    return {};
  auto answer = run_program({"gsettings", "get", "org.gnome.desktop.interface", "icon-theme"}, kSettingsTimeLimit);
  if (!answer || answer->exit_code != 0) return {};
  // The answer looks like 'Adwaita' with its quotes and a line end. trim does not remove '\n', so
  // the loops below take off the line end and the quotes.
  std::string_view text = trim(answer->out);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\'')) text.remove_suffix(1);
  while (!text.empty() && text.front() == '\'') text.remove_prefix(1);
  return std::string(text);
}

std::vector<fs::path> xdg_data_folders() {
  std::vector<fs::path> folders;
  // A variable that is set but empty counts as unset, here and for XDG_DATA_DIRS. The user's
  // folder comes first and so takes precedence over the system's.
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) folders.emplace_back(home);
  else if (const char* h = std::getenv("HOME"); h && *h) folders.push_back(fs::path(h) / ".local" / "share");
  std::string_view dirs = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) dirs = d;
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    if (colon != 0) {
      fs::path folder(dirs.substr(0, colon));
      // Relative folders are ignored, and a repeated one keeps its first place, so it is not
      // searched twice.
      if (folder.is_absolute() && std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return folders;
}

// ---- pictures ----

std::optional<Rgba> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Checked on the header alone, before memory for the pixels is asked for.
  if (image.width < 1 || image.height < 1 || image.width > kMaxSourceSide || image.height > kMaxSourceSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Has to be set after the header was read, which fills in the file's own format. libpng then
  // converts grey, palette and other pictures to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  Rgba out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

std::optional<Rgba> render_svg(std::string_view bytes, int size) {
  if (size < 1) return std::nullopt;
  GError* error = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(), &error);
  if (handle == nullptr) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  // From here on there is no early return, so that the surface and the handle are released at the
  // end whether or not drawing worked.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  std::optional<Rgba> out;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface);
    if (drawn) {
      // Cairo keeps premultiplied 32-bit words in the machine's byte order: blue in the low byte here.
      const unsigned char* data = cairo_image_surface_get_data(surface);
      // A row may be longer than size × 4 bytes, so rows are reached through the stride; the Rgba
      // copy is packed without gaps.
      const int stride = cairo_image_surface_get_stride(surface);
      Rgba picture{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          const unsigned char* p = data + y * stride + x * 4;
          std::uint8_t* q = &picture.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
          const unsigned a = p[3];
          // Red and blue change places: Cairo's bytes lie as B, G, R, A, while Rgba wants R, G, B,
          // A.
          q[0] = unpremultiply(p[2], a);
          q[1] = unpremultiply(p[1], a);
          q[2] = unpremultiply(p[0], a);
          q[3] = static_cast<std::uint8_t>(a);
        }
      out = std::move(picture);
    }
  }
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return out;
}

std::optional<Rgba> load_icon_file(const fs::path& file, int size) {
  auto bytes = read_bytes(file);
  if (!bytes) return std::nullopt;
  // `size` matters only for SVG, which is drawn at that size. A PNG keeps its own size and is left
  // to fit_icon; any other format fails in decode_png and gives nothing.
  if (file.extension() == ".svg" || file.extension() == ".svgz") return render_svg(*bytes, size);
  return decode_png(*bytes);
}

// Scales by area: each target pixel averages the source pixels it covers, weighted by overlap,
// which serves shrinking and enlarging alike. What the picture does not fill stays transparent.
Rgba fit_icon(const Rgba& picture, int size) {
  Rgba out{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  if (picture.width < 1 || picture.height < 1) return out;
  if (picture.width == size && picture.height == size) return picture;
  // The smaller ratio keeps the whole picture inside: 200 × 100 into 48 gives 0.24, so 48 × 24
  // with 12 empty rows above and below.
  const double scale = std::min(static_cast<double>(size) / picture.width, static_cast<double>(size) / picture.height);
  // At least 1, or a very thin picture would round to nothing and the divisions below would be by
  // zero: 1024 × 1 into 48 gives a height of 0.047.
  const int w = std::max(1, static_cast<int>(std::lround(picture.width * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(picture.height * scale)));
  const int left = (size - w) / 2;
  const int top = (size - h) / 2;
  const double sx = static_cast<double>(picture.width) / w;
  const double sy = static_cast<double>(picture.height) / h;
  for (int oy = 0; oy < h; ++oy) {
    const double y0 = oy * sy, y1 = (oy + 1) * sy;
    for (int ox = 0; ox < w; ++ox) {
      const double x0 = ox * sx, x1 = (ox + 1) * sx;
      double sum[4] = {0, 0, 0, 0};
      double area = 0;
      // From 3 pixels to 2, the first target pixel spans 0 to 1.5: source pixel 0 counts 1 and
      // pixel 1 counts 0.5. The bound by the picture's height, like that by its width below,
      // catches a product rounded slightly past the edge.
      for (int y = static_cast<int>(y0); y < std::min<double>(y1, picture.height); ++y) {
        const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
        for (int x = static_cast<int>(x0); x < std::min<double>(x1, picture.width); ++x) {
          const double wx = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
          const std::uint8_t* p = &picture.pixels[(static_cast<std::size_t>(y) * picture.width + x) * 4];
          const double weight = wx * wy;
          // Colours are weighted by alpha so that the hidden colour of transparent pixels does not
          // bleed in. Opaque red and transparent black in equal parts stay pure red, with alpha
          // 255 / 2 rounded to 128.
          const double a = p[3] * weight;
          sum[0] += p[0] * a;
          sum[1] += p[1] * a;
          sum[2] += p[2] * a;
          sum[3] += a;
          area += weight;
        }
      }
      std::uint8_t* q = &out.pixels[(static_cast<std::size_t>(oy + top) * size + ox + left) * 4];
      // Where everything covered is transparent the pixel keeps its zeros, and the division by a
      // zero sum is avoided.
      if (sum[3] > 0) {
        for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c] / sum[3]), 0L, 255L));
        q[3] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[3] / area), 0L, 255L));
      }
    }
  }
  return out;
}

std::optional<std::string> encode_png(const Rgba& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer libpng only reports the size needed; the second call writes into a string of
  // that size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0, nullptr)) return std::nullopt;
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.pixels.data(), 0, nullptr))
    return std::nullopt;
  // The second call sets `size` to the bytes really written, so any surplus is cut off.
  bytes.resize(size);
  return bytes;
}

std::string icon_file_name(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
  // Eight bytes of the digest make 16 hex digits, so every name has 20 characters and a key may
  // hold "/" or any other character.
  return hex_lower(std::string_view(reinterpret_cast<const char*>(digest), 8)) + ".png";
}

std::string png_data_url(std::string_view png) { return "data:image/png;base64," + encode_base64(png); }

std::string icon_png(IconThemes& themes, std::string_view icon, const fs::path& folder, std::string_view key) {
  const fs::path file = folder / icon_file_name(key);
  // A stored file answers without a look at `icon`, so `key` must change whenever another picture
  // is wanted.
  if (auto cached = read_bytes(file)) return png_data_url(*cached);
  auto source = themes.find(icon);
  // Failures give an empty string and store nothing, so the next call with this key tries again.
  if (!source) return {};
  auto picture = load_icon_file(*source);
  if (!picture) return {};
  auto png = encode_png(fit_icon(*picture));
  if (!png) return {};
  (void)write_file_atomic(file, *png);
  // A failed write is ignored: the caller still gets the picture, and a later call draws it anew.
  return png_data_url(*png);
}

}  // namespace quibra
