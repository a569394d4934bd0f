/*
 * Writes the process id, port, control value and window addresses as one JSON object, through an
 * atomic write with mode 0600.
 */
#include "runtime_file.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace quibra {

std::string runtime_json(const RuntimeInfo& info) {
  nlohmann::ordered_json j;
  j["pid"] = info.pid;
  j["port"] = info.port;
  j["control"] = info.control;
  // Set first, so that with no windows the key still holds {}.
  j["windows"] = nlohmann::ordered_json::object();
  for (const auto& [label, url] : info.windows) j["windows"][label] = url;
  return j.dump();
}

std::expected<void, std::string> write_runtime_file(const std::filesystem::path& path, const RuntimeInfo& info) {
  std::error_code ec;
  auto folder = path.parent_path();
  if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    // Only a folder created here is narrowed to its owner; an existing one keeps its permissions.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  }
  return write_file_atomic(path, runtime_json(info), 0600);
}

}  // namespace quibra
