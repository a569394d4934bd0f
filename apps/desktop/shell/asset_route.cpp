/*
 * Decides which user file a request may read, which of its bytes to send and under what content
 * type. The three public functions share no state and do not call each other: one maps the encoded
 * path to a real file within the scope, one turns a Range header and a file size into inclusive
 * offsets, and one looks up the type by extension. Refusals come back as HTTP status numbers.
 */
#include "asset_route.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <system_error>

#include "text/percent.h"

namespace quibra {
namespace fs = std::filesystem;

namespace {

// True when `path` lies strictly below `folder` (both canonical).
bool is_below(const fs::path& path, const fs::path& folder) {
  // Works on path components, not characters: seen from `/a/b`, `/a/b/c` gives `c`, but `/a/bc`
  // gives `../bc` and is refused. The result is empty when no relative path exists, as between two
  // drives.
  auto rel = path.lexically_relative(folder);
  if (rel.empty() || rel == ".") return false;
  auto first = *rel.begin();
  return first != "..";
}

std::optional<std::uint64_t> to_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12x" stops early, a sign is not accepted, and a number beyond
  // 64 bits reports an error.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::expected<fs::path, int> resolve_asset_path(std::string_view encoded, const AssetScope& scope) {
  auto decoded = percent_decode(encoded);
  if (!decoded || decoded->empty()) return std::unexpected(400);
  std::replace(decoded->begin(), decoded->end(), '\\', '/');
  fs::path asked(*decoded);
  // A relative path would otherwise be resolved against the process's working directory.
  if (!asked.is_absolute()) return std::unexpected(404);
  std::error_code ec;
  // Resolves links and ".." and needs the file to exist, so a missing file already ends here.
  fs::path real = fs::canonical(asked, ec);
  if (ec) return std::unexpected(404);
  // The weak form also accepts a folder that does not exist yet. If it fails, the path is left
  // empty, and the test below then admits nothing through that folder.
  fs::path attachments = fs::weakly_canonical(scope.attachments, ec);
  if (ec) attachments.clear();
  fs::path sounds = fs::weakly_canonical(scope.sounds, ec);
  if (ec) sounds.clear();
  bool inside = (!attachments.empty() && is_below(real, attachments)) ||
                (!sounds.empty() && real.parent_path() == sounds);
  if (!inside) return std::unexpected(404);
  if (!fs::is_regular_file(real, ec)) return std::unexpected(404);  // folders are never listed
  return real;
}

std::expected<std::optional<ByteRange>, int> parse_range(std::string_view header, std::uint64_t size) {
  if (header.empty()) return std::optional<ByteRange>{};
  constexpr std::string_view prefix = "bytes=";
  if (!header.starts_with(prefix)) return std::optional<ByteRange>{};  // unknown unit: whole file
  auto ranges = header.substr(prefix.size());
  // "bytes=0-99,200-299" is cut to "0-99".
  if (auto comma = ranges.find(','); comma != std::string_view::npos) ranges = ranges.substr(0, comma);
  while (!ranges.empty() && ranges.front() == ' ') ranges.remove_prefix(1);
  while (!ranges.empty() && ranges.back() == ' ') ranges.remove_suffix(1);
  auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return std::unexpected(416);
  auto a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
  // Must precede both branches, because `size - 1` would wrap around for an empty file.
  if (size == 0) return std::unexpected(416);
  if (a.empty()) {  // the last n bytes
    auto n = to_number(b);
    if (!n || *n == 0) return std::unexpected(416);
    // With 1000 bytes, "-300" gives 700 to 999; "-5000" is cut to the whole file, 0 to 999.
    std::uint64_t count = std::min(*n, size);
    return std::optional<ByteRange>{ByteRange{size - count, size - 1}};
  }
  auto first = to_number(a);
  if (!first || *first >= size) return std::unexpected(416);
  std::uint64_t last = size - 1;
  if (!b.empty()) {
    auto l = to_number(b);
    if (!l || *l < *first) return std::unexpected(416);
    // An end past the file is shortened, not refused: "900-5000" of 1000 bytes gives 900 to 999.
    last = std::min(*l, size - 1);
  }
  return std::optional<ByteRange>{ByteRange{*first, last}};
}

std::string_view asset_content_type(const fs::path& file) {
  std::string ext = file.extension().string();
  // The lambda takes `unsigned char` because `tolower` is undefined for negative values, which a
  // plain `char` may hold. ".JPG" thus finds the ".jpg" row.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Row {
    std::string_view ext, type;
  };
  static constexpr Row kTypes[] = {
      {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"},
      {".webp", "image/webp"}, {".bmp", "image/bmp"},  {".ico", "image/x-icon"}, {".svg", "image/svg+xml"},
      {".avif", "image/avif"}, {".mp3", "audio/mpeg"}, {".wav", "audio/wav"},    {".ogg", "audio/ogg"},
      {".m4a", "audio/mp4"},   {".mp4", "video/mp4"},  {".pdf", "application/pdf"},
  };
  for (const auto& row : kTypes)
    if (row.ext == ext) return row.type;
  return "application/octet-stream";
}

}  // namespace quibra
