#include "app/control_verbs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "clock/local_time.h"
#include "launcher/app_index.h"
#include "platform/activity.h"
#include "platform/desktop_open.h"
#include "platform/dialogs.h"
#include "platform/now.h"
#include "scheduler/scheduler.h"
#include "shell/host.h"
#include "text/strict_json.h"
#include "app/page_show_hold.h"
#include "windows/windows.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A verb's arguments: a JSON object (an empty body reads as {}), within the depth limit.
std::expected<json, std::string> verb_object(const std::string& body, std::string_view verb) {
  auto args = parse_json_within_limit(body.empty() ? std::string_view("{}") : std::string_view(body));
  if (!args || !args->is_object()) return std::unexpected(fmt::format("{} 要一个 JSON 对象", verb));
  return std::move(*args);
}

// A member, or null when absent.
const json* member(const json& args, const char* key) {
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A string member, or nothing when absent or of another type.
std::optional<std::string> text_member(const json& args, const char* key) {
  const json* value = member(args, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// `pick` for one kind of picker: a path text or null; nothing when the member is absent.
template <typename Push>
std::optional<std::expected<std::string, std::string>> pick_path(const json& args, const char* key, Push push) {
  const json* value = member(args, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_null()) push(std::nullopt);
  else if (value->is_string()) push(fs::path(value->get<std::string>()));
  else return std::expected<std::string, std::string>(std::unexpected(fmt::format("{} 要是路径文字或 null", key)));
  return std::expected<std::string, std::string>("null");
}

// The longest `hold_windows` keeps the registry's lock: a test that never lets go does not stop the program for good.
constexpr std::chrono::seconds kMostWindowsHeld{120};

// A thread of its own that holds the window registry's lock, as a thread of the program stuck in the middle of a
// change would, until let go (at most kMostWindowsHeld). Invariants: `holding` is true from the moment the lock is
// held until the thread lets it go. The thread is joined before the holder goes, and the holder goes with the host,
// before the registry.
class WindowsHolder {
 public:
  explicit WindowsHolder(const WindowRegistry* windows) : windows_(windows) {}
  ~WindowsHolder() { let_go(); }
  WindowsHolder(const WindowsHolder&) = delete;
  WindowsHolder& operator=(const WindowsHolder&) = delete;

  // Holds the lock from now on; answers once it is held (at once when it is held already).
  void hold() {
    std::lock_guard call(calls_);
    if (holding()) return;
    if (thread_.joinable()) thread_.join();  // one that held until its time was up
    {
      std::lock_guard lock(mutex_);
      let_go_ = false;
    }
    thread_ = std::thread([this] {
      windows_->while_locked([this] {
        std::unique_lock inner(mutex_);
        holding_ = true;
        changed_.notify_all();
        (void)changed_.wait_for(inner, kMostWindowsHeld, [this] { return let_go_; });
        holding_ = false;
      });
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return holding_; });
  }

  // Lets go of the lock and waits until it is let go.
  void let_go() {
    std::lock_guard call(calls_);
    {
      std::lock_guard lock(mutex_);
      let_go_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }

 private:
  const WindowRegistry* windows_;
  std::mutex calls_;  // one `hold` or `let_go` at a time
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;  // guarded by mutex_
  bool let_go_ = false;   // guarded by mutex_
  std::thread thread_;    // guarded by calls_
};

// The change of "now" `clock` asks for: {"now": local time} sets it for the whole back end, running on from there,
// or, with "frozen": true, standing still there; without "now", the real clock again.
std::expected<std::function<void()>, std::string> clock_change(const json& args) {
  if (!args.contains("now")) return [] { set_now(std::nullopt); };
  auto now = text_member(args, "now");
  auto at = now ? parse_local(*now) : std::nullopt;
  if (!at) return std::unexpected("now 要是 %Y-%m-%d %H:%M:%S 格式的文字");
  const json* frozen = member(args, "frozen");
  if (frozen != nullptr && !frozen->is_boolean()) return std::unexpected("frozen 要是 true 或 false");
  if (frozen != nullptr && frozen->get<bool>()) return [at = *at] { hold_now(at); };
  return [at = *at] { set_now(at); };
}

void register_test_hooks(Host& host, const ControlTargets& t) {
  // {"index.html": n, …}: how many times each page document was sent (a reloaded page counts again).
  host.add_control("served", [&host](const std::string&) -> Answer {
    json served = json::object();
    for (const auto& [page, count] : host.pages_served()) served[page] = count;
    return served.dump();
  });
  // {"now": local time}: "now" for the whole back end, running on from there; with "frozen": true it stands still
  // there until the next `clock`. {} goes back to the real clock.
  host.add_control("clock", [](const std::string& body) -> Answer {
    auto args = verb_object(body, "clock");
    if (!args) return std::unexpected(args.error());
    auto change = clock_change(*args);
    if (!change) return std::unexpected(change.error());
    (*change)();
    return "null";
  });
  // The answer the next file picker, save dialog or message box gives: {"folder": path or null}, {"file": path
  // or null}, {"save": path or null} or {"button": word}; or {"hold": true} to keep the dialogs shown from now on
  // open, as ones the user has not answered yet (answers the number waiting), {"hold": false} to let them go.
  host.add_control("pick", [scripted = t.scripted](const std::string& body) -> Answer {
    auto args = verb_object(body, "pick");
    if (!args) return std::unexpected(args.error());
    if (auto r = pick_path(*args, "folder", [&](auto p) { scripted->push_folder(std::move(p)); })) return *r;
    if (auto r = pick_path(*args, "file", [&](auto p) { scripted->push_file(std::move(p)); })) return *r;
    if (auto r = pick_path(*args, "save", [&](auto p) { scripted->push_save(std::move(p)); })) return *r;
    if (const json* hold = member(*args, "hold"); hold != nullptr && hold->is_boolean()) {
      scripted->hold(hold->get<bool>());
      return std::to_string(scripted->held());
    }
    if (auto b = text_member(*args, "button")) {
      if (*b == "continue") scripted->push_button(DialogButton::Continue);
      else if (*b == "try") scripted->push_button(DialogButton::TryAgain);
      else if (*b == "cancel") scripted->push_button(DialogButton::Cancel);
      else return std::unexpected("button 只能是 continue、try 或 cancel");
      return "null";
    }
    return std::unexpected("pick 要给出 folder、file、save 或 button");
  });
  // One scheduler pass now; answers what it did once it is done. With "now" (and "frozen") as for `clock`, "now" is
  // set first, where no timed pass can come between it and this pass.
  host.add_control("tick", [scheduler = t.scheduler](const std::string& body) -> Answer {
    auto args = verb_object(body, "tick");
    if (!args) return std::unexpected(args.error());
    std::function<void()> set_clock;
    if (args->contains("now")) {
      auto change = clock_change(*args);
      if (!change) return std::unexpected(change.error());
      set_clock = std::move(*change);
    }
    ReminderLoop* loop = scheduler();
    auto result = loop ? loop->run_pass(set_clock) : std::nullopt;
    if (!result) return std::unexpected("调度还没开始");
    return pass_result_json(*result);
  });
  // {"hold": true|false}: from now on every pass of the launcher index waits at its beginning until let go, whatever
  // else happens (the program's end included). Without "hold", changes nothing. Answers {"held": the passes waiting
  // at the hold}.
  host.add_control("hold_passes", [](const std::string& body) -> Answer {
    auto args = verb_object(body, "hold_passes");
    if (!args) return std::unexpected(args.error());
    if (const json* hold = member(*args, "hold")) {
      if (!hold->is_boolean()) return std::unexpected("hold 要是 true 或 false");
      app_index().hold_passes(hold->get<bool>());
    }
    return json{{"held", app_index().held_passes()}}.dump();
  });
  // {"seconds": n}: the idle time the activity provider reports from now on.
  host.add_control("idle", [activity = t.activity](const std::string& body) -> Answer {
    auto args = verb_object(body, "idle");
    const json* seconds_given = args ? member(*args, "seconds") : nullptr;
    if (seconds_given == nullptr || !seconds_given->is_number_unsigned())
      return std::unexpected("idle 要给出 seconds（不小于 0 的整数）");
    auto seconds = std::min<std::uint64_t>(seconds_given->get<std::uint64_t>(), UINT32_MAX);
    activity->set_idle_seconds(static_cast<std::uint32_t>(seconds));
    return "null";
  });
  // {"busy": true|false}: whether the activity provider reports a full-screen program or presentation.
  host.add_control("busy", [activity = t.activity](const std::string& body) -> Answer {
    auto args = verb_object(body, "busy");
    const json* busy = args ? member(*args, "busy") : nullptr;
    if (busy == nullptr || !busy->is_boolean()) return std::unexpected("busy 要给出 true 或 false");
    activity->set_busy(busy->get<bool>());
    return "null";
  });
  // {"label": window, "tag": the page's drop tag (absent: empty), "paths": [path, …]}: files dropped onto the
  // window, as the window layer reports a drop.
  host.add_control("drop", [drop = t.drop](const std::string& body) -> Answer {
    auto args = verb_object(body, "drop");
    auto label = args ? text_member(*args, "label") : std::nullopt;
    const json* paths = label ? member(*args, "paths") : nullptr;
    if (!label || paths == nullptr || !paths->is_array()) return std::unexpected("drop 要给出 label 和 paths");
    std::vector<std::string> list;
    for (const json& path : *paths) {
      if (!path.is_string()) return std::unexpected("paths 里要都是文字");
      list.push_back(path.get<std::string>());
    }
    drop(*label, text_member(*args, "tag").value_or(""), list);
    return "null";
  });
  // What the program asked the desktop to open, reveal or start so far: [{"how": "open"|"reveal", "target": text},
  // or {"how": "start", "target": argv[0], "argv": [...], "folder": text}, …]. With {"hold": true} the opens and
  // reveals asked from then on wait (as for a desktop helper that has not ended) until {"hold": false}; either
  // answers how many wait now. With {"fail": text} the opens and reveals from then on answer that error (as where
  // nothing on the desktop opens the target), until {"fail": null}; answers null.
  host.add_control("opened", [opened = t.opened](const std::string& body) -> Answer {
    if (opened == nullptr) return std::unexpected(std::string("这一次打开的东西交给了桌面，没有记录"));
    if (auto args = verb_object(body, "opened")) {
      if (const json* hold = member(*args, "hold"); hold != nullptr && hold->is_boolean()) {
        opened->hold(hold->get<bool>());
        return std::to_string(opened->held());
      }
      if (const json* fail = member(*args, "fail"); fail != nullptr && (fail->is_string() || fail->is_null())) {
        opened->fail_with(fail->is_string() ? std::optional(fail->get<std::string>()) : std::nullopt);
        return "null";
      }
    }
    json list = json::array();
    for (const auto& request : opened->requests()) {
      json item = {{"how", request.how}, {"target", request.target}};
      if (request.how == "start") {
        item["argv"] = request.argv;
        item["folder"] = request.folder;
      }
      list.push_back(std::move(item));
    }
    return list.dump();
  });
  // {"label": window}: the model's window as {"shown": bool, "background": the colour it was built with, or null,
  // "page_heard": bool, "first_show_waiting": bool}; null when there is no such window.
  host.add_control("window", [windows = t.windows](const std::string& body) -> Answer {
    auto args = verb_object(body, "window");
    auto label = args ? text_member(*args, "label") : std::nullopt;
    if (!label) return std::unexpected("window 要给出 label");
    const auto window = windows->find(*label);
    if (!window) return "null";
    return json{{"shown", window->shown},
                {"background", window->background ? json(*window->background) : json()},
                {"page_heard", window->page_heard},
                {"first_show_waiting", window->first_show_waiting},
                {"veiled", window->veiled}}
        .dump();
  });
  // {"hold": true|false}: a thread of the program's own takes the window registry's lock and keeps it (as a thread
  // stuck in the middle of a window change would), at most 120 s, or lets it go again. Answers {"held": bool} once
  // the lock is taken or let go. Without "hold", changes nothing.
  host.add_control("hold_windows", [holder = std::make_shared<WindowsHolder>(t.windows)](const std::string& body) -> Answer {
    auto args = verb_object(body, "hold_windows");
    if (!args) return std::unexpected(args.error());
    if (const json* hold = member(*args, "hold")) {
      if (!hold->is_boolean()) return std::unexpected("hold 要是 true 或 false");
      if (hold->get<bool>()) holder->hold();
      else holder->let_go();
    }
    return json{{"held", holder->holding()}}.dump();
  });
  // {"release": bool}: the labels whose page's show is held back, oldest first; with "release" true the shows are
  // then carried out and no more are held. An error when the shows are not held (QUIBRA_TEST_HOLD_PAGE_SHOWS).
  host.add_control("page_shows", [held = t.page_shows](const std::string& body) -> Answer {
    if (held == nullptr) return std::unexpected("页面的显示没有拦着");
    auto args = verb_object(body, "page_shows");
    if (!args) return std::unexpected(args.error());
    const json* release = member(*args, "release");
    const json labels = held->held();
    if (release != nullptr && release->is_boolean() && release->get<bool>()) held->release();
    return labels.dump();
  });
  // {"event": name, "payload": any JSON, "label": window or absent}: sends one event.
  host.add_control("emit", [&host](const std::string& body) -> Answer {
    auto args = verb_object(body, "emit");
    auto event = args ? text_member(*args, "event") : std::nullopt;
    if (!event) return std::unexpected("emit 要给出 event");
    std::string payload = args->contains("payload") ? (*args)["payload"].dump() : "null";
    auto label = text_member(*args, "label");
    host.emit(*event, payload, label ? std::optional<std::string_view>(*label) : std::nullopt);
    return "null";
  });
}

}  // namespace

void register_control_verbs(Host& host, ControlTargets targets, bool test_hooks) {
  host.add_control("open", [open = targets.open_window](const std::string& body) -> Answer {
    auto args = verb_object(body, "open");
    auto label = args ? text_member(*args, "label") : std::nullopt;
    if (!label) return std::unexpected("open 要给出窗口的 label");
    if (!catalogue_entry(*label)) return std::unexpected(fmt::format("没有叫 {} 的窗口", *label));
    auto url = open(*label);
    if (!url) return std::unexpected(url.error());
    return json(*url).dump();
  });
  // The program ends once the answer is written: a caller always hears that its quit was taken.
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  host.add_control(
      "quit", [](const std::string&) -> Answer { return "null"; },
      [quitting, quit = targets.quit] {
        if (!quitting->exchange(true)) quit();
      });
  if (test_hooks) register_test_hooks(host, targets);
}

}  // namespace quibra
