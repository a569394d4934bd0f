#include "windows/launch_table.h"

namespace quibra {

void LaunchTable::add(std::string name, std::string url, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Entries nobody asked for go once they are too old, so that the table never grows with them.
  std::erase_if(entries_, [&](const auto& entry) { return now - entry.second.added > kLaunchLife; });
  entries_.insert_or_assign(std::move(name), Entry{std::move(url), now});
}

std::optional<std::string> LaunchTable::take(std::string_view name, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(name);
  if (it == entries_.end()) return std::nullopt;
  Entry entry = std::move(it->second);
  entries_.erase(it);
  if (now - entry.added > kLaunchLife) return std::nullopt;
  return std::move(entry.url);
}

void LaunchTable::forget(std::string_view prefix) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

}  // namespace quibra
