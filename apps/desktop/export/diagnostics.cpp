/*
 * Gathers diagnostics as text files in a temporary folder and packs that folder into a zip.
 * `collect_diag_files` empties the folder, then passes the text of each helper to
 * `write_diag_item`, which redacts and writes it; `copy_logs` redacts the logs itself. The folder
 * on disk is all that links collecting and exporting: `export_diag_zip` packs a folder it finds as
 * it stands, so the files listed earlier are the ones packed, and collects only when there is
 * none. It removes the folder after success, so the next export starts afresh.
 */
#include "export/diagnostics.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "config/config_data.h"
#include "db/sqlite.h"
#include "diag/daily_log.h"
#include "export/zip_archive.h"
#include "platform/app_folder.h"
#include "platform/browser_check.h"
#include "platform/files.h"
#include "platform/now.h"
#include "platform/private_files.h"
#include "platform/x11_screens.h"
#include "sync/sync_state.h"
#include "system_text/system_text.h"
#include "text/json_text.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// Serves as the folder's name on disk, as the listed item's name and, through the folder, as the
// prefix of the logs' names in the zip.
constexpr std::string_view kLogFolderName = "日志";

// Counts 1048576 bytes to the megabyte and keeps one decimal: 1572864 gives "1.5".
std::string megabytes(std::int64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

// Redacts the user's name, writes folder/name and lists it.
std::expected<void, std::string> write_diag_item(const fs::path& folder, std::vector<DiagItem>& items,
                                                 std::string_view name, std::string_view desc,
                                                 std::string_view content) {
  fs::path file = folder / std::string(name);
  if (auto written = write_file_atomic(file, redact_user_name(content)); !written)
    return std::unexpected(fmt::format("写不了 {}：{}", name, written.error()));
  // Listed only once the file is written, so the list names no file that failed.
  items.push_back({std::string(name), std::string(desc), file.string()});
  return {};
}

std::string os_line() {
  std::string pretty = "Linux";
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    // "PRETTY_NAME=" is 12 characters long; `PRETTY_NAME="Debian"` gives `"Debian"`, and the next
    // line strips the quotes. The loop goes on, so the last such line counts; without one the text
    // stays "Linux".
    pretty = line.substr(12);
    if (pretty.size() >= 2 && pretty.front() == '"' && pretty.back() == '"') pretty = pretty.substr(1, pretty.size() - 2);
  }
  struct utsname info {};
  std::string kernel = ::uname(&info) == 0 ? info.release : "";
  return fmt::format("系统 {}（内核 {}）", pretty, kernel);
}

// The one scale applies to every monitor: 1.25 is shown as "125%". When the screens cannot be
// read, the line reports 0 of them.
std::string screens_line() {
  auto screens = read_x11_screens();
  std::vector<std::string> parts;
  if (screens)
    for (const auto& monitor : screens->monitors)
      parts.push_back(fmt::format("{}×{} 缩放 {:.0f}%", monitor.area.width, monitor.area.height, screens->scale * 100));
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined += (i > 0 ? "；" : "") + parts[i];
  return fmt::format("屏幕 {} 块：{}", parts.size(), joined);
}

std::string memory_line() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmRSS:")) continue;
    // The 6 skips "VmRSS:"; `strtol` passes over the blanks and stops before the unit. 204800 KiB
    // is shown as 200 MB, with any remainder cut off. A value that is zero or not a number leads
    // to the "不知道" line.
    long kib = std::strtol(line.c_str() + 6, nullptr, 10);
    if (kib > 0) return fmt::format("趣布占用的内存 {} MB", kib / 1024);
  }
  return "趣布占用的内存 不知道";
}

std::string computer_text() {
  std::vector<std::string> lines = {
      fmt::format("趣布 {}", identity().version),
      os_line(),
      screens_line(),
      fmt::format("Chromium {}", browser_version()),
      memory_line(),
      "导出时间 " + format_local(now(), "%Y-%m-%d %H:%M"),
  };
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Every occurrence of `place` in `text` replaced by `name`; an empty place replaces nothing.
std::string replace_place(std::string text, std::string_view place, std::string_view name) {
  // An empty string is found at every position, so without this test the loop would keep inserting
  // and not end.
  if (place.empty()) return text;
  // The search goes on behind the inserted name, so a `name` that contains `place` is not replaced
  // again.
  for (auto at = text.find(place); at != std::string::npos; at = text.find(place, at + name.size()))
    text.replace(at, place.size(), name);
  return text;
}

std::string sync_text(AppState& state) {
  // A failed count shows as 0 computers, so the rest of the text is still produced.
  std::int64_t devices = state.db.with([](Database& db) { return db.query_int("SELECT COUNT(*) FROM devices"); })
                             .value_or(0);
  // A program built without sync services reads as sync that is off.
  const SyncStatus status = state.sync.services ? state.sync.services->status.snapshot() : SyncStatus{};
  const std::string way = status.kind == "server" ? "自建服务器" : status.kind == "folder" ? "网盘文件夹" : "没开";
  std::string error = status.error.value_or("没有");
  // The server's "host:port", then its host alone (the link's sentences name either), then the folder.
  if (status.server) {
    // The longer text goes first. With "nas:8443", replacing "nas" first would leave "<服务器>:8443",
    // which the full form no longer matches, and the port would stay in the text.
    error = replace_place(std::move(error), *status.server, "<服务器>");
    // The last colon is the one before the port: "[::1]:8443" gives the host "[::1]".
    const auto colon = status.server->rfind(':');
    if (colon != std::string::npos) error = replace_place(std::move(error), status.server->substr(0, colon), "<服务器>");
  }
  if (status.folder) error = replace_place(std::move(error), *status.folder, "<同步文件夹>");
  return fmt::format("同步方式 {}\n状态 {}\n最后连上 {}\n几台电脑 {}\n最近的出错原因 {}\n", way, status.state,
                     status.last_online.value_or("没有"), devices, error);
}

std::string counts_text(AppState& state) {
  // The order is fixed: the text below takes the results by position, `n[0]` to `n[7]`. `COALESCE`
  // is there because `SUM` over no rows is NULL, not 0.
  constexpr const char* kQueries[] = {
      "SELECT COUNT(*) FROM reminders WHERE deleted_at IS NULL",
      "SELECT COUNT(*) FROM reminders WHERE deleted_at IS NULL AND done=1",
      "SELECT COUNT(*) FROM reminders WHERE deleted_at IS NOT NULL AND purged=0",
      "SELECT COUNT(*) FROM notes WHERE deleted_at IS NULL",
      "SELECT COUNT(*) FROM notes WHERE deleted_at IS NOT NULL AND purged=0",
      "SELECT COUNT(*) FROM attachments WHERE purged=0",
      "SELECT COALESCE(SUM(size),0) FROM attachments WHERE purged=0",
      "SELECT COUNT(*) FROM inbox",
  };
  std::vector<std::int64_t> n;
  state.db.with([&](Database& db) {
    // A failed query adds -1 instead of being left out, so the later results keep their places and
    // the failure can be seen in the text.
    for (const char* sql : kQueries) n.push_back(db.query_int(sql).value_or(-1));
  });
  std::error_code ec;
  auto size = fs::file_size(state.data_folder / "quibra.db", ec);
  std::int64_t db_bytes = ec ? 0 : static_cast<std::int64_t>(size);
  return fmt::format(
      "提醒 {} 条（做完的 {}，回收站 {}）\n笔记 {} 条（回收站 {}）\n附件 {} 个，一共 {} MB\n手机发来没处理的 {} 条\n数据库 {} MB\n", n[0],
      n[1], n[2], n[3], n[4], n[5], megabytes(n[6]), n[7], megabytes(db_bytes));
}

// Copies the ".log" files of the log folder, redacted; gives how many were read.
int copy_logs(const fs::path& into) {
  auto folder = log_folder();
  if (!folder) return 0;
  std::error_code ec;
  int count = 0;
  // An error on opening or advancing the folder ends the loop; the logs copied so far stay and are
  // counted.
  for (auto it = fs::directory_iterator(*folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.ends_with(".log")) continue;
    auto text = read_file(it->path());
    // Text that cannot be read or is not UTF-8 is left out and not counted.
    if (!text || !is_valid_utf8(*text)) continue;
    ++count;
    (void)write_file_atomic(into / name, redact_user_name(*text));
  }
  return count;
}

// Tries "<base>.zip", then "<base> (2).zip" up to "<base> (99).zip", and gives nullopt when all
// are taken. `symlink_status` looks at the link itself, so a link to nothing also counts as taken
// and is not written through.
std::optional<fs::path> free_zip_path(const fs::path& folder, const std::string& base) {
  std::error_code ec;
  for (int n = 1; n <= 99; ++n) {
    fs::path candidate = folder / (n == 1 ? base + ".zip" : fmt::format("{} ({}).zip", base, n));
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// Only works out the path, so callers can test whether the folder exists; `collect_diag_files`
// makes it.
std::expected<fs::path, std::string> diag_temp_dir() {
  auto temp = private_temp_folder();
  if (!temp) return std::unexpected(temp.error());
  return *temp / std::string(kDiagFolderName);
}

// The fragments stop at the colon because `append_json_string` adds the value as a complete JSON
// string. An empty list gives "[]".
std::string diag_items_json(const std::vector<DiagItem>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    append_json_string(items[i].name, out);
    out += ",\"desc\":";
    append_json_string(items[i].desc, out);
    out += ",\"path\":";
    append_json_string(items[i].path, out);
    out += '}';
  }
  return out + "]";
}

std::expected<std::vector<DiagItem>, std::string> collect_diag_files(AppHandle& app) {
  auto folder = diag_temp_dir();
  if (!folder) return std::unexpected(fmt::format("建不了临时文件夹：{}", folder.error()));
  std::error_code ec;
  // Clears what an earlier run left, so old files cannot end up in the new package.
  fs::remove_all(*folder, ec);
  fs::path logs = *folder / std::string(kLogFolderName);
  if (auto made = create_private_folder(logs); !made)
    return std::unexpected(fmt::format("建不了临时文件夹：{}", made.error()));

  std::vector<DiagItem> items;
  // Ties the folder and the list to `write_diag_item`; the first failure below ends the whole
  // collection.
  auto add = [&](std::string_view name, std::string_view desc, const std::string& text) {
    return write_diag_item(*folder, items, name, desc, text);
  };
  if (auto r = add("电脑和趣布.txt", "趣布和系统的版本、屏幕、浏览器、占用的内存", computer_text()); !r)
    return std::unexpected(r.error());
  if (auto r = add("设置.txt", "各项设置的值；AI Key、同步密码、配对信息已经去掉",
                   settings_diag_listing(app.state.settings.get()));
      !r)
    return std::unexpected(r.error());
  if (auto r = add("同步.txt", "同步方式、最后同步的时间、几台电脑、最近的出错原因；不含服务器地址和文件夹位置",
                   sync_text(app.state));
      !r)
    return std::unexpected(r.error());
  if (auto r = add("数据条数.txt", "多少条提醒、笔记、附件，数据库多大；只有数字", counts_text(app.state)); !r)
    return std::unexpected(r.error());
  // There is one log file per day, so the number of files read serves as the number of days in the
  // description: 7 files read as "最近 7 天". The folder is listed as one item, even when it holds no
  // logs.
  int copied = copy_logs(logs);
  items.push_back({std::string(kLogFolderName),
                   fmt::format("最近 {} 天出过的错、同步和检查更新的记录；不记提醒和笔记的内容", copied), logs.string()});
  return items;
}

std::expected<fs::path, std::string> export_diag_zip(AppHandle& app) {
  auto folder = diag_temp_dir();
  if (!folder) return std::unexpected(fmt::format("建不了临时文件夹：{}", folder.error()));
  std::error_code ec;
  if (!fs::is_directory(*folder, ec))
    if (auto collected = collect_diag_files(app); !collected) return std::unexpected(collected.error());

  auto desktop = user_folder(UserFolder::Desktop);
  if (!desktop) return std::unexpected(std::string("找不到桌面：没有「桌面」文件夹"));
  // The name is exact to the minute, so a second export within the same minute needs the numbered
  // variant.
  std::string base = "趣布诊断_" + format_local(now(), "%Y-%m-%d_%H%M");
  fs::path target = free_zip_path(*desktop, base).value_or(*desktop / (base + ".zip"));
  // Creates the file with mode 0600 before the writer gets its path, and a Desktop that cannot be
  // written to fails here with the system's text.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("在桌面上存不下：{}", system_error_text(errno)));
  ::close(fd);
  auto writer = ZipWriter::create(target);
  if (!writer) return std::unexpected(fmt::format("在桌面上存不下：{}", writer.error()));

  // Files directly in the folder, then the files of each sub-folder as "<sub-folder>/<file>", each in name order.
  std::vector<std::pair<std::string, fs::path>> entries;
  std::vector<fs::path> subfolders;
  for (auto it = fs::directory_iterator(*folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) subfolders.push_back(it->path());
    else entries.emplace_back(it->path().filename().string(), it->path());
  }
  // An error ends the loop just as the last entry does; only `ec` tells them apart.
  if (ec) return std::unexpected(system_error_text(ec));
  // A directory is read in no particular order, so sorting is what makes the order in the zip
  // predictable.
  std::sort(entries.begin(), entries.end());
  std::sort(subfolders.begin(), subfolders.end());
  for (const auto& sub : subfolders) {
    std::vector<std::pair<std::string, fs::path>> inside;
    for (auto it = fs::directory_iterator(sub, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      inside.emplace_back(sub.filename().string() + "/" + it->path().filename().string(), it->path());
    if (ec) return std::unexpected(system_error_text(ec));
    std::sort(inside.begin(), inside.end());
    entries.insert(entries.end(), inside.begin(), inside.end());
  }
  for (const auto& [name, file] : entries) {
    auto failure = [](std::string_view error) { return std::string(error); };
    // `DosTime{}` stamps each entry with the same value instead of its file's own time.
    if (auto added = writer->add_file(lossy_utf8(name), file, ZipCompression::Deflate, DosTime{}, failure); !added)
      return std::unexpected(added.error());
  }
  // A zip's central directory comes at its end, so the archive is not usable before `finish`
  // succeeds. The folder is removed only after that; a failure up to here leaves it for another
  // try.
  if (auto finished = writer->finish(); !finished) return std::unexpected(fmt::format("没打包好：{}", finished.error()));
  fs::remove_all(*folder, ec);
  // Logged after packing, so this line is not in the zip it reports.
  diag_log("诊断", "导出了诊断信息");
  return target;
}

}  // namespace quibra
