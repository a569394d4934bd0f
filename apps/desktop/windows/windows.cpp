#include "windows/windows.h"


#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "core/published.h"
#include "text/unicode_text.h"
#include "diag/daily_log.h"
#include "platform/random.h"
#include "windows/pixel_scale.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;

// How often the delayed first show looks again for a page not heard from yet, where the test hooks have it wait
// for the page (`Options::first_show_waits_for_page`).
constexpr std::chrono::milliseconds kPageHeardPoll{50};

constexpr std::string_view kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// ---- catalogue ----

// Small windows: fixed size, no shadow, see-through, outside the task bar, the shell's own file-drop handling.
WindowSpec small_window(std::string label, std::string page, std::string title, WindowSize size) {
  return WindowSpec{
      .label = std::move(label),
      .page = std::move(page),
      .title = std::move(title),
      .size = size,
      .transparent = true,
      .takes_focus = true,
      .shell_file_drop = true,
  };
}

// Big windows (main and the note windows): resizable, shadowed, opaque with the theme colour, centred.
WindowSpec big_window(std::string label, std::string page, std::string title, WindowSize size, WindowSize min_size) {
  return WindowSpec{
      .label = std::move(label),
      .page = std::move(page),
      .title = std::move(title),
      .size = size,
      .min_size = min_size,
      .resizable = true,
      .shadow = true,
      .in_taskbar = true,
      .takes_focus = true,
      .theme_background = true,
      .centred = true,
      .relaunch_shows_window = true,
  };
}

// The id of a note window's label "note-<id>": a signed decimal integer of 64 bits written as the program writes
// it (no "+", no leading zero, no "-0"), so that each note has exactly one label.
std::optional<std::int64_t> note_id_of(std::string_view label) {
  constexpr std::string_view prefix = "note-";
  if (!label.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = label.substr(prefix.size());
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (std::to_string(id) != digits) return std::nullopt;
  return id;
}

// ---- white space ----

// ---- tokens and URLs ----

// 256 bits from the kernel's random source, as 64 lower-case hex digits.
std::optional<std::string> make_token() { return random_hex(32); }

// base + page with `t=<token>` added to the page's query, before any fragment.
std::string page_url(std::string_view base_url, std::string_view page, std::string_view token) {
  const std::size_t hash = page.find('#');
  const std::string_view path_and_query = page.substr(0, hash);
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : page.substr(hash);
  std::string url;
  url.reserve(base_url.size() + page.size() + token.size() + 3);
  url.append(base_url).append(path_and_query);
  url.append(path_and_query.find('?') == std::string_view::npos ? "?t=" : "&t=");
  url.append(token).append(fragment);
  return url;
}

std::string missing_window(std::string_view label) { return "没有这个窗口：" + std::string(label); }

WindowPosition centred_on(const WorkArea& area, WindowSize size) {
  return {area.x + (area.width - size.width) / 2, area.y + std::max(0, (area.height - size.height) / 2)};
}

// ---- generations ----

std::mutex g_gen_mutex;
// Label → generation; guarded by g_gen_mutex, which is held only for one lookup or increment.
std::map<std::string, std::uint64_t, std::less<>>& generations() {
  static std::map<std::string, std::uint64_t, std::less<>> map;
  return map;
}

}  // namespace

// ---- catalogue ----

std::optional<WindowSpec> catalogue_entry(std::string_view label, bool flash_open, WindowSize main_size) {
  if (label == "main") {
    WindowSpec entry = big_window("main", "index.html", "趣布", main_size, {760, 520});
    entry.hides_on_close = true;
    entry.delayed_first_show = true;
    return entry;
  }
  if (label == "onboard") {
    WindowSpec entry = small_window("onboard", "onboard.html", "趣布", {548, 520});
    entry.in_taskbar = true;
    entry.relaunch_shows_window = true;
    entry.delayed_first_show = true;
    return entry;
  }
  if (label == "flash") {
    WindowSpec entry = small_window("flash", flash_open ? "flash.html#open" : "flash.html", "快捷框", {688, 200});
    entry.always_on_top = true;
    return entry;
  }
  if (label == "qnote") {
    WindowSpec entry = small_window("qnote", "qnote.html", "快速记笔记", {488, 330});
    entry.always_on_top = true;
    entry.shell_file_drop = false;
    entry.hides_on_close = true;
    entry.relaunch_shows_window = true;
    return entry;
  }
  if (label == "remind") {
    WindowSpec entry = small_window("remind", "remind.html", "趣布提醒", {400, 260});
    entry.always_on_top = true;
    entry.takes_focus = false;
    return entry;
  }
  if (label == "morning") {
    WindowSpec entry = small_window("morning", "morning.html", "早上好", {476, 520});
    entry.always_on_top = true;
    return entry;
  }
  if (label == "wrap") {
    WindowSpec entry = small_window("wrap", "wrap.html", "今天收个尾", {476, 480});
    entry.always_on_top = true;
    return entry;
  }
  if (label == "widget") {
    WindowSpec entry = small_window("widget", "widget.html", "趣布桌面组件", {332, 400});
    entry.takes_focus = false;
    return entry;
  }
  if (const auto id = note_id_of(label)) {
    const std::string text = std::to_string(*id);
    WindowSpec entry = big_window("note-" + text, "note.html?id=" + text, "趣布笔记", {980, 680}, {560, 400});
    entry.delayed_first_show = true;
    return entry;
  }
  return std::nullopt;
}

std::string webview_browser_args() {
  std::string args(kBrowserArgs);
  if (const char* extra = std::getenv("QUIBRA_WEBVIEW_ARGS")) {
    const std::string_view trimmed = trim_unicode_space(extra);
    if (!trimmed.empty()) args.append(" ").append(trimmed);
  }
  return args;
}

std::string_view theme_background(std::optional<std::uint32_t> apps_use_light_theme) {
  return apps_use_light_theme == 0u ? "#17130f" : "#f6f1ec";
}

std::uint64_t bump_window_gen(std::string_view label) {
  std::lock_guard lock(g_gen_mutex);
  auto& map = generations();
  auto it = map.find(label);
  if (it == map.end()) it = map.emplace(std::string(label), 0).first;
  return ++it->second;
}

std::uint64_t window_gen(std::string_view label) {
  std::lock_guard lock(g_gen_mutex);
  const auto& map = generations();
  const auto it = map.find(label);
  return it == map.end() ? 0 : it->second;
}

// ---- opener ----

std::expected<void, std::string> ModelOnlyOpener::open(const WindowInfo&, const std::string&) { return {}; }

void ModelOnlyOpener::close(std::string_view) {}

// ---- registry ----

// The registry's state. `options` is fixed at construction. Under `mutex`: `windows` holds one entry per existing
// window keyed by its label, and `label_by_token` holds exactly one entry per window, its token → its label.
// Scheduled work holds a weak pointer, so it does nothing once the registry is gone.
struct WindowRegistry::Impl {
  struct Entry {
    WindowInfo info;
    std::string token;  // 64 hex digits; never logged
  };

  explicit Impl(Options opts) : options(std::move(opts)) {
    if (!options.opener) options.opener = std::make_shared<ModelOnlyOpener>();
  }

  // Physical pixels per logical pixel for a window with these bounds.
  double scale_at(WindowPosition position, WindowSize size) const {
    return options.scale_at ? usable_scale(options.scale_at(position, size)) : 1.0;
  }
  // The scale of a new window: that of the middle of the primary work area.
  double new_window_scale() const {
    const WorkArea& a = options.work_area;
    return scale_at({a.x + a.width / 2, a.y + a.height / 2}, {0, 0});
  }
  WorkArea work_area_at(WindowPosition position, WindowSize size) const {
    return options.work_area_at ? options.work_area_at(position, size) : options.work_area;
  }
  // The window's position and inner size: where the real window is now when the opener can say, else the model's.
  // Asked without the lock held (the opener asks the desktop).
  std::expected<std::pair<WindowPosition, WindowSize>, std::string> bounds_of(std::string_view label) const {
    auto modelled = ask(label, [](const WindowInfo& w) { return std::pair(w.position, w.size); });
    if (!modelled) return modelled;
    if (auto live = options.opener->live_bounds(label)) return *live;
    return modelled;
  }
  // `size` held at the window's minimum size (logical in the catalogue) at `scale`.
  static WindowSize at_least_minimum(const WindowInfo& w, WindowSize size, double scale) {
    const WindowSize least = w.entry.min_size ? physical_size(as_logical(*w.entry.min_size), scale) : WindowSize{1, 1};
    return {std::max(size.width, least.width), std::max(size.height, least.height)};
  }

  // The model's lock for a change of it: before the lock is let go, the glance is published again from the model as
  // it is then, so that `glance` always answers the model as it was after its last change.
  class Changing {
   public:
    explicit Changing(Impl& impl) : impl_(impl), lock_(impl.mutex) {}
    ~Changing() { impl_.publish_glances_locked(); }
    Changing(const Changing&) = delete;
    Changing& operator=(const Changing&) = delete;

   private:
    Impl& impl_;
    std::lock_guard<std::mutex> lock_;
  };

  using Glances = std::map<std::string, WindowGlance, std::less<>>;
  void publish_glances_locked() {
    Glances all;
    for (const auto& [label, entry] : windows) all.emplace(label, WindowGlance{entry.info.shown, entry.info.focused});
    glances.set(std::move(all));
  }

  Options options;

  mutable std::mutex mutex;
  std::string base_url;                                          // guarded by mutex
  std::uint64_t revisions = 0;                                   // guarded by mutex: the last copy's revision
  std::map<std::string, Entry, std::less<>> windows;             // guarded by mutex
  std::unordered_map<std::string, std::string> label_by_token;   // guarded by mutex
  // Each window's shown and focused state as `windows` held them when the lock was last let go after a change;
  // read without the lock.
  Published<Glances> glances;
  mutable std::mutex listeners_mutex;                             // never held together with mutex
  std::vector<std::function<void(std::string_view)>> removal_listeners;  // guarded by listeners_mutex

  // Applies `f` to the window's info under the lock, when `when` holds for it (the opener is told nothing
  // otherwise).
  template <typename F, typename When = bool (*)(const WindowInfo&)>
  std::expected<void, std::string> change(std::string_view label, F&& f,
                                          When&& when = [](const WindowInfo&) { return true; }) {
    WindowInfo after;
    {
      Changing lock(*this);
      const auto it = windows.find(label);
      if (it == windows.end()) return std::unexpected(missing_window(label));
      if (!when(it->second.info)) return {};
      f(it->second.info);
      after = copy_for_opener_locked(it->second.info);
    }
    options.opener->apply(after);
    return {};
  }

  // The window's model as the opener is to follow it, stamped with the next revision. Called with the lock held.
  WindowInfo copy_for_opener_locked(const WindowInfo& info) {
    WindowInfo copy = info;
    copy.revision = ++revisions;
    return copy;
  }

  // Tells the opener the window's current model (after a change made outside `change`).
  void applied(std::string_view label) {
    std::optional<WindowInfo> info;
    {
      std::lock_guard lock(mutex);
      const auto it = windows.find(label);
      if (it != windows.end()) info = copy_for_opener_locked(it->second.info);
    }
    if (info) options.opener->apply(*info);
  }

  // Answers `f(info)` under the lock.
  template <typename F>
  auto ask(std::string_view label, F&& f) const -> std::expected<decltype(f(std::declval<const WindowInfo&>())),
                                                                  std::string> {
    std::lock_guard lock(mutex);
    const auto it = windows.find(label);
    if (it == windows.end()) return std::unexpected(missing_window(label));
    return f(it->second.info);
  }

  // Focus moves to `label`; every other window loses it. Called with the lock held.
  void focus_only_locked(std::string_view label) {
    for (auto& [name, entry] : windows) entry.info.focused = name == label;
  }

  // Removes the window when `keep_if` says nothing against it; tells the opener and the listener afterwards.
  template <typename Keep>
  bool remove_unless(std::string_view label, Keep&& keep_if) {
    {
      Changing lock(*this);
      const auto it = windows.find(label);
      if (it == windows.end() || keep_if(it->second)) return false;
      label_by_token.erase(it->second.token);
      windows.erase(it);
    }
    options.opener->close(label);
    notify_change();
    std::vector<std::function<void(std::string_view)>> listeners;
    {
      std::lock_guard lock(listeners_mutex);
      listeners = removal_listeners;
    }
    for (const auto& listener : listeners) listener(label);
    return true;
  }

  // Marks the window as waiting for its page's first show (when its page has been heard from, or `waiting` is
  // false); answers whether it now waits. Only the model changes: the real window has nothing to follow.
  bool mark_first_show_waiting(std::string_view label, bool waiting) {
    std::lock_guard lock(mutex);
    const auto it = windows.find(label);
    if (it == windows.end()) return false;
    WindowInfo& w = it->second.info;
    w.first_show_waiting = waiting && w.page_heard;
    return w.first_show_waiting;
  }

  // The delayed first show's look at `label` (`first_show_later`): shown unless shown already, gone, or (with a
  // generation) shown or hidden meanwhile; a page heard from gets until kFirstShowLimit to show it itself.
  static void look_at_first_show(const std::weak_ptr<Impl>& weak, const std::string& label,
                                 std::optional<std::uint64_t> unchanged_gen) {
    // Still as it was built: neither shown nor hidden since (a window the user or the program hid stays hidden
    // until one of them opens it again), and with a generation, that generation unchanged.
    const auto still_unshown = [label, unchanged_gen](Impl& self) {
      const auto as_built = self.ask(label, [](const WindowInfo& w) { return !w.shown && w.first_show_due; });
      if (as_built && !*as_built &&
          self.ask(label, [](const WindowInfo& w) { return !w.shown; }).value_or(false))
        diag_log("窗口", label + " 还没显示就被藏起来了，不再自动显示");
      return as_built && *as_built && (!unchanged_gen || window_gen(label) == *unchanged_gen);
    };
    const auto self = weak.lock();
    if (!self || !still_unshown(*self)) return;
    if (self->options.first_show_waits_for_page &&
        !self->ask(label, [](const WindowInfo& w) { return w.page_heard; }).value_or(true)) {
      self->schedule(kPageHeardPoll, [weak, label, unchanged_gen] { look_at_first_show(weak, label, unchanged_gen); });
      return;
    }
    if (!self->mark_first_show_waiting(label, true)) {
      // The page has not started: what the browser shows until it draws is covered with the theme background.
      (void)self->show_window(label, true);
      if (!self->ask(label, [](const WindowInfo& w) { return w.veiled; }).value_or(false)) return;
      self->schedule(kFirstShowLimit, [weak, label] {
        const auto again = weak.lock();
        if (!again) return;
        (void)again->change(
            label, [](WindowInfo& w) { w.veiled = false; }, [](const WindowInfo& w) { return w.veiled; });
      });
      return;
    }
    // The page runs and is drawing: it shows its window itself, drawn; only a page stuck on the way is overruled.
    diag_log("窗口", label + " 的页面还在准备，等它自己显示");
    self->schedule(kFirstShowLimit - kFirstShowDelay, [weak, label, still_unshown] {
      const auto again = weak.lock();
      if (!again) return;
      (void)again->mark_first_show_waiting(label, false);
      if (still_unshown(*again)) (void)again->show_window(label);
    });
  }

  void notify_change() const {
    if (options.on_change) options.on_change();
  }

  void schedule(std::chrono::milliseconds delay, std::function<void()> work) const {
    if (options.schedule) options.schedule(delay, std::move(work));
  }

  // `veil`: shown before its page has drawn (`WindowInfo::veiled`, for a window with a theme background).
  std::expected<void, std::string> show_window(std::string_view label, bool veil = false) {
    {
      std::lock_guard lock(mutex);
      if (!windows.contains(label)) return std::unexpected(missing_window(label));
    }
    bump_window_gen(label);
    {
      Changing lock(*this);
      const auto it = windows.find(label);
      if (it == windows.end()) return std::unexpected(missing_window(label));
      it->second.info.minimized = false;
      it->second.info.shown = true;
      it->second.info.first_show_due = false;
      if (veil && it->second.info.background) it->second.info.veiled = true;
      focus_only_locked(label);
    }
    applied(label);
    return {};
  }

  std::expected<WindowInfo, std::string> build_failed(const WindowSpec& entry, std::string error) {
    diag_log("窗口", "窗口没建成：" + error);
    if (options.relaunch) options.relaunch(entry.relaunch_shows_window);
    return std::unexpected(std::move(error));
  }

  std::expected<WindowInfo, std::string> build(std::string_view label, bool flash_open) {
    const WindowSize main_size = options.main_size ? options.main_size() : kMainSizeFallback;
    std::optional<WindowSpec> entry = catalogue_entry(label, flash_open, main_size);
    if (!entry) return std::unexpected("没有叫“" + std::string(label) + "”的窗口");

    WindowInfo info;
    info.label = entry->label;
    info.entry = *entry;
    info.first_show_due = entry->delayed_first_show;
    info.size = physical_size(as_logical(entry->size), new_window_scale());
    info.position = entry->centred ? centred_on(options.work_area, info.size)
                                  : WindowPosition{options.work_area.x, options.work_area.y};
    if (entry->theme_background) {
      const auto light = options.apps_use_light_theme ? options.apps_use_light_theme() : std::nullopt;
      info.background = std::string(theme_background(light));
    }

    const std::optional<std::string> made = make_token();
    std::string url;
    {
      Changing lock(*this);
      if (windows.contains(info.label)) {
        return std::unexpected("window with label `" + info.label + "` already exists");
      }
      if (made) {
        info.revision = ++revisions;
        url = page_url(base_url, entry->page, *made);
        label_by_token.emplace(*made, info.label);
        windows.emplace(info.label, Entry{info, *made});
      }
    }
    if (!made) return build_failed(*entry, "系统的随机数取不到，窗口没法生成凭证");
    const std::string& token = *made;

    std::expected<void, std::string> opened = options.opener->open(info, url);
    if (!opened) {
      // Only this build's window goes; one made meanwhile under the same label after a close stays.
      remove_unless(info.label, [&token](const Entry& entry) { return entry.token != token; });
      return build_failed(*entry, std::move(opened.error()));
    }
    notify_change();
    return info;
  }
};

WindowRegistry::WindowRegistry(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

WindowRegistry::~WindowRegistry() = default;

void WindowRegistry::set_base_url(std::string base_url) {
  std::lock_guard lock(impl_->mutex);
  impl_->base_url = std::move(base_url);
}

std::expected<WindowInfo, std::string> WindowRegistry::build(std::string_view label, bool flash_open) {
  return impl_->build(label, flash_open);
}

void WindowRegistry::add_removal_listener(std::function<void(std::string_view label)> listener) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->removal_listeners.push_back(std::move(listener));
}

std::optional<std::string> WindowRegistry::label_for_token(std::string_view token) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->label_by_token.find(std::string(token));
  if (it == impl_->label_by_token.end()) return std::nullopt;
  return it->second;
}

std::optional<WindowInfo> WindowRegistry::find(std::string_view label) const {
  auto info = impl_->ask(label, [](const WindowInfo& w) { return w; });
  if (!info) return std::nullopt;
  return *std::move(info);
}

std::optional<WindowGlance> WindowRegistry::glance(std::string_view label) const {
  const std::shared_ptr<const Impl::Glances> all = impl_->glances.load();
  const auto it = all->find(label);
  if (it == all->end()) return std::nullopt;
  return it->second;
}

void WindowRegistry::while_locked(const std::function<void()>& f) const {
  std::lock_guard lock(impl_->mutex);
  f();
}

std::vector<WindowInfo> WindowRegistry::list() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<WindowInfo> all;
  all.reserve(impl_->windows.size());
  for (const auto& [label, entry] : impl_->windows) all.push_back(entry.info);
  return all;
}

std::optional<std::string> WindowRegistry::url_for(std::string_view label) const {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::nullopt;
  return page_url(impl_->base_url, it->second.info.entry.page, it->second.token);
}

std::expected<void, std::string> WindowRegistry::show_window(std::string_view label) {
  return impl_->show_window(label);
}

std::expected<void, std::string> WindowRegistry::show(std::string_view label) {
  {
    Impl::Changing lock(*impl_);
    const auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return std::unexpected(missing_window(label));
    it->second.info.shown = true;
    it->second.info.first_show_due = false;
    it->second.info.veiled = false;  // the page shows its window once it has drawn
    if (it->second.info.entry.takes_focus) impl_->focus_only_locked(label);
  }
  impl_->applied(label);
  return {};
}

std::expected<void, std::string> WindowRegistry::show_quiet(std::string_view label) {
  return impl_->change(label, [](WindowInfo& w) {
    w.shown = true;
    w.first_show_due = false;
    w.veiled = false;
  });
}

std::expected<void, std::string> WindowRegistry::hide(std::string_view label) {
  return impl_->change(label, [](WindowInfo& w) {
    w.shown = false;
    w.first_show_due = false;
    w.focused = false;
  });
}

std::expected<void, std::string> WindowRegistry::close(std::string_view label) {
  const auto held = impl_->ask(label, [](const WindowInfo& w) { return w.holds_close; });
  if (!held) return std::unexpected(held.error());
  if (*held) {
    if (impl_->options.close_requested) impl_->options.close_requested(label);
    return {};
  }
  return close_unheld(label);
}

std::expected<void, std::string> WindowRegistry::close_unheld(std::string_view label) {
  const auto hides = impl_->ask(label, [](const WindowInfo& w) { return w.entry.hides_on_close; });
  if (!hides) return std::unexpected(hides.error());
  if (*hides) {
    on_main_close(label);
    return {};
  }
  return destroy(label);
}

std::expected<bool, std::string> WindowRegistry::hold_close(std::string_view label, bool hold) {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->windows.find(label);
  if (it == impl_->windows.end()) return std::unexpected(missing_window(label));
  WindowInfo& w = it->second.info;
  w.holds_close = hold;
  const bool pending = hold && w.close_pending;
  w.close_pending = false;
  return pending;
}

void WindowRegistry::follow_desktop_close(std::string_view label) {
  bool held = false;
  {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    WindowInfo& w = it->second.info;
    held = w.holds_close;
    // The page that held closes is gone with its real window; the one opened again takes them anew.
    w.holds_close = false;
    w.close_pending = held;
  }
  if (held) {
    impl_->applied(label);
    return;
  }
  (void)close_unheld(label);
}

std::expected<void, std::string> WindowRegistry::destroy(std::string_view label) {
  if (!impl_->remove_unless(label, [](const Impl::Entry&) { return false; })) {
    return std::unexpected(missing_window(label));
  }
  return {};
}

std::expected<void, std::string> WindowRegistry::set_focus(std::string_view label) {
  {
    Impl::Changing lock(*impl_);
    if (!impl_->windows.contains(label)) return std::unexpected(missing_window(label));
    impl_->focus_only_locked(label);
  }
  impl_->applied(label);
  return {};
}

std::expected<void, std::string> WindowRegistry::start_dragging(std::string_view label) {
  if (!find(label)) return std::unexpected(missing_window(label));
  impl_->options.opener->start_drag(label);
  return {};
}

void WindowRegistry::follow_desktop(std::string_view label, const std::function<void(WindowInfo&)>& f) {
  Impl::Changing lock(*impl_);
  const auto it = impl_->windows.find(label);
  if (it != impl_->windows.end()) f(it->second.info);
}

void WindowRegistry::follow_desktop_shown(std::string_view label) {
  Impl::Changing lock(*impl_);
  const auto it = impl_->windows.find(label);
  if (it == impl_->windows.end() || !it->second.info.first_show_due) return;
  it->second.info.shown = true;
  it->second.info.first_show_due = false;
}

void WindowRegistry::follow_desktop_focus(std::string_view label) {
  Impl::Changing lock(*impl_);
  if (impl_->windows.contains(label)) impl_->focus_only_locked(label);
}

std::expected<void, std::string> WindowRegistry::minimize(std::string_view label) {
  return impl_->change(label, [](WindowInfo& w) {
    w.minimized = true;
    w.focused = false;
  });
}

std::expected<void, std::string> WindowRegistry::unminimize(std::string_view label) {
  return impl_->change(label, [](WindowInfo& w) { w.minimized = false; });
}

std::expected<void, std::string> WindowRegistry::toggle_maximize(std::string_view label) {
  return impl_->change(label, [](WindowInfo& w) { w.maximized = !w.maximized; });
}

std::expected<void, std::string> WindowRegistry::unmaximize(std::string_view label) {
  return impl_->change(label, [](WindowInfo& w) { w.maximized = false; });
}

std::expected<void, std::string> WindowRegistry::center(std::string_view label) {
  const auto bounds = impl_->bounds_of(label);
  if (!bounds) return std::unexpected(bounds.error());
  const WorkArea area = impl_->work_area_at(bounds->first, bounds->second);
  return impl_->change(label, [&area](WindowInfo& w) { w.position = centred_on(area, w.size); });
}

std::expected<void, std::string> WindowRegistry::reset_place(std::string_view label, LogicalSize size) {
  const auto bounds = impl_->bounds_of(label);
  if (!bounds) return std::unexpected(bounds.error());
  const auto scale = scale_factor(label);
  if (!scale) return std::unexpected(scale.error());
  const WorkArea area = impl_->work_area_at(bounds->first, bounds->second);
  return impl_->change(label, [&area, size, scale = *scale](WindowInfo& w) {
    w.maximized = false;
    w.size = Impl::at_least_minimum(w, physical_size(size, scale), scale);
    w.position = centred_on(area, w.size);
  });
}

std::expected<void, std::string> WindowRegistry::set_size(std::string_view label, LogicalSize size) {
  const auto scale = scale_factor(label);
  if (!scale) return std::unexpected(scale.error());
  return set_physical_size(label, physical_size(size, *scale));
}

std::expected<void, std::string> WindowRegistry::set_physical_size(std::string_view label, WindowSize size) {
  const auto scale = scale_factor(label);
  if (!scale) return std::unexpected(scale.error());
  return impl_->change(label, [size, scale = *scale](WindowInfo& w) { w.size = Impl::at_least_minimum(w, size, scale); });
}

std::expected<void, std::string> WindowRegistry::set_position(std::string_view label, WindowPosition position) {
  return impl_->change(label, [position](WindowInfo& w) { w.position = position; });
}

std::expected<void, std::string> WindowRegistry::set_title(std::string_view label, std::string title) {
  return impl_->change(label, [&title](WindowInfo& w) { w.entry.title = std::move(title); });
}

std::expected<void, std::string> WindowRegistry::set_fullscreen(std::string_view label, bool fullscreen) {
  return impl_->change(label, [fullscreen](WindowInfo& w) { w.fullscreen = fullscreen; });
}

std::expected<void, std::string> WindowRegistry::set_zoom(std::string_view label, double zoom) {
  if (!std::isfinite(zoom) || zoom <= 0) return std::unexpected("缩放比例要大于 0");
  return impl_->change(label, [zoom](WindowInfo& w) { w.zoom = zoom; });
}

std::expected<bool, std::string> WindowRegistry::is_fullscreen(std::string_view label) const {
  return impl_->ask(label, [](const WindowInfo& w) { return w.fullscreen; });
}

std::expected<bool, std::string> WindowRegistry::is_maximized(std::string_view label) const {
  return impl_->ask(label, [](const WindowInfo& w) { return w.maximized; });
}

std::expected<bool, std::string> WindowRegistry::is_minimized(std::string_view label) const {
  return impl_->ask(label, [](const WindowInfo& w) { return w.minimized; });
}

std::expected<bool, std::string> WindowRegistry::is_visible(std::string_view label) const {
  return impl_->ask(label, [](const WindowInfo& w) { return w.shown; });
}

std::expected<WindowSize, std::string> WindowRegistry::inner_size(std::string_view label) const {
  return impl_->ask(label, [](const WindowInfo& w) { return w.size; });
}

std::expected<WindowPosition, std::string> WindowRegistry::outer_position(std::string_view label) const {
  return impl_->ask(label, [](const WindowInfo& w) { return w.position; });
}

std::expected<double, std::string> WindowRegistry::scale_factor(std::string_view label) const {
  const auto bounds = impl_->bounds_of(label);
  if (!bounds) return std::unexpected(bounds.error());
  return impl_->scale_at(bounds->first, bounds->second);
}

void WindowRegistry::on_main_close(std::string_view label) {
  const std::optional<WindowInfo> info = find(label);
  if (!info) return;
  if (label == "main" && impl_->options.remember_main_rect) impl_->options.remember_main_rect(*info);
  (void)hide(label);
  const std::uint64_t generation = bump_window_gen(label);

  impl_->schedule(impl_->options.hidden_destroy_delay, [weak = std::weak_ptr<Impl>(impl_), label = std::string(label), generation] {
    const auto self = weak.lock();
    if (!self || window_gen(label) != generation) return;
    // Visibility is checked under the same lock as the removal, so a window shown again is never destroyed.
    self->remove_unless(label, [](const Impl::Entry& entry) { return entry.info.shown; });
  });
}

void WindowRegistry::later(std::chrono::milliseconds delay, std::function<void()> work) {
  impl_->schedule(delay, [weak = std::weak_ptr<Impl>(impl_), work = std::move(work)] {
    if (weak.lock()) work();
  });
}

void WindowRegistry::first_show_later(std::string_view label, std::optional<std::uint64_t> unchanged_gen) {
  impl_->schedule(impl_->options.first_show_delay,
                  [weak = std::weak_ptr<Impl>(impl_), label = std::string(label), unchanged_gen] {
                    Impl::look_at_first_show(weak, label, unchanged_gen);
                  });
}

void WindowRegistry::page_heard(std::string_view label) {
  std::lock_guard lock(impl_->mutex);
  const auto it = impl_->windows.find(label);
  if (it != impl_->windows.end()) it->second.info.page_heard = true;
}

}  // namespace quibra
