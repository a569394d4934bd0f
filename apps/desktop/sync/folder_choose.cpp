/*
 * Answers what a sync folder holds and writes the answers as JSON text for the folder commands.
 * The candidate search puts each existing cloud-drive folder through the same probe as a folder
 * picked by hand, so both report the same states and sentences. The probe works out the sync
 * subfolder and leaves the judgement to the inspection, which weighs the device folders against
 * "space.json". Listing the devices is a separate path that needs the data key to open each
 * computer's information.
 */
#include "sync/folder_choose.h"

#include <algorithm>
#include <cstdlib>

#include "sync/folder_tree.h"
#include "text/json_text.h"
#include "text/unicode_lower.h"
#include "text/unicode_text.h"

namespace quibra {

namespace fs = std::filesystem;

namespace {

// The error_code overload keeps a missing or unreadable path from throwing; it simply counts as no
// folder.
bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && !ec;
}

// A value that is not UTF-8 counts as unset, since these texts end up in JSON strings.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

void append_optional(const std::optional<std::string>& text, std::string& out) {
  if (text) append_json_string(*text, out);
  else out += "null";
}

}  // namespace

FolderInspection inspect_sync_subfolder(const fs::path& dir, CloudAttrs& cloud) {
  // Counted before "space.json" is looked at: with two device folders and no space file the space
  // is still arriving, and without the count it would pass for an empty folder.
  const std::uint64_t devices = list_device_folders(dir).size();
  pin_cloud_file(cloud, dir);
  const fs::path space = dir / std::string(kSpaceFileName);
  const auto attributes = cloud.attributes(space);
  if (!attributes) {
    if (devices > 0) return {FolderInspection::Kind::Refused, 0, std::string(kSpaceNotCompleteText)};
    return {FolderInspection::Kind::NoSpace, 0, {}};
  }
  // Only the attributes are asked, so a placeholder is recognised without opening it.
  if (is_placeholder(*attributes)) {
    pin_cloud_file(cloud, space);
    return {FolderInspection::Kind::Refused, 0, std::string(kSpaceFilePlaceholderText)};
  }
  // The content of "space.json" is not read here, so this kind says only that the file is present
  // and not a placeholder.
  return {FolderInspection::Kind::Space, devices, {}};
}

FolderProbe probe_sync_folder(std::string_view path, CloudAttrs& cloud) {
  const std::string_view trimmed = trim_unicode_space(path);
  const fs::path dir = resolve_sync_subfolder(trimmed);
  // The state starts as "bad", so the failing paths below only have to fill in the error.
  FolderProbe probe{dir.string(), "bad", 0, std::nullopt};
  // The parent is tested rather than the sync folder itself, which may not exist yet in a freshly
  // picked folder.
  if (trimmed.empty() || !dir.has_parent_path() || !is_folder(dir.parent_path())) {
    probe.error = "找不到这个文件夹";
    return probe;
  }
  const FolderInspection found = inspect_sync_subfolder(dir, cloud);
  switch (found.kind) {
    case FolderInspection::Kind::Refused: probe.error = found.refusal; break;
    case FolderInspection::Kind::Space:
      probe.state = "space";
      probe.devices = found.devices;
      break;
    case FolderInspection::Kind::NoSpace: probe.state = "empty"; break;
  }
  return probe;
}

std::string serialize_folder_probe(const FolderProbe& probe) {
  std::string out = R"({"dir":)";
  append_json_string(probe.dir, out);
  out += R"(,"state":)";
  append_json_string(probe.state, out);
  out += R"(,"devices":)" + std::to_string(probe.devices) + R"(,"error":)";
  append_optional(probe.error, out);
  return out + "}";
}

CandidatePlaces candidate_places_from_environment() {
  CandidatePlaces places{env_text("OneDrive"), env_text("OneDriveConsumer"), env_text("OneDriveCommercial"), {}};
  places.home = env_text("USERPROFILE").value_or(env_text("HOME").value_or(""));
  return places;
}

std::vector<FolderCandidate> gather_folder_candidates(const CandidatePlaces& places, CloudAttrs& cloud) {
  std::vector<std::pair<std::string, fs::path>> rows;
  if (places.one_drive) rows.emplace_back("OneDrive", *places.one_drive);
  if (places.one_drive_consumer) rows.emplace_back("OneDrive", *places.one_drive_consumer);
  if (places.one_drive_commercial) rows.emplace_back("OneDrive（工作或学校）", *places.one_drive_commercial);
  const fs::path home = places.home;
  const fs::path nutstore = home / "Nutstore";
  rows.emplace_back("坚果云", nutstore / "我的坚果云");
  std::error_code ec;
  // A missing Nutstore folder sets ec and the loop runs zero times; an error while stepping ends
  // it and keeps the rows found so far.
  for (fs::directory_iterator it(nutstore, ec), end; !ec && it != end; it.increment(ec))
    rows.emplace_back("坚果云", it->path() / "我的坚果云");
  rows.emplace_back("百度网盘同步空间", home / "BaiduSyncdisk");
  rows.emplace_back("Dropbox", home / "Dropbox");
  rows.emplace_back("iCloud 云盘", home / "iCloudDrive");

  std::vector<FolderCandidate> out;
  std::vector<std::string> seen;
  for (const auto& [label, folder] : rows) {
    if (!is_folder(folder)) continue;
    const std::string path = folder.string();
    // The lower-cased key serves only the comparison, and the answer keeps the path as spelled.
    // Two variables naming one folder in different case give one row, and the folder is probed
    // once.
    std::string key = lower_unicode(lossy_utf8(path));
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    out.push_back(FolderCandidate{label, path, probe_sync_folder(path, cloud)});
  }
  return out;
}

std::string serialize_folder_candidates(const std::vector<FolderCandidate>& candidates) {
  std::string out = "[";
  for (const FolderCandidate& candidate : candidates) {
    // A size above 1 means an element already follows the bracket, so a comma is due.
    if (out.size() > 1) out += ',';
    out += R"({"label":)";
    append_json_string(candidate.label, out);
    out += R"(,"path":)";
    append_json_string(candidate.path, out);
    out += R"(,"probe":)" + serialize_folder_probe(candidate.probe) + "}";
  }
  return out + "]";
}

std::vector<FolderDevice> list_folder_devices(const fs::path& dir, std::string_view my_id, const SecretBytes& key) {
  std::vector<FolderDevice> devices;
  for (const std::string& id : list_device_folders(dir)) {
    // These defaults stand when the information cannot be read, so such a computer is still
    // listed.
    FolderDevice device{id, "另一台电脑", std::nullopt, id == my_id};
    if (auto info = read_device_info(dir, id, key)) {
      device.name = std::move(info->name);
      device.last_seen = std::move(info->last_seen);
    }
    devices.push_back(std::move(device));
  }
  // With this computer lacking a time and others at "b", "a" and none, the order is this computer,
  // "b", "a", none.
  std::stable_sort(devices.begin(), devices.end(), [](const FolderDevice& a, const FolderDevice& b) {
    if (a.me != b.me) return a.me;
    if (a.last_seen.has_value() != b.last_seen.has_value()) return a.last_seen.has_value();
    // Both times are set or both are empty here, so testing one covers both; two empty ones
    // compare equal and the stable sort keeps their order.
    return a.last_seen && *a.last_seen > *b.last_seen;
  });
  return devices;
}

std::string serialize_folder_devices(const std::vector<FolderDevice>& devices) {
  std::string out = "[";
  for (const FolderDevice& device : devices) {
    if (out.size() > 1) out += ',';
    out += R"({"id":)";
    append_json_string(device.id, out);
    out += R"(,"name":)";
    append_json_string(device.name, out);
    out += R"(,"last_seen":)";
    append_optional(device.last_seen, out);
    out += device.me ? R"(,"me":true})" : R"(,"me":false})";
  }
  return out + "]";
}

}  // namespace quibra
