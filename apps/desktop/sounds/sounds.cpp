/*
 * Turns a file picked by the user into the app's one custom ring sound. The command opens the
 * picker and passes the path on; the storing step checks kind and size, writes a private copy
 * under a time-based name and then clears the rest of the folder. Because the old sound is removed
 * only after the new copy is written, a failed read or write leaves it in place.
 */
#include "sounds.h"

#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "system_text/system_text.h"
#include "text/unicode_text.h"
#include "diag/daily_log.h"
#include "core/dispatch.h"
#include "platform/files.h"
#include "platform/private_files.h"

namespace quibra {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWrongKind = "只认得 mp3、wav、ogg、m4a 这几种声音文件";
constexpr std::string_view kTooLarge = "声音文件太大了（超过 5 MB），换一个短一点的";

std::unexpected<std::string> fs_error(const std::error_code& ec) { return std::unexpected(system_error_text(ec)); }

}  // namespace

fs::path sounds_folder(const fs::path& data_folder) { return data_folder / "sounds"; }

// "Ring.MP3" gives "mp3". A file named just ".mp3" gives "", since the filesystem library treats a
// leading dot as part of the name.
std::string sound_extension(const fs::path& file) {
  std::string ext = file.filename().extension().string();
  if (ext.empty()) return {};
  ext.erase(0, 1);  // the dot
  // The empty result is then refused as an unknown kind, so broken text never reaches the stored
  // name.
  if (!is_valid_utf8(ext)) return {};
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

bool is_sound_extension(std::string_view extension) {
  constexpr std::array<std::string_view, 4> kAccepted{"mp3", "wav", "ogg", "m4a"};
  for (std::string_view accepted : kAccepted)
    if (extension == accepted) return true;
  return false;
}

std::string stored_sound_name(SystemTime at, std::string_view extension) {
  const auto since_epoch = at.time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
  // The remainder is negative for times before 1970, so -250 becomes 750; padding keeps three
  // digits, 7 becoming "007".
  return fmt::format("custom-{}{:03}.{}", format_local(at, "%Y%m%d%H%M%S"), millis < 0 ? millis + 1000 : millis,
                     extension);
}

Answer store_picked_sound(const fs::path& data_folder, const fs::path& picked) {
  const std::string ext = sound_extension(picked);
  if (!is_sound_extension(ext)) return std::unexpected(std::string(kWrongKind));

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(picked, ec);
  // Checked before the size, because a failed `file_size` returns the largest possible value and
  // would read as "too large".
  if (ec) return fs_error(ec);
  if (size > kMaxSoundBytes) return std::unexpected(std::string(kTooLarge));

  const fs::path folder = sounds_folder(data_folder);
  if (auto made = create_private_folder(folder); !made) return std::unexpected(made.error());

  // Our copy is private, whatever the picked file's mode.
  const fs::path copy = folder / stored_sound_name(now(), ext);
  auto bytes = read_file(picked);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = write_file_atomic(copy, *bytes, kPrivateFileMode); !written)
    return std::unexpected(written.error());

  // The folder keeps only the new sound; an entry that cannot be removed stays (the copy is what counts).
  fs::directory_iterator it(folder, ec);
  if (ec) return fs_error(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // The comparison holds because the iterator builds its paths from the same `folder` value as
    // `copy`.
    if (it->path() == copy) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  if (ec) return fs_error(ec);

  diag_log("设置", "换了自己的提示音");
  // Dumped as JSON so that backslashes and quotes in the path are escaped.
  return nlohmann::json(copy.string()).dump();
}

Answer sound_pick(AppHandle& app, Dialogs& dialogs) {
  const std::optional<fs::path> picked = dialogs.pick_file("选一个提示音", "", {}, std::nullopt);
  if (!picked) return "null";
  return store_picked_sound(app.state.data_folder, *picked);
}

void register_sound_commands(Dispatcher& dispatcher, Dialogs& dialogs) {
  dispatcher.add("sound_pick", [&dialogs](Invocation& inv) { return sound_pick(inv.app, dialogs); });
}

}  // namespace quibra
