// System-wide key combinations: their text form ("Ctrl+Alt+N") and the interface through which the program holds
// them on the desktop.
//
// Thread-safety: `parse_shortcut` and `shortcut_text` are pure. A `HotkeyGrabber` may be called from any thread;
// it calls `on_press` and `hold` on a thread of its own, never while holding a lock of its caller.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quibra {

// Modifier bits of a shortcut.
enum ShortcutModifier : unsigned { kCtrl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

// One combination: modifiers and one key. `key` is the key's name as the settings page records it: an upper-case
// letter ("N"), a digit ("5"), or a key code without "Key"/"Digit" ("Space", "F8", "Backquote", "ArrowUp", …).
struct Shortcut {
  unsigned modifiers = 0;
  std::string key;
  bool operator==(const Shortcut&) const = default;
};

// Reads "Ctrl+Alt+N": modifiers and one key joined by "+", in any order and letter case, blanks around parts
// allowed. Modifier names: Ctrl/Control, Alt/Option, Shift, Super/Meta/Win/Cmd/Command. Keys: letters, digits,
// F1–F24 and the key codes of the table in hotkeys.cpp (also with their "Key"/"Digit" prefix). Nothing when the
// text is anything else (no key, two keys, an unknown name).
std::optional<Shortcut> parse_shortcut(std::string_view text);

// The canonical text: "Ctrl", "Alt", "Shift", "Super" in that order, then the key ("Ctrl+Alt+N"). It is also the
// id under which a held combination is reported.
std::string shortcut_text(const Shortcut& shortcut);

// How a grab was refused.
enum class HotkeyRefusal {
  Taken,       // another program holds the combination
  Unreachable  // the desktop has no such key or cannot be asked
};

// Holds combinations on the desktop for this program and reports their presses.
class HotkeyGrabber {
 public:
  virtual ~HotkeyGrabber() = default;
  // Holds `shortcut` until `release_all`; its presses reach `on_press` with `shortcut_text(shortcut)`.
  virtual std::expected<void, HotkeyRefusal> grab(const Shortcut& shortcut) = 0;
  // Lets go of every combination held.
  virtual void release_all() = 0;
  // Where presses go: the id (`shortcut_text`) of the combination, on key-down only, once per press (a held
  // combination does not repeat). Set once, before the first grab. It hands the press on without waiting (the
  // keys held after a press are let go on the same thread).
  virtual void set_on_press(std::function<void(const std::string& id)> on_press) = 0;
  // Which presses make the keys typed after them wait, and for which window: asked on key-down, before `on_press`,
  // with the id, while the desktop's keyboard waits for the answer, so it must answer at once from what it reads
  // without waiting on any other thread (no lock another thread may hold). A window label holds every key pressed
  // from then on, in order, until `let_keys_go` with that label (at most `kMostKeysHeld`), so that keys typed right
  // after a shortcut reach the window it opens once that window has the keyboard focus, wherever the focus was
  // before; nothing lets them go on at once. Set once, before the first grab; without it no key waits. A grabber
  // without a desktop holds none.
  virtual void set_hold_keys(std::function<std::optional<std::string>(const std::string& id)> hold) { (void)hold; }
  // The window `label` has the keyboard focus: the keys held for it go on, to the window that has the focus now;
  // nothing when none wait for it. Does not wait for the grabber's thread.
  virtual void let_keys_go(const std::string& label) { (void)label; }
};

// The longest the keys typed after a shortcut wait for its window: a window that does not get the focus by then
// (a browser that does not answer) never keeps the keyboard from the user for longer.
inline constexpr std::chrono::milliseconds kMostKeysHeld{2000};

// The combinations held only in memory, where no desktop can take them (without a display, and in tests): every
// grab succeeds except those of `taken`; `press` reports a press as the desktop would.
class ModelHotkeys final : public HotkeyGrabber {
 public:
  std::expected<void, HotkeyRefusal> grab(const Shortcut& shortcut) override;
  void release_all() override;
  void set_on_press(std::function<void(const std::string& id)> on_press) override;

  // Another program holds `text` (canonical form) from now on.
  void take(std::string text);
  // The ids held now.
  std::set<std::string> held();
  // Reports a press of `id` when it is held; false otherwise.
  bool press(const std::string& id);

 private:
  std::mutex mutex_;
  std::set<std::string> held_;   // guarded by mutex_
  std::set<std::string> taken_;  // guarded by mutex_
  std::function<void(const std::string&)> on_press_;
};

}  // namespace quibra
