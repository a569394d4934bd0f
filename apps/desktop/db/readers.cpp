#include "db/readers.h"

namespace quibra {

ReaderPool::Lease::~Lease() {
  if (pool_ != nullptr) pool_->give_back(generation_, std::move(db_));
}

void ReaderPool::open(std::filesystem::path file) {
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
  idle_.clear();
  open_ = 0;
  ++generation_;
  returned_.notify_all();
}

void ReaderPool::close() {
  std::lock_guard lock(mutex_);
  file_.reset();
  idle_.clear();
  open_ = 0;
  ++generation_;
  returned_.notify_all();
}

std::optional<ReaderPool::Lease> ReaderPool::acquire() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!file_) return std::nullopt;
    if (!idle_.empty()) {
      Database db = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, generation_, std::move(db));
    }
    if (open_ < kMaxReaders) break;
    returned_.wait(lock);
  }
  ++open_;
  const std::filesystem::path file = *file_;
  const std::size_t generation = generation_;
  lock.unlock();
  // Opened outside the lock: other reads go on meanwhile.
  auto db = Database::open_existing(file);
  if (db && !db->exec("PRAGMA query_only=1")) db = std::unexpected(std::string("query_only"));
  lock.lock();
  if (!db) {
    if (generation == generation_) --open_;
    returned_.notify_one();
    return std::nullopt;
  }
  if (generation != generation_) return std::nullopt;  // the pool was opened anew or closed meanwhile
  return Lease(this, generation, std::move(*db));
}

void ReaderPool::give_back(std::size_t generation, Database db) {
  std::lock_guard lock(mutex_);
  // A connection of an earlier opening (before open() or close() was called again) is simply closed.
  if (generation != generation_) return;
  idle_.push_back(std::move(db));
  returned_.notify_one();
}

}  // namespace quibra
