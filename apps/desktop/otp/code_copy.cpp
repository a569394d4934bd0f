#include "otp/code_copy.h"

#include <thread>

#include "crypto/password_box.h"
#include "platform/clipboard.h"

namespace quibra {

std::expected<void, std::string> put_private(Clipboard& clipboard, std::string_view text) {
  const std::string busy(kClipboardBusyText);
  if (!clipboard.put_text(text, true)) return std::unexpected(busy);
  auto held = clipboard.read_text();
  bool same = held && *held && **held == text;
  if (held && *held) wipe(**held);
  if (!same) return std::unexpected(busy);
  return {};
}

void clear_later(const CopyEnv& env, std::string text, Paste paste) {
  std::thread([env, text = std::move(text), paste]() mutable {
    if (paste == Paste::Yes && env.paste) env.paste();
    if (env.wait) env.wait(env.clear_after);
    else std::this_thread::sleep_for(env.clear_after);
    env.clipboard->clear_if_still(text);
    wipe(text);
  }).detach();
}

}  // namespace quibra
