// Other programs on a test's X display: one that holds a key combination, one that has text selected and the
// keyboard focus, and keys pressed as a user would (the XTEST extension).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quibra::testing {

// Presses the keys (X keysym names, "Alt_L", "space") in order, then releases them in reverse order, through XTEST
// on `display`. False when XTEST cannot be used.
bool press_keys(const std::string& display, const std::vector<std::string>& keysyms);

// Presses (`down`) or lets go of one key (a keysym name) through XTEST on `display`, leaving it so. False when XTEST
// cannot be used.
bool set_key(const std::string& display, const std::string& keysym, bool down);

// Types text through XTEST as a keyboard would, Chinese included: every character of `characters` that no key of
// the keyboard map gives unshifted gets a spare key code of its own, with the character at every level (as xdotool
// does), for the object's whole life, so that a program that reads the map once types each of them right; the map
// is put back when the object goes. A program sees the new keys once it has read the map again (MappingNotify).
class Typist {
 public:
  Typist(const std::string& display, const std::string& characters);
  ~Typist();
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;
  bool ok() const { return ok_; }  // every character has a key
  // Presses and lets go of the key of each character of `text` (all of them among `characters`), in order, as fast
  // as the display takes them. False when a character has no key.
  bool type(const std::string& text);

 private:
  void* display_ = nullptr;                 // a Display*
  std::vector<std::pair<char32_t, unsigned char>> keys_;  // character, its key code
  std::vector<unsigned char> spare_;        // the key codes this object mapped, given back on destruction
  bool ok_ = false;
};

// A client of `display` that grabs a combination on the root window (X modifier mask and keysym name) for as long as
// it lives, as another program's global shortcut does.
class KeyHolder {
 public:
  KeyHolder(const std::string& display, unsigned x_modifiers, const std::string& keysym);
  ~KeyHolder();
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;

 private:
  void* display_ = nullptr;  // a Display*
};

// A client with a mapped window that has the keyboard focus and owns the PRIMARY selection with `text`, answering
// requests for it (UTF8_STRING) on a thread of its own until it is destroyed.
class SelectingClient {
 public:
  SelectingClient(const std::string& display, std::string text);
  ~SelectingClient();
  SelectingClient(const SelectingClient&) = delete;
  SelectingClient& operator=(const SelectingClient&) = delete;
  bool ok() const;  // the window is mapped, focused and owns PRIMARY
  // From now on it answers the TIMESTAMP target with `time`, the time it says it took the selection (0, the
  // start: it refuses TIMESTAMP, as some programs do).
  void say_taken_at(unsigned long time);
  // From now on it leaves a question for the TIMESTAMP target unanswered (no reply at all), as some programs do.
  void leave_timestamp_unanswered();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A client holding `count` unmapped top-level windows until it is destroyed, as a desktop crowded with programs has.
class ManyWindows {
 public:
  ManyWindows(const std::string& display, int count);
  ~ManyWindows();
  ManyWindows(const ManyWindows&) = delete;
  ManyWindows& operator=(const ManyWindows&) = delete;
  bool ok() const { return ok_; }  // every window exists

 private:
  void* display_ = nullptr;  // a Display*
  bool ok_ = false;
};

// A client with a mapped window that has the keyboard focus and records the keys pressed in it, on a thread of its
// own until it is destroyed: each press as its keysym name, after "ctrl+" when Control was down with it.
class KeyReceiver {
 public:
  explicit KeyReceiver(const std::string& display);
  ~KeyReceiver();
  KeyReceiver(const KeyReceiver&) = delete;
  KeyReceiver& operator=(const KeyReceiver&) = delete;
  bool ok() const;  // the window is mapped and focused
  std::vector<std::string> presses();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Another program's full-screen window (a video, a presentation): a client of `display` with a window of WM_CLASS
// (`res_name`, `res_class`) that asks the window manager for the full-screen state and to make it the active
// window, as a player does. The window goes when the object is destroyed.
class FullScreenClient {
 public:
  FullScreenClient(const std::string& display, const std::string& res_name, const std::string& res_class);
  ~FullScreenClient();
  FullScreenClient(const FullScreenClient&) = delete;
  FullScreenClient& operator=(const FullScreenClient&) = delete;
  // The window manager shows it full-screen and as the active window (waits at most 10 s).
  bool ok() const { return ok_; }

 private:
  void* display_ = nullptr;  // a Display*
  bool ok_ = false;
};

// The program's windows of the page `page` ("index.html", "note.html") that the window manager of `display`
// manages: WM_CLASS class "quibra" and an instance name that ends in "-" + page, asked over a connection of its
// own.
std::vector<unsigned long> page_windows(const std::string& display, const std::string& page);

// What `display`'s CLIPBOARD owner offers: the targets' names, and the text asked as `target`; asked over a
// connection of the test's own (at most 2 s each).
std::vector<std::string> clipboard_targets(const std::string& display);
std::string clipboard_as(const std::string& display, const std::string& target);

}  // namespace quibra::testing
