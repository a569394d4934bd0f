#include "core/prepared_answer.h"

#include <utility>

namespace quibra {

bool PreparedAnswer::begin() {
  std::lock_guard lock(mutex_);
  if (stage_ != Stage::Unclaimed) return false;
  stage_ = Stage::Making;
  return true;
}

void PreparedAnswer::finish(std::optional<ChangeMark> mark, std::optional<std::string> answer) {
  {
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::Making) return;
    if (mark && answer) {
      stage_ = Stage::Made;
      mark_ = *mark;
      answer_ = std::move(*answer);
    } else {
      stage_ = Stage::Spent;
    }
  }
  made_.notify_all();
}

std::optional<std::string> PreparedAnswer::take(const std::function<bool(const ChangeMark&)>& still_current,
                                                std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (stage_ == Stage::Spent) return std::nullopt;
  if (stage_ == Stage::Making) made_.wait_for(lock, wait, [this] { return stage_ != Stage::Making; });
  const bool made = stage_ == Stage::Made;
  stage_ = Stage::Spent;
  if (!made) return std::nullopt;
  std::optional<ChangeMark> mark = std::exchange(mark_, std::nullopt);
  std::string answer = std::exchange(answer_, std::string());
  lock.unlock();
  // Checked outside this lock: the check takes the database lock.
  if (!still_current(*mark)) return std::nullopt;
  return answer;
}

void PreparedAnswer::drop() {
  std::lock_guard lock(mutex_);
  stage_ = Stage::Spent;
  mark_.reset();
  answer_ = std::string();
}

}  // namespace quibra
