// The program's windows: the catalogue of every window it can open, and the registry that models the windows that
// exist. A window is a local page shown in a browser app window (or only modelled when headless); the registry is
// what the shell commands, the creators and the host ask about windows and their tokens.
//
// Thread-safety: the free functions and every member of WindowRegistry may be called from any thread.
// WindowOpener implementations say their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quibra {

// Width and height in whole pixels: logical pixels in the catalogue (WindowSpec), physical pixels (the display's
// own) in the model (WindowInfo and the registry's answers); windows/pixel_scale turns one into the other.
struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// A size in logical pixels (CSS pixels at page zoom 1), as a rule or a page asks for it, before it enters the model.
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// Outer position of a window's top-left corner in physical pixels; may be negative on a monitor left of or above
// the primary one.
struct WindowPosition {
  int x = 0;
  int y = 0;
  friend bool operator==(const WindowPosition&, const WindowPosition&) = default;
};

// The primary monitor's work area (screen minus task bar), where windows centred by the shell are placed.
struct WorkArea {
  int x = 0;
  int y = 0;
  int width = 1920;
  int height = 1040;
};

// The delayed first show: after kFirstShowDelay a window whose page has not shown it is shown, unless the page is
// heard from (it runs, and is only slow to draw); such a page gets until kFirstShowLimit, after which its window is
// shown all the same, so that a start never ends without a window.
inline constexpr std::chrono::milliseconds kFirstShowDelay{2000};
inline constexpr std::chrono::milliseconds kFirstShowLimit{15000};

// Size of `main` until the main-window work computes it from the monitor.
inline constexpr WindowSize kMainSizeFallback{1100, 720};

// One row of the window catalogue: everything a window is built with. Every window is built hidden and without
// decorations; these fields say what else it gets.
struct WindowSpec {
  std::string label;  // "main", "flash", "note-7", …; the target of events and the key of the command permissions
  std::string page;   // page path under the host root, with its query or fragment: "index.html", "note.html?id=7",
                      // "flash.html#open"
  std::string title;
  WindowSize size;                      // inner size at creation, logical pixels
  std::optional<WindowSize> min_size;   // smallest inner size, logical pixels; nullopt: no minimum
  bool resizable = false;
  bool shadow = false;                  // the system's window shadow
  bool transparent = false;             // window and page background see-through
  bool always_on_top = false;
  bool in_taskbar = false;
  bool takes_focus = false;             // false: shown without taking the focus (window and page)
  bool theme_background = false;        // window and page painted with `theme_background` before the page paints
  bool centred = false;                 // centred on the primary work area at creation
  bool shell_file_drop = false;         // false: dropped files reach the page as ordinary HTML drop events
  bool hides_on_close = false;          // a close request only hides it (`on_main_close`): `main` and `qnote`
  bool relaunch_shows_window = false;   // a relaunch after a failed build opens a window (else starts as at log-on)
  bool delayed_first_show = false;      // shown by the start-up's delayed first show when its page does not show
                                        // it: `main`, `onboard` and the note windows
};

// The catalogue row for `label`: main, onboard, flash, qnote, remind, morning, wrap, widget, or note-<id> with <id>
// a signed 64-bit decimal integer as std::to_string writes it (no "+", no leading zeros). `flash_open` gives the quick box the page "flash.html#open"
// (made on demand); other labels ignore it. `main_size` is the inner size of `main`. nullopt for any other label.
std::optional<WindowSpec> catalogue_entry(std::string_view label, bool flash_open = false,
                                          WindowSize main_size = kMainSizeFallback);

// Extra browser arguments of every window: the built-in text, then one space and the value of QUIBRA_WEBVIEW_ARGS
// when that value, trimmed of white space at both ends, is not empty.
std::string webview_browser_args();

// Background colour of windows with the theme background: "#17130f" when the AppsUseLightTheme value was found and
// is 0, else "#f6f1ec".
std::string_view theme_background(std::optional<std::uint32_t> apps_use_light_theme);

// Process-wide generation counter per label, behind one lock. A label never bumped has generation 0.
std::uint64_t bump_window_gen(std::string_view label);  // → the new generation (old + 1)
std::uint64_t window_gen(std::string_view label);

// What the registry knows of one window at one moment (a copy; it does not follow later changes).
struct WindowInfo {
  std::string label;  // always equal to entry.label
  WindowSpec entry;
  std::optional<std::string> background;  // the theme colour read at build, for windows with a theme background
  bool shown = false;                     // visible (a minimised window still counts as visible)
  bool focused = false;                   // at most one window of the registry is focused
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool holds_close = false;   // its page takes close requests itself (`window:close-requested`) and then ends
                              // the window with a destroy
  bool close_pending = false;  // the desktop closed the real window of a page that holds closes: the page, opened
                               // again, hears of it when it takes close requests again
  // The window's page has called the program (a command, a shell operation or its event stream) since the window
  // was built: it runs, however slow it is to show itself.
  bool page_heard = false;
  // The delayed first show found the page running and the window not shown yet: it waits for the page to show
  // itself (up to kFirstShowLimit after the build) instead of showing a window not drawn yet.
  bool first_show_waiting = false;
  // A window of the delayed first show (`delayed_first_show`), neither shown nor hidden since it was built. A real
  // window that the desktop shows before then (the browser put it on the screen before it could be held unseen) is
  // left there and taken as shown (`follow_desktop_shown`): hidden again it would flash, go and come back. Other
  // windows (the quick box, the cards) are held until their page has placed and sized them.
  bool first_show_due = false;
  // Shown by the delayed first show before its page was heard from (the page had not started yet): the real window
  // shows its theme background over whatever the browser has drawn, never the browser's white, until its page shows
  // it itself (drawn by then) or kFirstShowLimit has passed since (a page that failed shows what it has). Only for
  // windows with a theme background.
  bool veiled = false;
  double zoom = 1.0;          // page zoom factor
  WindowPosition position;    // outer position, physical pixels
  WindowSize size;            // inner size, physical pixels
  // When the registry took this copy for its opener: a number that rises with every copy it hands the opener, so
  // that of two copies asked for on two threads the opener keeps the later one, whichever reaches it first. 0: a
  // copy made elsewhere (tests), taken as the latest.
  std::uint64_t revision = 0;
};

// What a window looks like at a glance: whether it is shown and whether it has the keyboard focus (WindowInfo's
// `shown` and `focused`).
struct WindowGlance {
  bool shown = false;
  bool focused = false;
  friend bool operator==(const WindowGlance&, const WindowGlance&) = default;
};

// Makes a modelled window real. Called by the registry without its lock held, from the thread that asked the
// registry; implementations must be thread-safe.
class WindowOpener {
 public:
  virtual ~WindowOpener() = default;
  // Opens the window's page at `url` (which carries the window's token: never log it). An error is one sentence.
  virtual std::expected<void, std::string> open(const WindowInfo& window, const std::string& url) = 0;
  // The window `label` is gone from the registry.
  virtual void close(std::string_view label) = 0;
  // The model of an open window changed (shown, focus, position, size, …): the real window follows. Not called
  // for changes that came from the desktop itself (`follow_desktop`).
  virtual void apply(const WindowInfo& window) { (void)window; }
  // The page started a move of its window by the mouse (its button is down on a drag area).
  virtual void start_drag(std::string_view label) { (void)label; }
  // The WM_CLASS instance name of the real window that the last `open` of `label` made; nullopt when the opener
  // does not name its windows.
  virtual std::optional<std::string> instance_name(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
  // The start every instance name of this opener's real windows shares (and no earlier run's); nullopt when the
  // opener does not name its windows.
  virtual std::optional<std::string> instance_prefix() const { return std::nullopt; }
  // Where the real window of `label` is at this moment (outer position and inner size, physical pixels), asked of
  // the desktop itself: the model hears of a move by the user only some time after it, later still on a busy
  // machine. nullopt when the opener cannot say (no real window, or not on the screen).
  virtual std::optional<std::pair<WindowPosition, WindowSize>> live_bounds(std::string_view label) const {
    (void)label;
    return std::nullopt;
  }
};

// Headless: windows exist only in the model and their URLs are listed for a person or a test to open.
class ModelOnlyOpener final : public WindowOpener {
 public:
  std::expected<void, std::string> open(const WindowInfo& window, const std::string& url) override;
  void close(std::string_view label) override;
};

// Runs a function once after a delay, on some thread of the caller's choosing (the host's timers; a fake in tests).
using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// The model of every window that exists: at most one per label, each with a token of 256 random bits that the
// pages send back with every request. Delayed window work (the first show after 2 s, the destroy of a window
// hidden for 600 s) runs through the injected scheduler and is safe to fire after the registry is gone.
//
// Thread-safety: every member may be called from any thread. One mutex guards the model; it is never held while
// the opener, the scheduler, the log or any callback runs, so callbacks may call back into the registry. `glance`
// alone never takes it: every change publishes a copy of the windows' shown and focused state before the lock goes.
class WindowRegistry {
 public:
  struct Options {
    std::shared_ptr<WindowOpener> opener;  // null: ModelOnlyOpener
    Schedule schedule;                     // null: delayed work is dropped
    // Restarts the program after a failed build; the argument says whether the new process opens a window.
    std::function<void(bool show_window)> relaunch;
    // Called after every window created or removed (the host rewrites its runtime file).
    std::function<void()> on_change;
    // Inner size for a new `main`; null: kMainSizeFallback.
    std::function<WindowSize()> main_size;
    // The AppsUseLightTheme value of the key store, read once per window built with a theme background; null or
    // nullopt: not found (light).
    std::function<std::optional<std::uint32_t>()> apps_use_light_theme;
    // Called for `main` by `on_main_close` before it hides, so its rectangle can be stored.
    std::function<void(const WindowInfo&)> remember_main_rect;
    // A close request for a window whose page holds closes: the page hears it (`window:close-requested`).
    std::function<void(std::string_view label)> close_requested;
    // The scale factor of the monitor a window with these bounds (physical pixels) is on: physical pixels per
    // logical pixel; null: 1. A new window takes the scale at the middle of `work_area`.
    std::function<double(WindowPosition, WindowSize)> scale_at;
    // The work area of the monitor a window with these bounds is on, where `center` puts it; null: `work_area`.
    std::function<WorkArea(WindowPosition, WindowSize)> work_area_at;
    WorkArea work_area;  // the primary monitor's, physical pixels
    // How long a window hidden on close stays before it is destroyed (`on_main_close`); the test hooks shorten it.
    std::chrono::milliseconds hidden_destroy_delay = std::chrono::seconds(600);
    // When the delayed first show looks at a window (kFirstShowDelay); a page heard from gets until this plus
    // kFirstShowLimit − kFirstShowDelay. The test hooks lengthen it.
    std::chrono::milliseconds first_show_delay = kFirstShowDelay;
    // Test hooks only: the delayed first show looks at a window only once its page has been heard from, however
    // long after `first_show_delay` the browser takes to load it.
    bool first_show_waits_for_page = false;
  };

  explicit WindowRegistry(Options options);
  ~WindowRegistry();
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  // "http://127.0.0.1:<port>/", set by the host once it listens; page URLs are made from it.
  void set_base_url(std::string base_url);

  // Creates the window of the catalogue row for `label`, hidden, with a new token, and asks the opener to open
  // it. Errors: "window with label `<label>` already exists" when it exists (nothing else happens); a label not
  // in the catalogue; or the opener's failure, which is first logged under "窗口" and followed by the relaunch
  // callback with the row's relaunch flag (the window is then gone again).
  std::expected<WindowInfo, std::string> build(std::string_view label, bool flash_open = false);

  // Calls `listener` with the label after every window removed (destroyed, closed, gone after 600 s of hiding,
  // or dropped again after its build failed), on the thread that removed it, without the registry's lock held.
  // Listeners are kept for the registry's life.
  void add_removal_listener(std::function<void(std::string_view label)> listener);

  // The label of the window holding `token`; nullopt for any other text, also after that window is removed.
  std::optional<std::string> label_for_token(std::string_view token) const;
  std::optional<WindowInfo> find(std::string_view label) const;
  std::vector<WindowInfo> list() const;  // ordered by label
  // The window's shown and focused state as of the model's last change, read without waiting for the registry's
  // lock, however long another thread holds it: for a thread that must never wait on another (the shortcut thread
  // while the keyboard is frozen). nullopt when the window did not exist then.
  std::optional<WindowGlance> glance(std::string_view label) const;
  // Test hooks only: runs `f` with the registry's lock held, so that a test can show what waits on that lock and
  // what goes on without it.
  void while_locked(const std::function<void()>& f) const;
  // The window's page URL: base URL + page with the token as query parameter `t` ("note.html?id=7&t=…",
  // "flash.html?t=…#open"). nullopt when the window does not exist. The URL is a secret: never log it.
  std::optional<std::string> url_for(std::string_view label) const;

  // Window operations. Each fails only when the window does not exist.
  // `show_window`: bumps the label's generation, then unminimises, shows and focuses the window.
  std::expected<void, std::string> show_window(std::string_view label);
  // `show`: shows the window (focusing it when its row takes focus); the generation is untouched.
  std::expected<void, std::string> show(std::string_view label);
  std::expected<void, std::string> show_quiet(std::string_view label);  // shows without taking the focus
  std::expected<void, std::string> hide(std::string_view label);
  // A close request: a window whose page holds closes only passes it on to the page (`close_requested`); windows
  // that hide on close go through `on_main_close`; the others are removed.
  std::expected<void, std::string> close(std::string_view label);
  // The page takes the window's close requests itself (true) or lets them take their course again (false). Answers
  // whether a close from the desktop was waiting for the page (taking it: the page is to act on it now).
  std::expected<bool, std::string> hold_close(std::string_view label, bool hold);
  // Removes the window at once (no close request); its token stops working.
  std::expected<void, std::string> destroy(std::string_view label);
  std::expected<void, std::string> set_focus(std::string_view label);
  std::expected<void, std::string> minimize(std::string_view label);
  std::expected<void, std::string> unminimize(std::string_view label);
  std::expected<void, std::string> toggle_maximize(std::string_view label);
  std::expected<void, std::string> unmaximize(std::string_view label);
  // On the work area of the monitor the window is on (`work_area_at`), keeping its size. Which monitor that is, here
  // and in `reset_place` and `scale_factor`, is asked of the real window where the opener can say (`live_bounds`),
  // so that a move the model has not heard of yet counts.
  std::expected<void, std::string> center(std::string_view label);
  // Unmaximised, at `size` (as `set_size`) and centred as `center` does, in one change: the real window is given
  // its new place once, after it has left the maximised state.
  std::expected<void, std::string> reset_place(std::string_view label, LogicalSize size);
  // The page starts moving its window with the mouse; the move itself is the desktop's (its result comes back
  // through `follow_desktop`).
  std::expected<void, std::string> start_dragging(std::string_view label);
  // The inner size in logical pixels, turned into physical pixels at the window's scale; held at the catalogue's
  // minimum size.
  std::expected<void, std::string> set_size(std::string_view label, LogicalSize size);
  // The inner size in physical pixels (a remembered rectangle); held at the minimum size too.
  std::expected<void, std::string> set_physical_size(std::string_view label, WindowSize size);
  std::expected<void, std::string> set_position(std::string_view label, WindowPosition position);
  std::expected<void, std::string> set_title(std::string_view label, std::string title);
  std::expected<void, std::string> set_fullscreen(std::string_view label, bool fullscreen);
  std::expected<void, std::string> set_zoom(std::string_view label, double zoom);  // zoom > 0
  std::expected<bool, std::string> is_fullscreen(std::string_view label) const;
  std::expected<bool, std::string> is_maximized(std::string_view label) const;
  std::expected<bool, std::string> is_minimized(std::string_view label) const;
  std::expected<bool, std::string> is_visible(std::string_view label) const;
  std::expected<WindowSize, std::string> inner_size(std::string_view label) const;  // physical pixels
  std::expected<WindowPosition, std::string> outer_position(std::string_view label) const;  // physical pixels
  // The scale factor of the monitor under the window's centre (`scale_at`).
  std::expected<double, std::string> scale_factor(std::string_view label) const;

  // Hide on close: for `main` first `remember_main_rect`; then hide, bump the label's generation to g, and after
  // `hidden_destroy_delay` (600 s) destroy the window when its generation is still g and it is not visible. A `show_window` or another
  // hide in between keeps it. Does nothing when the window does not exist.
  void on_main_close(std::string_view label);

  // A change the desktop made to a real window (moved, resized, focused by the user or the window manager), taken
  // into the model without being sent back to the opener. `f` runs under the registry's lock. Nothing happens
  // when the window does not exist.
  void follow_desktop(std::string_view label, const std::function<void(WindowInfo&)>& f);
  // The desktop gave the window the focus: every other window of the registry loses it.
  void follow_desktop_focus(std::string_view label);
  // The browser put the window on the screen before the program showed it, and it stays there: taken as shown when
  // its first show is still due (`first_show_due`); nothing when the program has shown or hidden it since (the
  // opener follows that change) or it does not exist.
  void follow_desktop_shown(std::string_view label);
  // The desktop closed the real window. A window whose page holds closes stays as it is and its page is opened
  // again, with the close waiting for it (`hold_close`); a window that hides on close goes through `on_main_close`
  // (its page is made again when it is shown next); any other window is removed.
  void follow_desktop_close(std::string_view label);

  // Runs `work` once after `delay` through the injected scheduler (dropped when there is none); `work` runs only
  // while the registry still exists.
  void later(std::chrono::milliseconds delay, std::function<void()> work);

  // Delayed first show: after kFirstShowDelay, when the window exists and has been neither shown nor hidden since it
  // was built (`first_show_due`: a window hidden meanwhile is not seen until it is opened again), `show_window` — with
  // `unchanged_gen`, only when the label's generation still equals it (`main` passes the generation it took right
  // after building, so a show or hide in between cancels the fallback). A window whose page has been heard from
  // (`page_heard`) is not shown then: it is marked `first_show_waiting` and shown the same way at kFirstShowLimit
  // when its page has still not shown it. A page that failed (a load error, a script that never runs) is never
  // heard from, and its window comes at kFirstShowDelay, `veiled` until its page shows it or kFirstShowLimit.
  void first_show_later(std::string_view label, std::optional<std::uint64_t> unchanged_gen);

  // The window's page called the program (any request carrying the window's token): it is running. Nothing when
  // the window does not exist.
  void page_heard(std::string_view label);

 private:
  // A close that no page holds back: hide on close or removal.
  std::expected<void, std::string> close_unheld(std::string_view label);

  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quibra
