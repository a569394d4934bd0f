/*
 * Hiding the quick box may fail without stopping the paste; the pause and keystroke follow
 * regardless.
 */
#include "desktop/code_paste.h"

#include <thread>

#include "windows/windows.h"

namespace quibra {

void paste_copied_code(AppHandle& app, const std::function<void()>& send_keys) {
  if (app.windows.find("flash")) (void)app.windows.hide("flash");
  std::this_thread::sleep_for(kPastePause);
  send_keys();
}

}  // namespace quibra
