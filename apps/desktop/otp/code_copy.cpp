/*
 * Puts secret text on the clipboard and takes it off again after a delay. A caller runs
 * put_private first and, when that succeeds, clear_later, which hands a job to CopyCleanups. The
 * job's thread pastes, waits, clears and wipes its copy; finish sets a flag under the mutex, wakes
 * the waits and joins.
 */
#include "otp/code_copy.h"

#include <atomic>
#include <system_error>

#include "crypto/password_box.h"
#include "platform/clipboard.h"
#include "platform/signal_stack.h"

namespace quibra {

std::expected<void, std::string> put_private(Clipboard& clipboard, std::string_view text) {
  const std::string busy(kClipboardBusyText);
  if (!clipboard.put_text(text, true)) return std::unexpected(busy);
  auto held = clipboard.read_text();
  // Compared before the wipe below, which destroys the copy read back.
  bool same = held && *held && **held == text;
  if (held && *held) wipe(**held);
  if (!same) return std::unexpected(busy);
  return {};
}

void clear_later(const CopyEnv& env, std::string text, Paste paste) {
  env.cleanups->start([env, text = std::move(text), paste](const auto& wait) mutable {
    if (paste == Paste::Yes && env.paste) env.paste();
    if (env.wait) env.wait(env.clear_after);
    else (void)wait(env.clear_after);
    env.clipboard->clear_if_still(text);
    wipe(text);
  });
}

CopyCleanups::~CopyCleanups() { finish(); }

bool CopyCleanups::wait_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The predicate's value is returned negated: true after the full duration, false once finishing.
  // Spurious wake-ups go back to waiting.
  return !wake_.wait_for(lock, duration, [this] { return finishing_; });
}

void CopyCleanups::start(std::function<void(const std::function<bool(std::chrono::milliseconds)>& wait)> work) {
  std::function<bool(std::chrono::milliseconds)> wait = [this](std::chrono::milliseconds d) { return wait_for(d); };
  std::list<Worker> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      // The iterator steps on before the splice, because the spliced node then belongs to `done`.
      if (it->done->load()) done.splice(done.end(), threads_, it++);
      else ++it;
    }
    // Once the program ends, or without a thread to spare, there is no clean-up: the text stays on the clipboard.
    if (!finishing_) {
      auto finished = std::make_shared<std::atomic<bool>>(false);
      try {
        std::thread thread([work = std::move(work), wait = std::move(wait), finished] {
          prepare_fatal_signal_stack();
          work(wait);
          finished->store(true);
        });
        threads_.push_back(Worker{std::move(thread), std::move(finished)});
      } catch (const std::system_error&) {
      }
    }
  }
  for (Worker& worker : done) worker.thread.join();
}

void CopyCleanups::finish() {
  std::list<Worker> threads;
  {
    std::lock_guard lock(mutex_);
    // Set under the same mutex that start holds while adding, so no thread can join the list after
    // it is taken.
    finishing_ = true;
    threads = std::move(threads_);
  }
  wake_.notify_all();
  for (Worker& worker : threads) worker.thread.join();
}

}  // namespace quibra
