// The control endpoint's verbs (`POST /control/<verb>`, control token only): `open` and `quit` always; with the
// test hooks also `clock`, `pick`, `tick`, `idle`, `busy`, `emit`, `drop`, `opened`, `window`, `page_shows` and
// `hold_windows`, through which tests drive the program.
//
// Thread-safety: the verbs run on the host's worker threads, any number at once; what they reach is
// thread-safe on its own (the registry, the scripted dialogs, the activity provider, the scheduler's pass).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quibra {

class Host;
class PageShowHold;
class RecordingOpener;
class ReminderLoop;
class ScriptedDialogs;
class ActivityOverride;
class WindowRegistry;

// What the verbs act on. Everything must outlive the host.
struct ControlTargets {
  // Builds the window `label` when missing and shows it; gives its URL or the failure.
  std::function<std::expected<std::string, std::string>(std::string_view label)> open_window;
  // Ends the program (called once, however often `quit` is asked).
  std::function<void()> quit;
  // Test hooks only: the dialogs' scripted answers, the user's activity, the scheduler (null until it starts).
  ScriptedDialogs* scripted = nullptr;
  ActivityOverride* activity = nullptr;
  std::function<ReminderLoop*()> scheduler;
  // Test hooks only: what the program asked the desktop to open or reveal (and its opens held), and files dropped
  // onto a window (label, the page's drop tag, the paths).
  RecordingOpener* opened = nullptr;
  std::function<void(std::string_view label, std::string_view tag, const std::vector<std::string>& paths)> drop;
  // Test hooks only: the window model, read by `window`.
  const WindowRegistry* windows = nullptr;
  // Test hooks only: the pages' shows held back (`page_shows`); null when they are not held.
  PageShowHold* page_shows = nullptr;
};

// Adds the verbs to the host; the test-hook verbs only when `test_hooks`. Before the host starts.
void register_control_verbs(Host& host, ControlTargets targets, bool test_hooks);

}  // namespace quibra
