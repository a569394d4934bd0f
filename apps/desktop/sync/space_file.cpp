/*
 * Reads and writes the files of a sync folder: the space.json that describes the space, files
 * named by a ten-digit number, and one folder per device. Writing goes through
 * `write_layout_file`, which replaces a file in one step, so a reader meets the old content or the
 * new but not a half-written one. Reading is strict: names that do not fit the layout are passed
 * over, and a space.json of the wrong shape or version is refused with a message for the user.
 */
#include "sync/space_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "system_text/system_text.h"
#include "text/json_text.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {

namespace {

// Accepts 8 to 64 ASCII letters, digits and "-", so "abc-1234" passes. A dot is not allowed, which
// keeps out hidden folders and names such as "notes.old".
bool device_folder_name(std::string_view name) {
  if (name.size() < 8 || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

enum class EntryKind { File, Folder };

// The names of the plain files or folders (never symbolic links) in `folder`, in listing order; entries that
// cannot be read are skipped, and a folder that cannot be listed gives nothing.
std::vector<std::string> entry_names(const std::filesystem::path& folder, EntryKind kind) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // The error_code overloads keep a folder that vanishes or fails midway from throwing; the names
  // gathered so far are then returned.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    // Has to come first, because is_regular_file and is_directory follow a link and would describe
    // its target.
    if (it->is_symlink(entry_ec) || entry_ec) continue;
    const bool wanted = kind == EntryKind::File ? it->is_regular_file(entry_ec) : it->is_directory(entry_ec);
    if (wanted && !entry_ec) names.push_back(it->path().filename().string());
  }
  return names;
}

}  // namespace

std::expected<void, std::string> write_layout_file(const std::filesystem::path& path, std::string_view bytes) {
  const auto parent = path.parent_path();
  const std::string name = path.filename().string();
  if (parent.empty() || name.empty() || name == "." || name == ".." || !is_valid_utf8(name))
    return std::unexpected(std::string("路径不对"));
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return std::unexpected(system_error_text(ec));
  // In the same folder as the target, since rename works only within one file system. The leading
  // dot shifts the digits, so `scan_numbered_files` does not take ".0000000042.json.tmp" for a
  // numbered file.
  const auto temporary = parent / ("." + name + ".tmp");
  // O_TRUNC lets a temporary file left by an interrupted write be reused.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  int error = write_all(fd, bytes);
  // The content is flushed before the rename; otherwise a power cut could leave the final name on
  // an empty or partial file. `error` keeps the first failure, and the descriptor is closed in
  // either case.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return std::unexpected(system_error_text(error));
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved at once because unlink may overwrite errno.
    const int rename_error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error_text(rename_error));
  }
  // Flushes the folder entry so that the rename itself survives a power cut. If this fails, the
  // new file is already in place although an error is returned.
  if (auto flushed = fsync_path(parent, O_RDONLY | O_DIRECTORY); !flushed) return flushed;
  return {};
}

std::string space_file_text(const SpaceFile& space) {
  std::string out = fmt::format("{{\n  \"v\": {},\n  \"salt\": ", space.v);
  append_json_string(space.salt, out);
  out += ",\n  \"box1\": ";
  append_json_string(space.box1, out);
  out += "\n}";
  return out;
}

std::expected<void, std::string> write_space_json(const std::filesystem::path& folder, const SpaceFile& space) {
  return write_layout_file(folder / "space.json", space_file_text(space));
}

std::vector<std::uint64_t> scan_numbered_files(const std::filesystem::path& folder, std::string_view extension) {
  std::vector<std::uint64_t> numbers;
  for (const std::string& name : entry_names(folder, EntryKind::File)) {
    // 11 is ten digits and the dot: for "json" only 15-byte names go on, such as
    // "0000000042.json", which gives 42. The numbers come in listing order, not sorted.
    if (!is_valid_utf8(name) || name.size() != extension.size() + 11) continue;
    if (name[10] != '.' || std::string_view(name).substr(11) != extension) continue;
    std::uint64_t number = 0;
    bool digits = true;
    for (int i = 0; i < 10; ++i) {
      if (name[i] < '0' || name[i] > '9') digits = false;
      // Ten digits reach 9,999,999,999, too large for 32 bits. A non-digit spoils the unsigned sum
      // harmlessly, as `digits` then discards it.
      number = number * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    if (digits) numbers.push_back(number);
  }
  return numbers;
}

std::vector<std::string> scan_device_folders(const std::filesystem::path& folder) {
  std::vector<std::string> names = entry_names(folder, EntryKind::Folder);
  std::erase_if(names, [](const std::string& name) { return !device_folder_name(name); });
  return names;
}

std::string numbered_file_name(std::uint64_t number, std::string_view extension) {
  // Pads to the ten digits the scan expects, 42 becoming "0000000042"; a number above
  // 9,999,999,999 would come out longer and not be found again.
  return fmt::format("{:010}.{}", number, extension);
}

std::string default_device_name() {
  if (const char* name = std::getenv("COMPUTERNAME"); name && is_valid_utf8(name)) return name;
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname
  // truncates it.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && is_valid_utf8(host)) return host;
  return "我的电脑";
}

std::optional<SpaceFile> parse_space_file(std::string_view text) {
  // A key given twice is refused: the marking reader leaves a marker there, which is neither number nor text.
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed) return std::nullopt;
  const nlohmann::json* v = nullptr;
  const nlohmann::json* salt = nullptr;
  const nlohmann::json* box1 = nullptr;
  if (parsed->is_object()) {
    // `contains` is asked first because operator[] on a non-const object would insert a missing
    // key as null.
    auto member = [&](const char* key) { return parsed->contains(key) ? &(*parsed)[key] : nullptr; };
    v = member("v");
    salt = member("salt");
    box1 = member("box1");
  } else if (parsed->is_array() && parsed->size() == 3) {
    v = &(*parsed)[0];
    salt = &(*parsed)[1];
    box1 = &(*parsed)[2];
  }
  if (!v || !salt || !box1 || !v->is_number_unsigned() || !salt->is_string() || !box1->is_string())
    return std::nullopt;
  const auto version = v->get<std::uint64_t>();
  // Without this check 4294967297 would be narrowed to 1 and pass for the supported version.
  if (version > UINT32_MAX) return std::nullopt;
  return SpaceFile{static_cast<std::uint32_t>(version), salt->get<std::string>(), box1->get<std::string>()};
}

std::expected<SpaceFile, std::string> read_space_json_file(const std::filesystem::path& folder) {
  auto text = read_file(folder / "space.json");
  if (!text) return std::unexpected(fmt::format("读不了同步文件夹里的 space.json：{}", text.error()));
  auto space = parse_space_file(*text);
  if (!space) return std::unexpected(std::string("同步文件夹里的 space.json 坏了"));
  // Checked after parsing, so a later format gets this message only while it keeps the three
  // members; otherwise it is reported as damaged.
  if (space->v != 1) return std::unexpected(std::string("这个同步文件夹是更新版本的趣布建的，请先更新趣布"));
  return *space;
}

}  // namespace quibra
