// The system's own dialogs: the folder and file pickers and the message box that asks how to go on.
//
// Thread-safety: implementations may be called from any thread; each call blocks its thread until the user
// answers, so commands call them from their own task, never from the host's I/O thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

// The buttons a message box offers.
enum class DialogButtons {
  CancelTryContinue,  // 取消 / 重试 / 继续
};

// What a save dialog shows: the title, one filter (none when `extensions` is empty), the suggested file name and
// the folder it starts in (none: the dialog's own choice).
struct SaveRequest {
  std::string title;
  std::string filter_name;
  std::vector<std::string> extensions;  // without dots, e.g. "png"
  std::string suggested_name;
  std::optional<std::filesystem::path> start_folder;
};

// The button that closed a message box. A box that was closed otherwise, or could not be shown, answers Cancel.
enum class DialogButton { Cancel, TryAgain, Continue };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Lets the user choose one folder. Nothing when the user cancels or the picker cannot be shown.
  virtual std::optional<std::filesystem::path> pick_folder(std::string_view title) = 0;
  // Lets the user choose one existing file. `extensions` (without dots, e.g. "mp3") narrow the choice to files
  // of those kinds under the filter's name `filter_name`; empty `extensions`: no filter, every file can be chosen.
  // The picker opens in `start_folder` when given (none: the picker's own choice). Nothing when the user cancels
  // or the picker cannot be shown.
  virtual std::optional<std::filesystem::path> pick_file(std::string_view title, std::string_view filter_name,
                                                         const std::vector<std::string>& extensions,
                                                         const std::optional<std::filesystem::path>& start_folder) = 0;
  // Lets the user choose where to save a file (a file that exists there is replaced by the caller). Nothing when
  // the user cancels or the dialog cannot be shown.
  virtual std::optional<std::filesystem::path> pick_save_path(const SaveRequest& request) = 0;
  // Shows a warning box with no owner window and waits for the answer.
  virtual DialogButton message_box(std::string_view caption, std::string_view text, DialogButtons buttons) = 0;
};

// Answers from a script instead of the user: the test double, and what the `pick` test hook feeds. Each kind of
// dialog (folder picker, file picker, save dialog, message box) takes its own answers in order; with none left, a picker is
// cancelled and the message box answers Cancel. Every call is
// recorded. While held, every dialog stays open (as one the user has not answered yet) until released, and at
// most kLongestHold. Thread-safe.
class ScriptedDialogs final : public Dialogs {
 public:
  struct Shown {
    std::string caption;  // the picker's title, or the message box's caption
    std::string text;     // the message box's text; the file picker's filter name; the save dialog's starting
                          // folder joined with its suggested name; empty for the folder picker
    std::vector<std::string> extensions;  // the file picker's filter; empty otherwise
    std::string start;                    // the file picker's start folder; empty when it has none
  };

  void push_folder(std::optional<std::filesystem::path> answer);
  void push_file(std::optional<std::filesystem::path> answer);
  void push_save(std::optional<std::filesystem::path> answer);
  void push_button(DialogButton answer);
  std::vector<Shown> shown() const;
  // Holds the dialogs shown from now on open, or releases every one held.
  void hold(bool on);
  // Dialogs waiting now.
  int held() const;
  static constexpr std::chrono::seconds kLongestHold{120};

  std::optional<std::filesystem::path> pick_folder(std::string_view title) override;
  std::optional<std::filesystem::path> pick_file(std::string_view title, std::string_view filter_name,
                                                 const std::vector<std::string>& extensions,
                                                 const std::optional<std::filesystem::path>& start_folder) override;
  std::optional<std::filesystem::path> pick_save_path(const SaveRequest& request) override;
  DialogButton message_box(std::string_view caption, std::string_view text, DialogButtons buttons) override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::filesystem::path>> folders_;  // guarded by mutex_
  std::deque<std::optional<std::filesystem::path>> files_;    // guarded by mutex_
  std::deque<std::optional<std::filesystem::path>> saves_;    // guarded by mutex_
  std::deque<DialogButton> buttons_;                          // guarded by mutex_
  std::vector<Shown> shown_;                                  // guarded by mutex_
  bool holding_ = false;                                      // guarded by mutex_
  int held_ = 0;                                              // guarded by mutex_
  std::condition_variable released_;

  // Records the dialog, then waits while held. Called with `lock` on mutex_.
  void show(std::unique_lock<std::mutex>& lock, Shown shown);
};

}  // namespace quibra
