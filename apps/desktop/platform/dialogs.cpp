/*
 * Plays the user's part in the dialogs: answers are queued beforehand by the push calls, and each
 * dialog call records itself through `show`, waits there while a hold is on, then takes the front
 * answer of its own queue. The queues, the record and the hold state share one mutex. Because the
 * queue is looked at only after the wait, an answer pushed while a dialog is held still reaches
 * it.
 */
#include "dialogs.h"

namespace quibra {

// An empty optional is a queued answer too: it cancels one picker and uses up its turn.
void ScriptedDialogs::push_folder(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  folders_.push_back(std::move(answer));
}

void ScriptedDialogs::push_file(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(answer));
}

void ScriptedDialogs::push_save(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  saves_.push_back(std::move(answer));
}

void ScriptedDialogs::push_button(DialogButton answer) {
  std::lock_guard lock(mutex_);
  buttons_.push_back(answer);
}

std::vector<ScriptedDialogs::Shown> ScriptedDialogs::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void ScriptedDialogs::hold(bool on) {
  {
    std::lock_guard lock(mutex_);
    holding_ = on;
  }
  released_.notify_all();
}

int ScriptedDialogs::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void ScriptedDialogs::show(std::unique_lock<std::mutex>& lock, Shown shown) {
  shown_.push_back(std::move(shown));
  if (!holding_) return;
  ++held_;
  // The wait gives up the mutex, so pushes, `held` and `hold` can run meanwhile, and has it again
  // on return, which the callers need to touch their queues. After kLongestHold the dialog goes on
  // even if still held.
  released_.wait_for(lock, kLongestHold, [&] { return !holding_; });
  --held_;
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_folder(std::string_view title) {
  std::unique_lock lock(mutex_);
  show(lock, {std::string(title), {}});
  if (folders_.empty()) return std::nullopt;
  auto answer = std::move(folders_.front());
  folders_.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_file(
    std::string_view title, std::string_view filter_name, const std::vector<std::string>& extensions,
    const std::optional<std::filesystem::path>& start_folder) {
  std::unique_lock lock(mutex_);
  show(lock, {std::string(title), std::string(filter_name), extensions, start_folder.value_or("").string()});
  if (files_.empty()) return std::nullopt;
  auto answer = std::move(files_.front());
  files_.pop_front();
  return answer;
}

std::optional<std::filesystem::path> ScriptedDialogs::pick_save_path(const SaveRequest& request) {
  std::unique_lock lock(mutex_);
  // With start folder "/home/u" and name "a.png" this records "/home/u/a.png"; without a folder
  // just "a.png".
  show(lock, {request.title, (request.start_folder.value_or("") / request.suggested_name).string(),
              request.extensions});
  if (saves_.empty()) return std::nullopt;
  auto answer = std::move(saves_.front());
  saves_.pop_front();
  return answer;
}

DialogButton ScriptedDialogs::message_box(std::string_view caption, std::string_view text, DialogButtons) {
  std::unique_lock lock(mutex_);
  show(lock, {std::string(caption), std::string(text)});
  if (buttons_.empty()) return DialogButton::Cancel;
  DialogButton answer = buttons_.front();
  buttons_.pop_front();
  return answer;
}

}  // namespace quibra
