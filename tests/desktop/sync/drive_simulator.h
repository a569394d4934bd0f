// A cloud drive between two computers' copies of one sync folder, for the folder-sync tests: each step it looks at
// both sides, queues every file that is new, changed or gone on one side for the other, and delivers what is due
// in a shuffled order (so later files may arrive first), each change after a random delay of 0 to 3 steps. A file
// arrives as a temporary ".<name>.drive" of half its bytes that stays visible for one step before the whole file is
// renamed into place, as drive clients do. With `space_file_last`, "space.json" arrives only once nothing else is
// waiting, after the device folders. The writers' own temporary names (starting with ".") are never carried.
//
// Deterministic for a seed; not thread-safe (the test steps it between the computers' passes).
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quibra::testing {

class DriveSimulator {
 public:
  DriveSimulator(std::filesystem::path a, std::filesystem::path b, unsigned seed) : a_(std::move(a)), b_(std::move(b)), rng_(seed) {}

  bool space_file_last = false;

  // One step: finish the deliveries begun in the last step, look at both sides, deliver what is due.
  void step() {
    finish_partials();
    scan(a_, b_);
    scan(b_, a_);
    std::shuffle(queue_.begin(), queue_.end(), rng_);
    std::vector<Change> later;
    bool others_waiting = false;
    for (const Change& change : queue_)
      if (change.rel.filename() != "space.json") others_waiting = true;
    for (Change& change : queue_) {
      const bool held = space_file_last && change.rel.filename() == "space.json" && others_waiting;
      if (change.delay > 0 || held) {
        if (change.delay > 0) --change.delay;
        later.push_back(change);
        continue;
      }
      deliver(change);
    }
    queue_ = std::move(later);
  }

  // Steps until nothing is waiting or on its way and both sides agree (bounded).
  void settle() {
    for (int i = 0; i < 200; ++i) {
      step();
      if (queue_.empty() && partials_.empty() && !differs()) return;
    }
  }

  // The carried files of a tree (not the writers' or the drive's temporary names) with their contents.
  static std::map<std::filesystem::path, std::string> files_in(const std::filesystem::path& root) { return files_of(root); }

  // Changes waiting (for tests that look in between).
  std::size_t waiting() const { return queue_.size() + partials_.size(); }

 private:
  struct Change {
    std::filesystem::path to_root;
    std::filesystem::path rel;
    std::optional<std::string> content;  // none: deleted
    int delay = 0;
  };
  struct Partial {
    std::filesystem::path temporary, target, rel;
    std::string content;
  };

  static bool carried(const std::filesystem::path& rel) {
    for (const auto& part : rel)
      if (part.string().starts_with(".")) return false;
    return true;
  }

  static std::map<std::filesystem::path, std::string> files_of(const std::filesystem::path& root) {
    std::map<std::filesystem::path, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      const auto rel = std::filesystem::relative(it->path(), root, ec);
      if (carried(rel)) files[rel] = read_text(it->path());
    }
    return files;
  }

  bool queued(const std::filesystem::path& to, const std::filesystem::path& rel) const {
    for (const Change& c : queue_)
      if (c.to_root == to && c.rel == rel) return true;
    for (const Partial& p : partials_)
      if (p.rel == rel) return true;
    return false;
  }

  // Queues what changed on `from` since the two sides last agreed.
  void scan(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto files = files_of(from);
    std::uniform_int_distribution<int> delay(0, 3);
    for (const auto& [rel, content] : files) {
      auto agreed = agreed_.find(rel);
      if (agreed != agreed_.end() && agreed->second == content) continue;
      if (queued(to, rel) || queued(from, rel)) continue;
      queue_.push_back(Change{to, rel, content, delay(rng_)});
    }
    for (const auto& [rel, content] : agreed_) {
      if (files.contains(rel) || queued(to, rel) || queued(from, rel)) continue;
      if (std::filesystem::exists(to / rel)) queue_.push_back(Change{to, rel, std::nullopt, delay(rng_)});
    }
  }

  void deliver(const Change& change) {
    const auto target = change.to_root / change.rel;
    std::error_code ec;
    if (!change.content) {
      std::filesystem::remove(target, ec);
      agreed_.erase(change.rel);
      return;
    }
    const auto temporary = target.parent_path() / ("." + target.filename().string() + ".drive");
    write_text(temporary, change.content->substr(0, change.content->size() / 2));
    partials_.push_back(Partial{temporary, target, change.rel, *change.content});
  }

  void finish_partials() {
    for (const Partial& p : partials_) {
      write_text(p.temporary, p.content);
      std::filesystem::rename(p.temporary, p.target);
      agreed_[p.rel] = p.content;
    }
    partials_.clear();
  }

  bool differs() const {
    return files_of(a_) != files_of(b_);
  }

  std::filesystem::path a_, b_;
  std::mt19937 rng_;
  std::vector<Change> queue_;
  std::vector<Partial> partials_;
  std::map<std::filesystem::path, std::string> agreed_;  // relative path → the content both sides had last
};

}  // namespace quibra::testing
