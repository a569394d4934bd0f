// Copying a code or a secret: the text goes on the clipboard marked as one that clipboard managers must not keep,
// is pasted into the program the user came from when asked, and is taken off the clipboard 20 s later unless
// something else was copied meanwhile.
//
// Thread-safety: `put_private` may be called from any thread. `clear_later` starts a thread of its own for each
// copy, kept by the `CopyCleanups` of the environment, which joins them all when the program ends (`finish`): what
// they use (the clipboard and the functions in `CopyEnv`) must live until then.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace quibra {

class Clipboard;
class CopyCleanups;

inline constexpr std::string_view kClipboardBusyText = "剪贴板被别的程序占着，再试一次";

struct CopyEnv {
  Clipboard* clipboard = nullptr;
  // The threads of the clean-ups, joined when the program ends. Required by `clear_later`.
  CopyCleanups* cleanups = nullptr;
  // Sends the paste keystroke to the program the user came from (after the quick box is out of the way and the
  // shortcut's keys are let go). Empty: no paste is sent.
  std::function<void()> paste;
  // Waits before the clipboard is cleared; empty: the thread waits `clear_after` or until the program ends. Tests
  // put a gate here instead of 20 s.
  std::function<void(std::chrono::milliseconds)> wait;
  std::chrono::milliseconds clear_after{20'000};
};

// Puts the text on the clipboard as a secret; kClipboardBusyText unless the clipboard then holds exactly it.
std::expected<void, std::string> put_private(Clipboard& clipboard, std::string_view text);

// Starts the thread that pastes (when `paste` and a paste function is set), waits `clear_after`, then empties the
// clipboard if it still holds `text`. Returns at once.
enum class Paste { No, Yes };
void clear_later(const CopyEnv& env, std::string text, Paste paste);

// The clean-ups of copies, each on a thread of its own. When the program ends, `finish` cuts every wait short
// (a copied text still on the clipboard is cleared then) and joins the threads, so that none outlives the clipboard
// and the program it reaches. Invariant: every thread started is in `threads_` until it is joined; threads that
// are done are joined when the next one starts.
// Thread-safety: `start` and `finish` may be called from any thread.
class CopyCleanups {
 public:
  CopyCleanups() = default;
  ~CopyCleanups();  // finish()
  CopyCleanups(const CopyCleanups&) = delete;
  CopyCleanups& operator=(const CopyCleanups&) = delete;

  // Runs `work` on a thread of its own, with a function that waits up to a duration and answers early (false)
  // once the program ends. After `finish`, or without a thread to spare, `work` does not run.
  void start(std::function<void(const std::function<bool(std::chrono::milliseconds)>& wait)> work);
  void finish();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  bool wait_for(std::chrono::milliseconds duration);

  std::mutex mutex_;
  std::condition_variable wake_;  // notified when finishing
  bool finishing_ = false;        // guarded by mutex_
  std::list<Worker> threads_;     // guarded by mutex_
};

}  // namespace quibra
