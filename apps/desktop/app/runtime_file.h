// The runtime file: how a person, a test or a second start finds the running program.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>

namespace quibra {

struct RuntimeInfo {
  long pid = 0;
  std::uint16_t port = 0;
  std::string control;                        // the control token
  std::map<std::string, std::string> windows;  // label → URL (with the window's token)
};

// The JSON text {"pid":…, "port":…, "control":"…", "windows":{"<label>":"<url>", …}}.
std::string runtime_json(const RuntimeInfo& info);

// Writes the file atomically with mode 0600 (it holds tokens), creating its folder (0700) when missing.
std::expected<void, std::string> write_runtime_file(const std::filesystem::path& path, const RuntimeInfo& info);

}  // namespace quibra
