/*
 * Keeps two in-memory tables, one of allowed paths and one of argument texts per target, and
 * answers lookups in them. Entries and queries both go through `normalize_allowed_path`, so
 * different spellings of a path meet under one key. Changing that function changes what matches in
 * both tables.
 */
#include "allow.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "text/unicode_text.h"

namespace quibra {

namespace {

// The allow-list: path keys. Invariant: every element is a `normalize_allowed_path` output and not empty.
struct AllowList {
  std::mutex mutex;
  std::set<std::string, std::less<>> keys;  // guarded by mutex
};

// Target path key -> the argument text its shortcut carried.
struct TargetArgs {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> args;  // guarded by mutex
};

AllowList& allow_list() {
  // Built on the first call; the language guarantees that concurrent first calls construct it
  // once.
  static AllowList list;
  return list;
}

TargetArgs& target_args() {
  static TargetArgs map;
  return map;
}

}  // namespace

std::string normalize_allowed_path(std::string_view path) {
  std::string_view trimmed = trim_unicode_space(path);
  if (trimmed.empty()) return {};
  // "/home/u/./docs/../pics//" becomes "/home/u/pics/", and the loop below takes off the last
  // slash. Its size test keeps "/" itself.
  std::string key = std::filesystem::path(trimmed).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

void allow_path(std::string_view path) {
  if (trim_unicode_space(path).empty()) return;
  std::string key = normalize_allowed_path(path);
  AllowList& list = allow_list();
  std::lock_guard lock(list.mutex);
  list.keys.insert(std::move(key));
}

bool is_path_allowed(std::string_view path) {
  // A blank path gives the empty key, which `allow_path` never stores, so the answer is false.
  std::string key = normalize_allowed_path(path);
  AllowList& list = allow_list();
  std::lock_guard lock(list.mutex);
  return list.keys.contains(key);
}

void allow_target_args(std::string_view target, std::string_view args) {
  std::string key = normalize_allowed_path(target);
  TargetArgs& map = target_args();
  std::lock_guard lock(map.mutex);
  map.args.insert_or_assign(std::move(key), std::string(args));
}

bool target_args_allowed(std::string_view path, std::string_view args) {
  if (trim_unicode_space(args).empty()) return true;
  std::string key = normalize_allowed_path(path);
  TargetArgs& map = target_args();
  std::lock_guard lock(map.mutex);
  auto it = map.args.find(key);
  // Trimming serves just the blank test above; here "-a" and "-a " differ.
  return it != map.args.end() && it->second == args;
}

}  // namespace quibra
