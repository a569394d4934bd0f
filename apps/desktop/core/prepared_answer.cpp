/*
 * Passes one answer from a maker to a single taker, with each stage change made under one mutex. A
 * maker that wins begin must call finish even when its read failed, since finish is what wakes a
 * waiting taker.
 */
#include "core/prepared_answer.h"

#include <utility>

namespace quibra {

bool PreparedAnswer::begin() {
  std::lock_guard lock(mutex_);
  if (stage_ != Stage::Unclaimed) return false;
  stage_ = Stage::Making;
  return true;
}

void PreparedAnswer::finish(std::optional<ReaderPool::Lease> reader, std::optional<ChangeMark> mark,
                            std::optional<std::string> answer) {
  {
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::Making) return;  // the connection goes back as `reader` ends
    if (reader && mark && answer) {
      stage_ = Stage::Made;
      reader_.emplace(std::move(*reader));
      mark_ = *mark;
      answer_ = std::move(*answer);
    } else {
      stage_ = Stage::Spent;
    }
  }
  made_.notify_all();
}

std::optional<std::string> PreparedAnswer::take(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (stage_ == Stage::Spent) return std::nullopt;
  if (stage_ == Stage::Making) made_.wait_for(lock, wait, [this] { return stage_ != Stage::Making; });
  const bool made = stage_ == Stage::Made;
  // Spent also after a timeout, so a finish that comes later finds the stage no longer Making and
  // keeps nothing.
  stage_ = Stage::Spent;
  if (!made) return std::nullopt;
  std::optional<ReaderPool::Lease> reader = std::exchange(reader_, std::nullopt);
  std::optional<ChangeMark> mark = std::exchange(mark_, std::nullopt);
  std::string answer = std::exchange(answer_, std::string());
  lock.unlock();
  // Asked outside this lock: the connection is this caller's alone now.
  auto now = reader->db().change_mark();
  // A mark that cannot be read counts as changed.
  if (!now || *now != *mark) return std::nullopt;
  return answer;
}

void PreparedAnswer::drop() {
  // Declared before the lock because locals are destroyed in reverse order: the mutex is released
  // first, then the connection.
  std::optional<ReaderPool::Lease> reader;
  std::lock_guard lock(mutex_);
  stage_ = Stage::Spent;
  // Handed back to its pool after this lock ends.
  if (reader_) reader.emplace(std::move(*reader_));
  reader_.reset();
  mark_.reset();
  answer_ = std::string();
}

}  // namespace quibra
