#include "windows/x11_opener.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diag/daily_log.h"
#include "platform/thread_name.h"
#include "windows/dropped_files.h"
#include "windows/main_nav.h"

namespace quibra {

namespace {

X11Rect rect_of(const WindowInfo& w) { return {w.position.x, w.position.y, w.size.width, w.size.height}; }

// The start of the instance names Chromium gives app windows opened at the pages' own address: their host.
constexpr std::string_view kAppInstancePrefix = "127.0.0.1__";

// The instance name Chromium gives an app window opened at the page's address, for an inner opener that does not
// name its windows: the page's host and path with "/" as "_" (no port, query or fragment): "127.0.0.1__note.html"
// for every note window.
std::string page_instance_name(const WindowInfo& w) {
  const std::string& page = w.entry.page;
  return std::string(kAppInstancePrefix) + page.substr(0, page.find_first_of("?#"));
}

// The colour a window shows before its page has painted it: the theme's background for windows that have one, else
// the light card surface the small windows' pages fill their windows with.
unsigned long first_colour(const WindowInfo& w) {
  const std::string hex = w.background.value_or("");
  if (hex.size() == 7 && hex[0] == '#') {
    unsigned long rgb = 0;
    const auto [end, error] = std::from_chars(hex.data() + 1, hex.data() + 7, rgb, 16);
    if (error == std::errc() && end == hex.data() + 7) return rgb;
  }
  return 0xfffcf8;
}

X11Layer layer_of(const WindowInfo& w) {
  if (w.label == "widget") return X11Layer::AtBottom;
  return w.entry.always_on_top ? X11Layer::OnTop : X11Layer::Normal;
}

}  // namespace

std::expected<std::shared_ptr<X11Opener>, std::string> X11Opener::connect(std::shared_ptr<WindowOpener> inner,
                                                                          const std::string& display, Waits waits,
                                                                          bool frames_take_after_map) {
  std::shared_ptr<X11Opener> self(new X11Opener());
  self->inner_ = std::move(inner);
  self->waits_ = waits;
  auto x = X11Windows::connect([raw = self.get()](const X11Notice& n) { raw->on_notice(n); }, display);
  if (!x) return std::unexpected(x.error());
  self->x_ = std::move(*x);
  // Without the SHAPE extension windows are not held: they show as the browser maps them, and are hidden then.
  // Only the app windows of this run (the inner opener names them; else their names come from the pages' address);
  // the browser's bubbles and dialogs show as they come.
  const std::string prefix = self->inner_->instance_prefix().value_or(std::string(kAppInstancePrefix));
  if (auto frames = X11Frames::start(std::string(kBrowserWindowClass), prefix, display, frames_take_after_map))
    self->frames_ = std::move(*frames);
  self->finder_ = std::thread([raw = self.get()] { raw->find_late(); });
  return self;
}

X11Opener::~X11Opener() {
  if (!x_) return;  // never connected: no finder either
  stop();
  if (finder_.joinable()) finder_.join();
}

void X11Opener::set_follow(Follow follow) {
  std::lock_guard lock(mutex_);
  follow_ = std::move(follow);
}

void X11Opener::stop() {
  {
    std::lock_guard lock(mutex_);
    follow_ = {};
    stopped_ = true;
  }
  finder_cv_.notify_all();
  x_->stop_waiting();
}

std::expected<void, std::string> X11Opener::open(const WindowInfo& window, const std::string& url) {
  std::lock_guard one_at_a_time(open_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return std::unexpected(std::string("趣布正在退出"));
    url_of_[window.label] = url;
    looking_[window.label] = Looking{page_instance_name(window), window};
  }
  if (auto opened = inner_->open(window, url); !opened) {
    std::lock_guard lock(mutex_);
    url_of_.erase(window.label);
    looking_.erase(window.label);
    return opened;
  }
  name_looked_for(window);
  take_new_window(window);
  return {};
}

std::string X11Opener::instance_of(const WindowInfo& window) const {
  // The inner opener names each real window after its own open, so that a window of an earlier run of the
  // program is never taken for this one.
  return inner_->instance_name(window.label).value_or(page_instance_name(window));
}

void X11Opener::name_looked_for(const WindowInfo& window) {
  const std::string instance = instance_of(window);
  std::lock_guard lock(mutex_);
  if (const auto it = looking_.find(window.label); it != looking_.end()) it->second.instance = instance;
}

void X11Opener::take_new_window(const WindowInfo& window) {
  // Windows already driven are not the new one (note windows all share one instance name).
  std::vector<X11Window> known;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [w, label] : label_of_) known.push_back(w);
  }
  const std::optional<X11Window> found =
      x_->wait_new_client(kBrowserWindowClass, instance_of(window), known, waits_.open);
  if (found && claim(window.label, *found, true)) return;
  {
    std::lock_guard lock(mutex_);
    const auto it = looking_.find(window.label);
    if (it == looking_.end()) return;  // taken meanwhile, or closed
    it->second.late = true;
    it->second.looks = 0;
    it->second.next_look = std::chrono::steady_clock::now();
  }
  finder_cv_.notify_all();
  diag_log("窗口", fmt::format("{} 的窗口 {} 秒里没出来，接着找", window.label,
                               std::chrono::duration_cast<std::chrono::seconds>(waits_.open).count()));
}

bool X11Opener::claim(const std::string& label, X11Window found, bool opened_for_it) {
  std::optional<WindowInfo> wanted;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = looking_.find(label); it != looking_.end() && !label_of_.contains(found))
      wanted = it->second.latest;
  }
  if (wanted) place_before_first_show(found, *wanted);
  std::lock_guard driving(drive_mutex_);
  // Seen already (the browser mapped it before the frames' thread could hold it): a window of the delayed first
  // show, which the program is about to show anyway, is left there, not hidden until its page shows it.
  // Asked of the display only for such a window (the model may only have shown or hidden it since).
  const bool on_screen =
      frames_ && wanted && !wanted->shown && wanted->first_show_due && frames_->on_screen(found);
  WindowInfo window;
  std::optional<X11Window> focus_back;
  bool closed_meanwhile = false;
  bool shown_early = false;
  Follow follow;
  {
    std::lock_guard lock(mutex_);
    if (label_of_.contains(found)) return false;
    const auto it = looking_.find(label);
    // The model may have removed the window while its real one was on its way (`close` forgets it).
    closed_meanwhile = it == looking_.end() || !url_of_.contains(label);
    if (!closed_meanwhile) {
      window = it->second.latest;
      shown_early = on_screen && !window.shown && window.first_show_due;
      if (shown_early) {
        window.shown = true;
        window.first_show_due = false;
        follow = follow_;
      }
      looking_.erase(it);
      window_of_[label] = found;
      label_of_[found] = label;
      applied_[label] = window;
      if (!window.shown) {
        for (const auto& [other, seen] : applied_) {
          if (seen.shown && seen.focused && window_of_.contains(other)) focus_back = window_of_[other];
        }
      }
    }
  }
  if (closed_meanwhile) {
    if (opened_for_it) x_->close(found);
    return false;
  }
  x_->set_decorations(found, false);
  x_->set_skip_taskbar(found, !window.entry.in_taskbar);
  x_->set_layer(found, layer_of(window));
  x_->set_bounds(found, rect_of(window));
  if (frames_) frames_->set_background(found, first_colour(window));
  if (frames_ && window.shown && window.veiled) frames_->veil(found, first_colour(window));
  if (shown_early) {
    release(found);  // never held from now on
    if (follow) follow(label, X11Notice{X11Notice::Kind::ShownEarly, found, {}});
  } else if (window.shown) {
    release(found);
    x_->show(found, window.focused);
  } else if (frames_) {
    frames_->hold(found);  // unseen whenever the browser maps it, if the frames' thread has not taken it yet
  } else {
    x_->hide(found);
  }
  // The browser maps every new window and the window manager may have given it the focus meanwhile.
  if (focus_back) x_->focus(*focus_back);
  // States the model holds already (a window found late, or opened again after the desktop closed it).
  WindowInfo plain = window;
  plain.minimized = plain.maximized = plain.fullscreen = false;
  drive(found, plain, window);
  x_->watch(found);
  diag_log("窗口", label + " 的窗口找到了，已照模型摆好");
  return true;
}

void X11Opener::find_late() {
  name_this_thread("window finder");
  using SteadyClock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    // Each look (a tree query and the WM_CLASS of every top-level window) waits twice as long as the one before: a
    // window the browser never made, or that the user closed before it was found, is not looked for for ever.
    const auto now = SteadyClock::now();
    std::vector<std::pair<std::string, std::string>> wanted;  // label, instance name
    std::optional<SteadyClock::time_point> next;
    // A window the model shows, or whose first show is due (the start-up shows it anyway), is what the user is
    // waiting for: a browser slow to make it (a busy machine) is looked for on, at the schedule's longest wait; only
    // a hidden one rests.
    const auto looked_for = [&](const Looking& looking) {
      return looking.late &&
             (looking.looks < waits_.most_looks || looking.latest.shown || looking.latest.first_show_due);
    };
    for (auto& [label, looking] : looking_) {
      if (!looked_for(looking)) continue;
      if (looking.next_look <= now) {
        wanted.emplace_back(label, looking.instance);
        const int doublings = std::min(looking.looks, std::max(waits_.most_looks - 1, 0));
        looking.next_look = now + waits_.first_look * (std::int64_t{1} << std::min(doublings, 30));
        ++looking.looks;
        ++late_looks_;
      }
      if (looked_for(looking) && (!next || looking.next_look < *next)) next = looking.next_look;
    }
    if (!wanted.empty()) {
      lock.unlock();
      for (const auto& [label, instance] : wanted) {
        for (X11Window w : x_->clients_of_class(kBrowserWindowClass, instance)) {
          if (claim(label, w, false)) break;
        }
      }
      lock.lock();
      continue;
    }
    finder_resting_ = !next;
    if (next) finder_cv_.wait_until(lock, *next);
    else finder_cv_.wait(lock);
    finder_resting_ = false;
  }
}

std::uint64_t X11Opener::late_looks() const {
  std::lock_guard lock(mutex_);
  return late_looks_;
}

bool X11Opener::finder_resting() const {
  std::lock_guard lock(mutex_);
  return finder_resting_;
}

bool X11Opener::waiting_for_place(std::string_view label) const {
  X11Window real = 0;
  {
    std::lock_guard lock(mutex_);
    const auto it = window_of_.find(label);
    if (it == window_of_.end()) return false;
    real = it->second;
  }
  return frames_ && frames_->placing(real);
}

void X11Opener::close(std::string_view label) {
  std::optional<X11Window> window;
  {
    std::lock_guard lock(mutex_);
    if (auto it = window_of_.find(label); it != window_of_.end()) {
      window = it->second;
      label_of_.erase(it->second);
      window_of_.erase(it);
    }
    if (auto it = applied_.find(label); it != applied_.end()) applied_.erase(it);
    if (auto it = url_of_.find(label); it != url_of_.end()) url_of_.erase(it);
    if (auto it = looking_.find(label); it != looking_.end()) looking_.erase(it);
    if (auto it = changes_.find(label); it != changes_.end()) changes_.erase(it);
    if (auto it = revisions_.find(label); it != revisions_.end()) revisions_.erase(it);
  }
  if (window) x_->close(*window);
  inner_->close(label);
}

void X11Opener::apply(const WindowInfo& window) {
  std::optional<std::string> reopen;
  {
    std::lock_guard lock(mutex_);
    // Two changes of one window made on two threads may reach this in the other order: the copy older than one
    // asked for already (a hide the page asked for, overtaken by the shortcut's show) is not the model any more.
    if (window.revision != 0) {
      std::uint64_t& latest = revisions_[window.label];
      if (window.revision < latest) return;
      latest = window.revision;
    }
    if (const auto it = looking_.find(window.label); it != looking_.end()) {
      Looking& looking = it->second;
      // Shown (again): a late window is looked for again from the start of the finder's schedule.
      if (looking.late && window.shown && (!looking.latest.shown || looking.looks >= waits_.most_looks)) {
        looking.looks = 0;
        looking.next_look = std::chrono::steady_clock::now();
        finder_cv_.notify_all();
      }
      looking.latest = window;  // applied when its real window is found
      return;
    }
    if (!window_of_.contains(window.label)) {
      // Closed on the desktop while the model kept it: shown again, its page opens again in a new real window.
      if (const auto url = url_of_.find(window.label); url != url_of_.end() && window.shown) reopen = url->second;
      else return;
    }
  }
  if (reopen) {
    std::lock_guard one_at_a_time(open_mutex_);
    {
      std::lock_guard lock(mutex_);
      if (window_of_.contains(window.label) || looking_.contains(window.label) || !url_of_.contains(window.label))
        return;
      looking_[window.label] = Looking{page_instance_name(window), window};
    }
    if (auto opened = inner_->open(window, *reopen)) {
      name_looked_for(window);
      take_new_window(window);
    } else {
      diag_log("窗口", window.label + " 在桌面上关掉后没能再打开：" + opened.error());
      std::lock_guard lock(mutex_);
      looking_.erase(window.label);
    }
    return;
  }
  // A held window shown for the first time waits for its place before it is seen, outside the driving lock: no
  // other window's change waits behind it. A later change of this window that came meanwhile drives it instead.
  std::uint64_t change = 0;
  std::optional<X11Window> first_show;
  {
    std::lock_guard lock(mutex_);
    change = ++changes_[window.label];
    const auto it = window_of_.find(window.label);
    const auto seen = applied_.find(window.label);
    if (it != window_of_.end() && seen != applied_.end() && window.shown && !seen->second.shown) first_show = it->second;
  }
  if (first_show) place_before_first_show(*first_show, window);
  std::lock_guard driving(drive_mutex_);
  X11Window real = 0;
  WindowInfo before;
  WindowInfo after;
  {
    std::lock_guard lock(mutex_);
    const auto it = window_of_.find(window.label);
    if (it == window_of_.end()) return;
    if (const auto latest = changes_.find(window.label); latest == changes_.end() || latest->second != change) return;
    real = it->second;
    before = applied_[window.label];
    applied_[window.label] = window;
    after = window;
  }
  drive(real, before, after);
}

void X11Opener::drive(X11Window real, const WindowInfo& before, const WindowInfo& window) {
  // Out of full screen and maximised first: the window manager then puts the window back where it was, and only
  // after that is a new place asked for (asked while the state holds, it is undone or lost).
  const bool leaving_full = window.shown && before.shown && before.fullscreen && !window.fullscreen;
  const bool leaving_max = window.shown && before.shown && before.maximized && !window.maximized;
  // Veiled before it is seen; unveiled once its page has drawn, or has had its time.
  if (frames_ && window.veiled && !before.veiled) frames_->veil(real, first_colour(window));
  if (frames_ && !window.veiled && before.veiled) frames_->unveil(real);
  if (leaving_full) x_->set_fullscreen(real, false);
  if (leaving_max) x_->set_maximized(real, false);
  // A new size alone leaves the window where the desktop has it: a move by the user may not have reached the
  // model yet, and its old place would take the window back.
  if (window.position != before.position) x_->set_bounds(real, rect_of(window));
  else if (window.size != before.size) x_->set_size(real, window.size.width, window.size.height);
  if (window.shown != before.shown) {
    if (window.shown) {
      // The window manager forgets a hidden window's states; they go on again before it is shown.
      x_->set_skip_taskbar(real, !window.entry.in_taskbar);
      x_->set_layer(real, layer_of(window));
      release(real);
      x_->show(real, window.focused);
    } else if (!frames_ || !frames_->held(real)) {
      // A window still held has never been seen: it stays mapped and unseen, its page ready for the next show.
      x_->hide(real);
    }
  } else if (window.shown && window.focused && !before.focused) {
    x_->focus(real);
  }
  if (!window.shown) return;
  if (!leaving_max && (window.maximized != before.maximized || window.shown != before.shown))
    x_->set_maximized(real, window.maximized);
  if (!leaving_full && (window.fullscreen != before.fullscreen || (window.shown != before.shown && window.fullscreen)))
    x_->set_fullscreen(real, window.fullscreen);
  if (window.minimized && (!before.minimized || window.shown != before.shown)) {
    x_->minimize(real);
  } else if (!window.minimized && before.minimized && window.shown == before.shown) {
    x_->show(real, window.focused);
  }
}

void X11Opener::place_before_first_show(X11Window real, const WindowInfo& window) {
  // The window manager makes a mapped window's moves and sizes when it gets to them, which on a busy machine is
  // after the show; a held window would then be seen for a moment where it was before. Its answer is taken as it
  // comes, the place it gives too.
  if (window.shown && frames_ && frames_->held(real)) (void)frames_->place(real, rect_of(window), waits_.place);
}

void X11Opener::release(X11Window real) {
  if (frames_) frames_->release(real);
}

void X11Opener::start_drag(std::string_view label) {
  std::optional<X11Window> window;
  {
    std::lock_guard lock(mutex_);
    if (auto it = window_of_.find(label); it != window_of_.end()) window = it->second;
  }
  if (window) x_->start_drag(*window);
}

std::optional<std::pair<WindowPosition, WindowSize>> X11Opener::live_bounds(std::string_view label) const {
  X11Window real = 0;
  {
    std::lock_guard lock(mutex_);
    const auto it = window_of_.find(label);
    const auto seen = applied_.find(label);
    if (it == window_of_.end() || seen == applied_.end() || !seen->second.shown) return std::nullopt;
    real = it->second;
  }
  const std::optional<X11Rect> now = x_->bounds(real);
  if (!now) return std::nullopt;
  return std::pair(WindowPosition{now->x, now->y}, WindowSize{now->width, now->height});
}

void X11Opener::on_notice(const X11Notice& notice) {
  std::string label;
  Follow follow;
  std::optional<WindowInfo> mapped;
  {
    std::lock_guard lock(mutex_);
    const auto it = label_of_.find(notice.window);
    if (it == label_of_.end()) return;
    label = it->second;
    WindowInfo& seen = applied_[label];
    if (notice.kind == X11Notice::Kind::Mapped) mapped = seen;
    if (notice.kind == X11Notice::Kind::Moved) seen.position = {notice.bounds.x, notice.bounds.y};
    if (notice.kind == X11Notice::Kind::Resized) seen.size = {notice.bounds.width, notice.bounds.height};
    if (notice.kind == X11Notice::Kind::Focused) seen.focused = true;
    if (notice.kind == X11Notice::Kind::StateChanged) {
      seen.minimized = notice.minimized;
      seen.maximized = notice.maximized;
      seen.fullscreen = notice.fullscreen;
    }
    if (notice.kind == X11Notice::Kind::Unfocused) seen.focused = false;
    if (notice.kind == X11Notice::Kind::Destroyed) {
      window_of_.erase(label);
      label_of_.erase(it);
      applied_.erase(label);
    }
    follow = follow_;
  }
  if (mapped) {
    // States written while the window was hidden can be lost: the window manager clears them when it lets a
    // window go, which under load may come after they were written for the next show. Asked for again now that
    // it manages the window.
    x_->set_skip_taskbar(notice.window, !mapped->entry.in_taskbar);
    x_->set_layer(notice.window, layer_of(*mapped));
  }
  if (follow) follow(label, notice);
}

void follow_desktop_notice(AppHandle& app, const std::string& label, const X11Notice& notice) {
  using json = nlohmann::json;
  const X11Rect& b = notice.bounds;
  switch (notice.kind) {
    case X11Notice::Kind::Moved:
      app.windows.follow_desktop(label, [&b](WindowInfo& w) { w.position = {b.x, b.y}; });
      app.events.emit("window:moved", json{{"x", b.x}, {"y", b.y}}.dump(), label);
      break;
    case X11Notice::Kind::Resized:
      app.windows.follow_desktop(label, [&b](WindowInfo& w) { w.size = {b.width, b.height}; });
      app.events.emit("window:resized", json{{"width", b.width}, {"height", b.height}}.dump(), label);
      break;
    case X11Notice::Kind::Focused:
      app.windows.follow_desktop_focus(label);
      app.events.emit("window:focus", "true", label);
      break;
    case X11Notice::Kind::Unfocused:
      app.windows.follow_desktop(label, [](WindowInfo& w) { w.focused = false; });
      app.events.emit("window:focus", "false", label);
      break;
    case X11Notice::Kind::Mapped:
      break;  // the opener has put the window's states on again
    case X11Notice::Kind::ShownEarly:
      diag_log("窗口", label + " 还没显示就已经在屏幕上了，留在那里");
      app.windows.follow_desktop_shown(label);
      break;
    case X11Notice::Kind::StateChanged:
      app.windows.follow_desktop(label, [&notice](WindowInfo& w) {
        w.minimized = notice.minimized;
        w.maximized = notice.maximized;
        w.fullscreen = notice.fullscreen;
        if (notice.minimized) w.focused = false;
      });
      break;
    case X11Notice::Kind::Destroyed:
      if (label == "main") main_page_gone(app);  // its page went with the real window
      // Off the notice thread: a window opened again is found through the notices.
      app.spawn([&app, label] { app.windows.follow_desktop_close(label); });
      break;
    case X11Notice::Kind::DragEntered:
      on_window_drag(app, label, DragStage::Enter, {}, notice.x, notice.y);
      break;
    case X11Notice::Kind::DraggedOver:
      on_window_drag(app, label, DragStage::Over, {}, notice.x, notice.y);
      break;
    case X11Notice::Kind::DragLeft:
      on_window_drag(app, label, DragStage::Leave, {}, notice.x, notice.y);
      break;
    case X11Notice::Kind::Dropped:
      on_window_drag(app, label, DragStage::Drop, notice.paths, notice.x, notice.y);
      break;
  }
}

}  // namespace quibra
