// The start-up step: from a bare process to the running program, once, in a fixed order.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quibra {

struct AppState;
class Dialogs;
class Host;
class WindowRegistry;

// What the start-up step works with. Everything here outlives the step.
struct StartupEnv {
  AppState& state;
  WindowRegistry& windows;
  Host& host;
  Dialogs& dialogs;
  bool autostart = false;  // "--autostart": no first window
  // Opens the first windows: the window of `label` (built when missing and shown; none with "--autostart"), then
  // the widget when it is on, then the hidden quick box. It may return before they exist: the browser takes a moment
  // to make each window, and the start-up goes on meanwhile.
  std::function<void(std::optional<std::string> label)> open_first_windows;
  // Set by the step: no settings were stored before this start (the settings came from the defaults).
  bool first_start = false;
};

enum class StartupOutcome {
  Started,    // the program runs
  Cancelled,  // the user cancelled the missing-data-folder dialog: end with exit code 0
};

// Runs on the main thread before any command is served: the data folder (with a pending move), the log, the
// hook for unexpected failures, the database and the clock, the settings, the onboarding flag and checklist, the
// one-time migrations, the state, the first windows. An error stops the program; the caller logs and ends.
std::expected<StartupOutcome, std::string> setup_app(StartupEnv& env);

}  // namespace quibra
