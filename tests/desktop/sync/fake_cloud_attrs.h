// The tests' cloud drive: files marked as placeholders report the placeholder bits until the test brings them
// down; every attribute change (a pin) is recorded. Unmarked files that exist report 0, missing ones nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "sync/cloud_attrs.h"

namespace quibra::testing {

class FakeCloudAttrs final : public CloudAttrs {
 public:
  std::optional<std::uint32_t> attributes(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (auto it = marked_.find(path); it != marked_.end()) return it->second;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    return 0;
  }
  void set_attributes(const std::filesystem::path& path, std::uint32_t attributes) override {
    std::lock_guard lock(mutex_);
    pins_.emplace_back(path, attributes);
    marked_[path] = attributes;
  }
  // The file reports `attributes` (kPlaceholderBits among them for a placeholder) until `bring_down`.
  void mark(const std::filesystem::path& path, std::uint32_t attributes) {
    std::lock_guard lock(mutex_);
    marked_[path] = attributes;
  }
  void bring_down(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    marked_.erase(path);
  }
  std::vector<std::pair<std::filesystem::path, std::uint32_t>> pins() {
    std::lock_guard lock(mutex_);
    return pins_;
  }

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::uint32_t> marked_;                  // guarded by mutex_
  std::vector<std::pair<std::filesystem::path, std::uint32_t>> pins_;      // guarded by mutex_
};

}  // namespace quibra::testing
