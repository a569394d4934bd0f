/*
 * Serialises a RuntimeInfo to compact JSON and saves it, passing any folder or write error back to
 * the caller.
 */
#include "app/runtime_file.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/private_files.h"

namespace quibra {

std::string runtime_json(const RuntimeInfo& info) {
  nlohmann::ordered_json j;
  j["pid"] = info.pid;
  j["port"] = info.port;
  j["control"] = info.control;
  // Set before the loop so that an empty map still gives "windows":{} instead of no key.
  j["windows"] = nlohmann::ordered_json::object();
  for (const auto& [label, url] : info.windows) j["windows"][label] = url;
  return j.dump();
}

std::expected<void, std::string> write_runtime_file(const std::filesystem::path& path, const RuntimeInfo& info) {
  auto folder = path.parent_path();
  // A bare file name such as "run.json" has an empty parent, so there is no folder to create.
  if (!folder.empty())
    if (auto made = create_private_folder(folder); !made) return std::unexpected(made.error());
  return write_file_atomic(path, runtime_json(info), kPrivateFileMode);
}

}  // namespace quibra
