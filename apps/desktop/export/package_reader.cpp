/*
 * Checks an export package before anything is restored from it, and writes its manifest out as
 * JSON. Control narrows step by step: the file must open as a zip, the manifest must be small,
 * valid and complete, the format must be readable, and then the entry directory is examined. The
 * steps judge the directory's names and sizes, so no entry but the manifest is read. The
 * allow-list check stands apart: neither opening function repeats it, so a caller taking a path
 * from outside has to run it first.
 */
#include "export/package_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "allow/allow.h"
#include "system_text/system_text.h"
#include "text/json_text.h"
#include "text/strict_json.h"
#include "text/unicode_text.h"

namespace quibra {
namespace {

constexpr std::size_t kMaxManifestBytes = 1'048'576;
constexpr std::uint64_t kRatioFloor = 1'048'576;  // entries up to 1 MiB are never refused for their ratio

std::unexpected<std::string> not_a_package() { return std::unexpected(std::string(kNotAPackage)); }

// Takes non-negative whole numbers that fit T: -1, 1.0 and "1" fail on their JSON type, and a
// value above T's maximum fails instead of wrapping. `out` is left alone on failure.
template <typename T>
bool read_unsigned(const nlohmann::json& value, T& out) {
  if (!value.is_number_unsigned()) return false;
  auto n = value.get<std::uint64_t>();
  if (n > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(n);
  return true;
}

bool read_text(const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

std::optional<Manifest> parse_manifest(std::string_view text) {
  auto parsed = parse_json_marking_duplicates(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = *parsed;
  Manifest m;
  // A missing key and a key given twice both come back as null, so a manifest with two "format"
  // members is refused instead of one of them winning. The pointers lead into `parsed` and last as
  // long as it does.
  auto member = [&](const char* key) -> const nlohmann::json* {
    auto it = object.find(key);
    if (it == object.end() || is_duplicate_marker(*it)) return nullptr;
    return &*it;
  };
  const nlohmann::json *app = member("app"), *format = member("format"), *version = member("version"),
                       *exported = member("exported_at"), *reminders = member("reminders"),
                       *notes = member("notes"), *attachments = member("attachments");
  if (!app || !format || !version || !exported || !reminders || !notes || !attachments) return std::nullopt;
  if (!read_text(*app, m.app) || !read_unsigned(*format, m.format) || !read_text(*version, m.version) ||
      !read_text(*exported, m.exported_at) || !read_unsigned(*reminders, m.reminders) ||
      !read_unsigned(*notes, m.notes) || !read_unsigned(*attachments, m.attachments))
    return std::nullopt;
  return m;
}

// No entry may escape, be a link, or unpack far beyond its packed size.
bool entries_are_safe(const ZipReader& zip) {
  for (std::uint64_t i = 0; i < zip.entry_count(); ++i) {
    auto entry = zip.entry(i);
    if (!entry || !entry->name_ok || entry->symlink || is_escaping_entry_name(entry->name)) return false;
    // Dividing the size avoids the overflow that multiplying the packed size could cause, and a
    // packed size of 0 needs no special case. An entry of 2,000,000 bytes gives 10,000: packed
    // into 10,000 bytes it passes, into 9,999 it is refused.
    if (entry->size > kRatioFloor && entry->size / kMaxUnpackRatio > entry->compressed_size) return false;
  }
  return true;
}

}  // namespace

std::expected<std::string, std::string> require_package_path(std::string_view path) {
  if (!is_path_allowed(path)) return std::unexpected(std::string("请先选一个导出包"));
  return std::string(path);
}

std::expected<ZipReader, std::string> open_export_zip(std::string_view path) {
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("打不开 {}：{}", path, system_error_text(errno)));
  // The descriptor goes to the reader here; this function does not close it on either outcome.
  auto zip = ZipReader::open(fd);
  if (!zip) return not_a_package();
  return zip;
}

bool is_escaping_entry_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return true;
  if (name.starts_with('/') || name.starts_with('\\')) return true;
  // Any character before the colon counts as a drive letter, so "a:b" is refused too.
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    // Whole segments are compared: "a/../b" and "a\.." are caught, while "..a" and "a..b" pass.
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::expected<Manifest, std::string> read_export_manifest(std::string_view path) {
  auto zip = open_export_zip(path);
  if (!zip) return std::unexpected(zip.error());
  auto index = zip->find(kManifestEntry);
  if (!index) return not_a_package();
  // The cap is one byte over the limit, so an oversized manifest shows up as too long instead of
  // being taken for one cut at exactly 1 MiB.
  auto bytes = zip->read(*index, kMaxManifestBytes + 1);
  if (!bytes || bytes->size() > kMaxManifestBytes || !is_valid_utf8(*bytes)) return not_a_package();
  auto manifest = parse_manifest(*bytes);
  if (!manifest || manifest->app != "quibra") return not_a_package();
  // Tested before the database entry and the other names, so a newer package that is laid out
  // differently still gets the advice to update.
  if (manifest->format >= 2) return std::unexpected(std::string(kNewerPackage));
  if (!zip->find(kDatabaseEntry)) return not_a_package();
  if (!entries_are_safe(*zip)) return not_a_package();
  return *manifest;
}

std::string package_peek_json(const Manifest& m, bool sync_on) {
  std::string out = "{\"app\":";
  append_json_string(m.app, out);
  out += fmt::format(",\"format\":{},\"version\":", m.format);
  append_json_string(m.version, out);
  out += ",\"exported_at\":";
  append_json_string(m.exported_at, out);
  out += fmt::format(",\"reminders\":{},\"notes\":{},\"attachments\":{},\"sync_on\":{}}}", m.reminders, m.notes,
                     m.attachments, sync_on ? "true" : "false");
  return out;
}

}  // namespace quibra
