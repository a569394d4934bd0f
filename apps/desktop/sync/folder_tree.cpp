#include "sync/folder_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clock/local_time.h"
#include "sync/keys.h"
#include "sync/payload.h"
#include "sync/space_file.h"
#include "text/json_text.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {

namespace fs = std::filesystem;

namespace {

// Two writes of one "info.qinfo" (the push and the pass) would share its temporary name.
std::mutex info_write_mutex;

std::string_view extension_of(FolderFileKind kind) { return kind == FolderFileKind::Log ? kLogExtension : kSnapExtension; }
std::string_view part_of(FolderFileKind kind) { return kind == FolderFileKind::Log ? "log" : "snap"; }

fs::path path_of_text(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

enum class LimitedRead { Read, Missing, TooLarge };

// The file's bytes up to `limit`: Missing when it cannot be opened, sized or read; TooLarge beyond the limit.
LimitedRead read_limited(const fs::path& path, std::uint64_t limit, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LimitedRead::Missing;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return LimitedRead::Missing;
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return LimitedRead::TooLarge;
  }
  out.clear();
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  LimitedRead result = LimitedRead::Read;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = LimitedRead::Missing;
      break;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // A file that grew while it was read is read no further than one byte past the limit.
    if (out.size() > limit) {
      result = LimitedRead::TooLarge;
      break;
    }
  }
  ::close(fd);
  return result;
}

// A member of an object, or none (also for the duplicate marker's place: the reader refuses it).
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

fs::path resolve_sync_subfolder(std::string_view path_text) {
  const fs::path picked = path_of_text(trim_unicode_space(path_text));
  fs::path last = picked.filename();
  if (last.empty()) last = picked.parent_path().filename();
  const std::string name = last.string();
  if (name == kSyncSubfolder || name == kOtherSyncSubfolder) return picked;
  const fs::path other = picked / path_of_text(kOtherSyncSubfolder);
  const fs::path usual = picked / path_of_text(kSyncSubfolder);
  std::error_code ec;
  if (is_folder(other) && !fs::exists(usual, ec)) return other;
  return usual;
}

fs::path device_folder(const fs::path& dir, std::string_view device_id) {
  return dir / "devices" / std::string(device_id);
}

fs::path device_folder(const FolderCtx& ctx) { return device_folder(ctx.dir, ctx.device_id); }

fs::path folder_file_path(const fs::path& dir, std::string_view device_id, FolderFileKind kind, std::uint64_t number) {
  return device_folder(dir, device_id) / std::string(part_of(kind)) / numbered_file_name(number, extension_of(kind));
}

fs::path content_file_path(const fs::path& dir, std::string_view uid) {
  return dir / "files" / (std::string(uid) + "." + std::string(kContentExtension));
}

std::vector<std::uint64_t> scan_numbered_files(const fs::path& folder, std::string_view extension,
                                               CloudAttrs* pin_placeholders) {
  std::vector<std::uint64_t> numbers = scan_numbered_files(folder, extension);
  if (pin_placeholders) {
    std::erase_if(numbers, [&](std::uint64_t number) {
      const fs::path file = folder / numbered_file_name(number, extension);
      const auto attributes = pin_placeholders->attributes(file);
      if (!attributes || !is_placeholder(*attributes)) return false;
      pin_cloud_file(*pin_placeholders, file);
      return true;
    });
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<std::string> list_device_folders(const fs::path& dir) {
  std::vector<std::string> ids = scan_device_folders(dir / "devices");
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::uint64_t next_folder_file_number(const FolderCtx& ctx) {
  const fs::path device = device_folder(ctx);
  std::uint64_t largest = 0;
  for (auto kind : {FolderFileKind::Log, FolderFileKind::Snap}) {
    const auto numbers = scan_numbered_files(device / std::string(part_of(kind)), extension_of(kind), nullptr);
    if (!numbers.empty()) largest = std::max(largest, numbers.back());
  }
  return largest + 1;
}

std::expected<void, std::string> serialize_payload(const SyncPayload& payload, std::string& out) {
  auto text = encode_sync_record(payload);
  if (!text) return std::unexpected(text.error());
  out += *text;
  wipe(*text);
  return {};
}

std::string folder_associated_data(std::string_view device_id, std::string_view part, std::uint64_t number) {
  return fmt::format("{}|{}|{}|{}", kFolderDomain, device_id, part, number);
}

std::string folder_file_associated_data(std::string_view device_id, FolderFileKind kind, std::uint64_t number) {
  return folder_associated_data(device_id, part_of(kind), number);
}

std::expected<std::string, std::string> seal_bundle(const FolderCtx& ctx, FolderFileKind kind, std::uint64_t number,
                                                    std::span<const SyncRow> rows) {
  std::string json = R"({"v":1,"items":[)";
  bool first = true;
  for (const SyncRow& row : rows) {
    json += first ? R"({"ver":)" : R"(,{"ver":)";
    first = false;
    append_json_string(row.ver, json);
    json += R"(,"p":)";
    if (auto written = serialize_payload(row.payload, json); !written) {
      wipe(json);
      return std::unexpected(written.error());
    }
    json += '}';
  }
  json += "]}";
  std::string sealed = seal_box(ctx.data_key, json, folder_file_associated_data(ctx.device_id, kind, number));
  wipe(json);
  return sealed;
}

std::expected<void, std::string> write_device_info(const FolderCtx& ctx, std::string_view name) {
  std::string json = R"({"name":)";
  append_json_string(name, json);
  json += R"(,"last_seen":)";
  append_json_string(now_local_text(), json);
  json += '}';
  const std::string sealed = seal_box(ctx.data_key, json, folder_associated_data(ctx.device_id, "info", 0));
  std::lock_guard lock(info_write_mutex);
  return write_layout_file(device_folder(ctx) / std::string(kInfoFileName), sealed);
}

std::optional<DeviceInfo> read_device_info(const fs::path& dir, std::string_view device_id, const SecretBytes& key) {
  auto sealed = read_file_limited(device_folder(dir, device_id) / std::string(kInfoFileName), kMaxInfoFileBytes);
  if (!sealed) return std::nullopt;
  auto plain = open_box(key, *sealed, folder_associated_data(device_id, "info", 0));
  if (!plain) return std::nullopt;
  auto value = parse_json_marking_duplicates(plain->view());
  if (!value || !value->is_object()) return std::nullopt;
  const auto* name = member(*value, "name");
  const auto* last_seen = member(*value, "last_seen");
  if (!name || !last_seen || !name->is_string() || !last_seen->is_string()) return std::nullopt;
  return DeviceInfo{name->get<std::string>(), last_seen->get<std::string>()};
}

std::optional<std::string> read_file_limited(const fs::path& path, std::uint64_t limit) {
  std::string bytes;
  if (read_limited(path, limit, bytes) != LimitedRead::Read) return std::nullopt;
  return bytes;
}

std::expected<FolderBundle, std::string> parse_folder_bundle(std::string_view plaintext) {
  auto value = parse_json_marking_duplicates(plaintext);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json* v = nullptr;
  const nlohmann::json* items = nullptr;
  if (value->is_object()) {
    v = member(*value, "v");
    items = member(*value, "items");
    if (!v) return std::unexpected(std::string("missing field `v`"));
    if (!items) return std::unexpected(std::string("missing field `items`"));
  } else if (value->is_array() && value->size() == 2) {
    v = &(*value)[0];
    items = &(*value)[1];
  } else {
    return std::unexpected(std::string("invalid type, expected struct Bundle"));
  }
  if (!v->is_number_unsigned() || v->get<std::uint64_t>() != 1)
    return std::unexpected(std::string("the bundle is not of version 1"));
  if (!items->is_array()) return std::unexpected(std::string("invalid type, expected a sequence of items"));
  FolderBundle bundle;
  bundle.items.reserve(items->size());
  for (const nlohmann::json& item : *items) {
    const nlohmann::json* ver = nullptr;
    const nlohmann::json* payload = nullptr;
    if (item.is_object()) {
      ver = member(item, "ver");
      payload = member(item, "p");
    } else if (item.is_array() && item.size() == 2) {
      ver = &item[0];
      payload = &item[1];
    }
    if (!ver || !payload) return std::unexpected(std::string("an item lacks `ver` or `p`"));
    if (!ver->is_string()) return std::unexpected(std::string("invalid type, expected the string `ver`"));
    auto row = decode_sync_value(*payload);
    if (!row) return std::unexpected(row.error());
    bundle.items.push_back(IncomingRow{ver->get<std::string>(), std::move(*row)});
  }
  return bundle;
}

std::expected<FolderBundle, FolderFileFault> read_folder_bundle(const fs::path& dir, std::string_view device_id,
                                                                const SecretBytes& key, FolderFileKind kind,
                                                                std::uint64_t number) {
  std::string sealed;
  switch (read_limited(folder_file_path(dir, device_id, kind, number), kMaxBundleFileBytes, sealed)) {
    case LimitedRead::Missing: return std::unexpected(FolderFileFault::NotReadable);
    case LimitedRead::TooLarge: return std::unexpected(FolderFileFault::Refused);
    case LimitedRead::Read: break;
  }
  auto plain = open_box(key, sealed, folder_file_associated_data(device_id, kind, number));
  if (!plain) return std::unexpected(FolderFileFault::Refused);
  auto bundle = parse_folder_bundle(plain->view());
  if (!bundle) return std::unexpected(FolderFileFault::Refused);
  return std::move(*bundle);
}

void write_notice_file(const fs::path& dir) {
  // Like every file of the tree, through a temporary name; nothing reads it, so a failure changes nothing.
  (void)write_layout_file(dir / path_of_text(kNoticeFileName), kNoticeText);
}

}  // namespace quibra
