/*
 * Reads and writes the record of where the data lives, and judges a folder proposed as its new
 * place. Most helpers meet in check_data_dir_choice, which reads the record, measures the current
 * data, refuses unsuitable folders, settles the target, tests writing and space, and returns a
 * DirChoice that write_dir_choice_json can serialize. Checking a choice does not record it; that
 * takes a separate write_location call. Nothing is cached between calls, so an answer describes
 * the disk at that moment only.
 */
#include "location.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "system_text/system_text.h"
#include "text/record_json.h"
#include "text/strict_json.h"

namespace quibra {
namespace fs = std::filesystem;

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

constexpr std::string_view kLocationFile = "location.json";
constexpr std::string_view kDataSubfolder = "趣布数据";
constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kHeadroom = 50 * kMiB;  // room left over beyond the data itself

// Folder names of cloud-drive clients, compared with each path component in lower case.
constexpr std::array<std::string_view, 18> kCloudDriveNames = {
    "onedrive",    "dropbox",      "google drive",  "googledrive", "icloud",        "icloud drive",
    "iclouddrive", "baidunetdisk", "baidusyncdisk", "百度网盘",    "百度云同步盘",  "nutstore",
    "坚果云",      "我的坚果云",   "aliyundrive",   "阿里云盘",    "synologydrive", "seafile"};

// Changes only A to Z, whatever the locale. The bytes of multi-byte UTF-8 characters lie outside
// that range, so Chinese folder names pass through intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_not_data(std::string_view name) {
  std::string lower = ascii_lower(name);
  return std::ranges::any_of(kNotDataEntries, [&](std::string_view n) { return ascii_lower(n) == lower; });
}

// The one list of keys that the reader and the writer of location.json follow.
template <typename L, typename F>
void loc_fields(L& loc, F&& f) {
  f("dir", loc.dir);
  f("moving", loc.moving);
  f("existing", loc.existing);
}

auto each_loc_field = [](auto& loc, auto&& f) { loc_fields(loc, f); };

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Writes the one-byte probe file into the folder and removes it again; false when it cannot be written.
bool can_write_into(const fs::path& folder) {
  // The process id keeps two running processes from using the same probe name.
  fs::path probe = folder / fmt::format(".quibra-probe-{}", ::getpid());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = ::write(fd, "x", 1) == 1;
  bool closed = ::close(fd) == 0;
  ::unlink(probe.c_str());
  // Closing counts too, since some file systems report a failed write only then.
  return written && closed;
}

// An empty `kind` together with a message marks a refusal; the size and paths gathered so far stay
// in the answer.
DirChoice refuse(DirChoice choice, std::string msg) {
  choice.kind.clear();
  choice.msg = std::move(msg);
  return choice;
}

}  // namespace

// A missing, malformed or rejected record yields a default Loc. With no `dir` set, callers fall
// back to the app folder, so a damaged record does not stop the program.
Loc read_location(const fs::path& app_folder) {
  auto text = read_file(app_folder / kLocationFile);
  if (!text) return {};
  auto parsed = parse_json_marking_duplicates(*text);
  if (!parsed) return {};
  Loc loc;
  if (!read_record(*parsed, RecordForm{.name = "Loc"}, loc, each_loc_field)) return {};
  return loc;
}

std::expected<void, std::string> write_location(const fs::path& app_folder, const Loc& loc) {
  std::error_code ec;
  fs::create_directories(app_folder, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  // Unset optionals are written as null rather than left out, so each field appears in the file,
  // in the order of loc_fields.
  ojson o = record_to_json(loc, each_loc_field, [](const auto& member) {
    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::optional<std::string>>)
      return member ? ojson(*member) : ojson(nullptr);
    else
      return ojson(member);
  });
  // The replace handler keeps dump() from throwing when a path holds bytes that are not valid
  // UTF-8.
  return write_file_atomic(app_folder / kLocationFile, o.dump(2, ' ', false, ojson::error_handler_t::replace));
}

std::expected<std::vector<std::string>, std::string> list_data_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(system_error_text(ec));
    std::string name = it->path().filename().string();
    if (!is_not_data(name)) names.push_back(std::move(name));
  }
  // A failed increment can end the loop by turning the iterator into the end iterator. Without
  // this check a partial list would pass as complete, and a move would leave entries behind.
  if (ec) return std::unexpected(system_error_text(ec));
  return names;
}

std::string display_text(const fs::path& path) { return path.string(); }

bool path_exists(const fs::path& path) {
  std::error_code ec;
  // Does not follow links, so a dangling link still counts as an existing entry.
  auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

std::string normalize_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  // canonical() needs an existing path. For a missing folder the fallback only tidies the text, so
  // links in it stay unresolved.
  if (ec) {
    fs::path absolute = fs::absolute(folder, ec);
    resolved = (ec ? folder : absolute).lexically_normal();
  }
  std::string text = resolved.string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

bool same_folder(const fs::path& a, const fs::path& b) { return normalize_folder(a) == normalize_folder(b); }

// True when `a` is `b` or lies somewhere below it; the order of the arguments matters.
bool folder_contains(const fs::path& a, const fs::path& b) {
  std::string na = normalize_folder(a);
  std::string nb = normalize_folder(b);
  if (na == nb) return true;
  if (nb == "/") return na.starts_with('/');
  // The added slash makes the match end at a component: "/mnt/data2" is not inside "/mnt/data",
  // but "/mnt/data/x" is. The root is handled above because it would become "//".
  return na.starts_with(nb + "/");
}

bool folder_effectively_empty(const fs::path& folder) {
  // Every entry counts here but the location record and a web view's folder: a chosen folder that holds only
  // another app folder's keys, private index, browser profile or runtime files is not empty.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be listed counts as occupied, as does a missing one, so callers test
  // path_exists first where the folder may not exist yet.
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string lower = ascii_lower(it->path().filename().string());
    if (!std::ranges::any_of(kIgnoredWhenEmpty, [&](std::string_view n) { return ascii_lower(n) == lower; }))
      return false;
  }
  return !ec;
}

bool folder_has_database(const fs::path& folder) {
  std::error_code ec;
  // Checks only for a regular file of that name, following links; the contents are not opened.
  return fs::is_regular_file(folder / "quibra.db", ec);
}

std::optional<std::uint64_t> free_disk_bytes(const fs::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The cast comes
  // first so the product is computed in 64 bits.
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// Adds up regular files recursively. Links count as 0 and are not followed, which also prevents
// endless loops; unreadable parts are left out, so the result can be too low.
std::uint64_t folder_size(const fs::path& path) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec) return 0;
  if (fs::is_regular_file(status)) {
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
  }
  if (!fs::is_directory(status)) return 0;
  std::uint64_t total = 0;
  fs::directory_iterator it(path, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    total += folder_size(it->path());
  }
  return total;
}

bool in_cloud_drive_folder(const fs::path& folder) {
  std::string normal = normalize_folder(folder);
  std::string_view rest = normal;
  while (!rest.empty()) {
    // Cuts off one component per pass; without a further slash, substr takes the remainder and
    // `rest` becomes empty. Whole components are compared, so "/home/u/Dropbox/x" matches but
    // "/home/u/dropbox-old" does not.
    auto slash = rest.find('/');
    std::string component = ascii_lower(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (component.empty()) continue;
    if (std::ranges::find(kCloudDriveNames, component) != kCloudDriveNames.end()) return true;
    // OneDrive for work or school names its folder "OneDrive - Organisation".
    if (component.starts_with("onedrive -") || component.starts_with("onedrive-")) return true;
  }
  // Catches a sync folder whose own name gives no hint, when the environment names its location.
  for (const char* variable : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
    const char* value = std::getenv(variable);
    if (value && *value && folder_contains(folder, value)) return true;
  }
  return false;
}

std::string write_dir_choice_json(const DirChoice& c) {
  ojson o = ojson::object();
  o["pick"] = c.pick;
  o["dir"] = c.dir;
  o["kind"] = c.kind;
  o["msg"] = c.msg;
  o["size"] = c.size;
  return o.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

DirChoice check_data_dir_choice(const fs::path& app_folder, const fs::path& chosen, const FreeSpace& free_space) {
  Loc loc = read_location(app_folder);
  fs::path current = loc.dir ? fs::path(*loc.dir) : app_folder;
  DirChoice choice;
  // If the current folder cannot be listed, `size` stays 0 and the space test asks for the
  // headroom alone.
  if (auto names = list_data_entries(current))
    for (const auto& name : *names) choice.size += folder_size(current / name);
  choice.pick = display_text(chosen);
  choice.dir = choice.pick;

  if (!is_folder(chosen)) return refuse(choice, "这个文件夹不在了，重新选一个");
  if (same_folder(chosen, current)) return refuse(choice, "数据现在就放在这里");
  // The app folder is exempt from the nesting rule, so data can return there even from a folder
  // inside it.
  bool home = same_folder(chosen, app_folder);
  if (!home && (folder_contains(chosen, current) || folder_contains(current, chosen)))
    return refuse(choice, "不能选现在放数据的文件夹里面的文件夹，也不能选把它包在里面的文件夹");
  if (in_cloud_drive_folder(chosen))
    return refuse(choice,
                  "这是网盘同步的文件夹，数据库放在里面会被网盘边改边传，容易坏。换一个本地的文件夹；"
                  "想多一份保险，用「设置 → 数据」里的备份");

  fs::path target = chosen;
  // An occupied folder is not mixed with the data: choosing "/mnt/disk" with other files in it
  // gives the target "/mnt/disk/趣布数据". That subfolder may be absent, empty or already hold a
  // database.
  if (!folder_has_database(chosen) && !folder_effectively_empty(chosen) && !home) {
    fs::path sub = chosen / kDataSubfolder;
    if (path_exists(sub) && !folder_has_database(sub) && !folder_effectively_empty(sub))
      return refuse(choice, "这个文件夹里已经有别的东西，里面的「趣布数据」也不是空的。新建一个空文件夹再选");
    target = sub;
  }
  choice.dir = display_text(target);

  // Data that is already there is switched to as it is: nothing is written, so no write or space test.
  if (folder_has_database(target) && !home) {
    choice.kind = "quibra";
    return choice;
  }

  // The subfolder may not exist yet, so its parent stands in for it; this check does not create
  // it.
  fs::path probe_folder = path_exists(target) ? target : chosen;
  if (!can_write_into(probe_folder)) {
    choice.dir = choice.pick;
    return refuse(choice, "这个文件夹写不进去（可能是只读的、或者要管理员权限），换一个");
  }
  // When the free space is unknown the test is skipped. With 120 MiB of data, 170 MiB must be
  // free; the message rounds both figures down to whole MiB.
  if (auto free = free_space(probe_folder); free && *free < choice.size + kHeadroom)
    return refuse(choice, fmt::format("那块盘的空间不够：要 {} MB，只剩 {} MB", choice.size / kMiB + 50, *free / kMiB));

  choice.kind = "empty";
  return choice;
}

std::string data_dir_nav_payload() { return R"({"view":"settings","sub":"data","row":"data_dir"})"; }

}  // namespace quibra
