#include "app/process.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ai/ai_commands.h"
#include "attachments/attachment_commands.h"
#include "attachments/open_commands.h"
#include "export/diag_commands.h"
#include "export/export_commands.h"
#include "export/restore_commands.h"
#include "config/config_data.h"
#include "db/kv.h"
#include "db/sqlite.h"
#include "diag/daily_log.h"
#include "db/db_commands.h"
#include "core/app.h"
#include "app/app_context.h"
#include "app/control_verbs.h"
#include "app/core_commands.h"
#include "app/desktop_verbs.h"
#include "app/display_lost.h"
#include "desktop/code_paste.h"
#include "desktop/desktop_service_commands.h"
#include "desktop/hotkeys.h"
#include "desktop/selection_grab.h"
#include "desktop/tray.h"
#include "platform/autostart.h"
#include "platform/color_scheme.h"
#include "platform/delayed_call.h"
#include "platform/hotkeys.h"
#include "platform/sni_tray.h"
#include "platform/x11_clipboard.h"
#include "platform/x11_errors.h"
#include "platform/x11_keys.h"
#include "platform/x11_paste.h"
#include "platform/x11_selection.h"
#include "core/dispatch.h"
#include "platform/relaunch.h"
#include "app/page_show_hold.h"
#include "app/startup.h"
#include "app/switches.h"
#include "filesearch/filesearch_commands.h"
#include "filesearch/private_index.h"
#include "launcher/app_index.h"
#include "launcher/index_watch.h"
#include "launcher/launcher_commands.h"
#include "windows/open_paths.h"
#include "windows/small_windows.h"
#include "location/location_commands.h"
#include "notes/convert_commands.h"
#include "notes/inbox_commands.h"
#include "notes/draft_commands.h"
#include "notes/note_commands.h"
#include "notes/trash_commands.h"
#include "onboard/onboard_commands.h"
#include "otp/code_copy.h"
#include "otp/otp_commands.h"
#include "platform/activity.h"
#include "platform/x11_activity.h"
#include "platform/app_folder.h"
#include "platform/browser_check.h"
#include "windows/chromium_window.h"
#include "platform/clipboard.h"
#include "platform/desktop_open.h"
#include "platform/dialogs.h"
#include "platform/now.h"
#include "platform/private_files.h"
#include "platform/run_program.h"
#include "platform/x11_screens.h"
#include "platform/zenity_dialogs.h"
#include "reminders/focus.h"
#include "reminders/hooks.h"
#include "reminders/reminder_commands.h"
#include "scheduler/scheduler.h"
#include "settings/settings_commands.h"
#include "sounds/sounds.h"
#include "shell/assets.h"
#include "shell/host.h"
#include "terms/terms.h"
#include "terms/terms_commands.h"
#include "update/update_commands.h"
#include "update/updater.h"
#include "app/runtime_file.h"
#include "windows/desktop_commands.h"
#include "windows/dropped_files.h"
#include "windows/launch_table.h"
#include "windows/main_nav.h"
#include "windows/main_window.h"
#include "windows/placement.h"
#include "windows/shell_commands.h"
#include "windows/small_windows.h"
#include "windows/widget_window.h"
#include "windows/x11_opener.h"
#include "app/single_instance.h"
#include "anchors/trust_anchors.h"
#include "sync/backup_commands.h"
#include "sync/backup_pass.h"
#include "sync/backup_record.h"
#include "sync/account_commands.h"
#include "sync/space_file.h"
#include "sync/hosted_commands.h"
#include "sync/sync_commands.h"
#include "sync/sync_service.h"
#include "sync/sync_state.h"
#include "sync/ws/tls_stream.h"
#include "windows/window_commands.h"
#include "windows/windows.h"
#include "wrapup/wrapup.h"

namespace quibra {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMissingRuntimeCaption = "趣布：还差一个组件";
constexpr std::string_view kMissingRuntimeText =
    "趣布的界面要用到 Chromium 浏览器，这台电脑上还没有装。\n\n"
    "装好 Chromium（例如 sudo apt-get install chromium）后再打开趣布就行。你的数据不受影响。\n\n"
    "也可以加上 --headless 启动，再用任意浏览器打开它给出的地址。";

// The page runtime is missing: say so where the user can see it (a start from the desktop or the log-on entry has
// no terminal), then end.
void show_missing_runtime() { show_stopping_message(kMissingRuntimeCaption, kMissingRuntimeText); }

// A variable of the environment holding a whole number (decimal digits only, at most 9); nothing otherwise.
std::optional<std::uint32_t> whole_number_env(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  const std::string_view digits(text);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || digits.size() > 9 || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// A quit ends the program within 2 s of being asked: it waits this long at most, in all, for what it waits for
// (the answers of the calls under way, a build of the private file index, a pass of the launcher index); the rest
// of the 2 s is for ending the program.
constexpr std::chrono::milliseconds kQuitWaits{1500};

constexpr std::string_view kNoTlsCaption = "趣布：启动不了";

// The TLS client configuration could not be built (the system's OpenSSL refused it): shown the same way, then end.
void show_no_tls(std::string_view error) {
  show_stopping_message(kNoTlsCaption,
                        fmt::format("趣布没能准备好加密连接（TLS）：{}。\n\n"
                                    "这多半是这台电脑的 OpenSSL 设置出了问题（例如 OPENSSL_CONF 指向的文件）。"
                                    "改好后再打开趣布就行。你的数据不受影响。",
                                    error));
}

// Everything the running program is made of. Built once by process_main; lives until the process ends.
struct Program {
  Switches switches;
  bool headless = false;
  fs::path app_folder;
  fs::path runtime_file;
  std::unique_ptr<AssetTable> assets;
  AppState state;
  std::unique_ptr<WindowRegistry> windows;
  // The user's activity as the scheduler reads it: from the X display when there is one; the test hooks `idle`
  // and `busy` set it in place of what the display says.
  std::unique_ptr<ActivityOverride> activity = std::make_unique<ActivityOverride>();
  // The scheduler; started as the last background task of the start-up. Declared before the host so that it
  // outlives the host's threads.
  std::unique_ptr<ReminderLoop> scheduler;
  // The wait between two passes, on a thread of its own, which then runs the pass: a pass that comes due wakes
  // that one thread, not every thread of the host's event loop nor one of the service lane's. Goes before the
  // host's threads and after the scheduler it calls.
  DelayedCall pass_timer{"pass timer"};
  std::unique_ptr<Host> host;
  std::unique_ptr<AppHandle> app;
  // Test hooks only (QUIBRA_TEST_HOLD_PAGE_SHOWS=1): the pages' own shows held until the `page_shows` verb lets
  // them through; null otherwise.
  std::unique_ptr<PageShowHold> page_show_hold;
  // The desktop's colour scheme, read at start and again when the desktop says it changed: the theme colour of new
  // windows and the tray's image set. Declared after the host and the handle: its bus thread, which refreshes the
  // tray through them, ends first.
  std::unique_ptr<DesktopLightTheme> light_theme = std::make_unique<DesktopLightTheme>();
  // The sync status, the credential file and the link's environment; `state.sync.services` points here.
  std::unique_ptr<SyncServices> sync;
  std::unique_ptr<Dispatcher> dispatcher;
  std::shared_ptr<Updater> updater;
  std::shared_ptr<TermsFeed> terms = std::make_shared<TermsFeed>();
  // The system's dialogs; with the test hooks, answers scripted through the `pick` verb.
  std::unique_ptr<Dialogs> dialogs;
  ScriptedDialogs* scripted = nullptr;
  // Opening paths and links; with the test hooks, a recorder read through the `opened` verb.
  std::unique_ptr<DesktopOpener> opener;
  RecordingOpener* recording = nullptr;
  // The browser the windows open in, ended with the program; null when headless.
  std::shared_ptr<ChromiumOpener> browser;
  // The clipboard that copied codes and secrets go to: the X display's with a display (and without the test
  // hooks), else kept in memory.
  std::unique_ptr<Clipboard> clipboard = std::make_unique<MemoryClipboard>();
  // The global shortcuts: grabbed on the X display, or only modelled without one (`model_hotkeys` then points at
  // them, for the test hooks).
  std::unique_ptr<HotkeyGrabber> hotkeys;
  ModelHotkeys* model_hotkeys = nullptr;
  // Where the quick-box shortcut reads the selected text; none without a display. `primary` is the same reader on
  // the X display (null without one).
  std::unique_ptr<SelectionReader> selection;
  X11PrimarySelection* primary = nullptr;
  // How long a grab waits for the selection's owner (longer only with the test hooks). Set before the keys are read.
  std::chrono::milliseconds selection_give_up = kSelectionGiveUp;
  // Grabs of the selection under way (the shortcut's openings of the quick box).
  std::atomic<int> grabs_running{0};
  // The tray: what it shows, what its status refresh reads and what its menu does.
  std::unique_ptr<TrayModel> tray;
  TrayInputs tray_inputs;
  TrayActions tray_actions;
  // The tray on the desktop (the session bus's notification area); none without a display or a session bus.
  std::unique_ptr<SniTray> tray_item;
  // The paste keystrokes copied codes asked for (with the test hooks, which send none; read by the `pasted` verb).
  std::atomic<int> pastes_asked{0};
  std::atomic<bool> ending{false};  // the exit run event has come: nothing waits for a window any more
  // Until when the quit waits (steady clock, in its own ticks): set by the first request; 0 before any.
  std::atomic<std::chrono::steady_clock::rep> quit_waits_until{0};
  // The start-up has opened its first windows and the widget (or had none to open).
  std::atomic<bool> first_windows_opened{false};
  std::mutex runtime_mutex;  // serialises rewrites of the runtime file, each from the windows listed under it
  // The clean-ups of copied codes and secrets, joined when the program ends; declared last, so that it also goes
  // before the clipboard and the rest its threads reach.
  CopyCleanups copy_cleanups;

  void write_runtime() {
    if (!host || !windows) return;
    // Listed under the lock: a rewrite that listed earlier must not land after one that listed later.
    std::lock_guard lock(runtime_mutex);
    RuntimeInfo info;
    info.pid = static_cast<long>(::getpid());
    info.port = host->port();
    info.control = host->control_token();
    for (const auto& w : windows->list())
      if (auto url = windows->url_for(w.label)) info.windows[w.label] = *url;
    (void)write_runtime_file(runtime_file, info);
  }

  // The main window, built when missing, then brought forward; the onboarding window while onboarding is pending.
  std::expected<std::string, std::string> show_main_or_onboard() {
    bool onboarding = state.db.with([](Database& db) {
      return db.is_open() && kv_get(db, "onboard") == "pending";
    });
    return open_window(onboarding ? "onboard" : "main");
  }

  std::expected<std::string, std::string> open_window(std::string_view label) {
    // The main and onboarding windows open as the tray opens them: built hidden and shown by their page.
    if (label == "main" || label == "onboard") {
      if (label == "main") show_main_window(*app);
      else show_onboard_window(*app);
      if (auto url = windows->url_for(label)) return *url;
      return std::unexpected(std::string("窗口没建成"));
    }
    if (!windows->find(label)) {
      auto built = windows->build(label);
      if (!built && !windows->find(label)) return std::unexpected(built.error());
    }
    if (auto shown = windows->show_window(label); !shown) return std::unexpected(shown.error());
    return windows->url_for(label).value_or("");
  }

  // The tray's update item: run a downloaded update, fetch an offered one, or open the about section's update row
  // and check.
  void tray_update() {
    const std::string word = updater->snapshot().state;
    if (word == "ready") {
      // The copy and its hash (up to 300 MiB) run on the async runtime, never on the tray's lane.
      app->spawn([this] { (void)updater->run_update_installer(); });
      return;
    }
    if (word == "available" || word == "downloading") {
      updater->start_update_download();
      show_main_window(*app);
      return;
    }
    std::string target = R"({"view":"settings","sub":"about","row":"update"})";
    send_main_nav(*app, std::move(target));
    show_main_window(*app);
    // Reported: a failed check shows its error in the about section's update row the tray just opened.
    app->spawn([this] { (void)updater->check_update(true); });
  }

  // The paste keystroke of a copied code: sent through XTEST to the focused program with a display; with the test
  // hooks only counted; without a display there is nothing to paste into. A failure is not reported: the code stays
  // on the clipboard for the user to paste.
  void paste_keys() {
    if (switches.test_hooks) ++pastes_asked;
    else if (!headless) (void)send_paste_keys();
  }

  // The window `label` has the keyboard focus: the keys typed after a shortcut that waited for it go on to it.
  void window_focused(const std::string& label) { hotkeys->let_keys_go(label); }

  // A press of a held shortcut, off the thread that reads the keys, on the service lane.
  void on_shortcut(const std::string& id) {
    app->service([this, id] {
      // The grab waits for the selection's owner (bounded) on the service lane, whose work ends before the
      // program is taken apart.
      on_hotkey(*app, id, [this] {
        app->service([this] {
          ++grabs_running;
          grab_selection(*app, selection.get(), selection_give_up);
          --grabs_running;
        });
      });
    });
  }

  // The tray item on the session bus, drawing the model; its clicks run on the service lane. A desktop without a
  // session bus or notification area keeps the program running without it (the failure is logged).
  void show_tray_item() {
    SniTray::Handlers handlers{
        .on_menu = [this](const std::string& id) { app->service([this, id] { on_tray_menu(tray_actions, id); }); },
        .on_activate = [this] { app->service([this] { on_tray_click(tray_actions); }); },
    };
    auto item = SniTray::start(tray->view(), std::move(handlers));
    if (!item) {
      diag_log("启动", fmt::format("托盘没建成：{}", item.error()));
      return;
    }
    tray_item = std::move(*item);
    tray->set_listener([this] { tray_item->show(tray->view()); });
  }

  // The desktop services' part of the start: the tray, the shortcuts, the log-on start.
  void start_desktop_services(bool first_start) {
    if (!headless) show_tray_item();
    set_tray_refresher([this](AppHandle& handle) { refresh_tray_now(handle, *tray, tray_inputs); });
    refresh_tray(*app);
    pick_otp_hotkey(*app, *hotkeys);
    if (first_start) fallback_hotkeys(*app, *hotkeys);
    else (void)register_hotkeys(*app, *hotkeys, state.settings.get());
    apply_autostart(current_autostart_target(), state.settings.get().autostart);
  }

  // The exit run event: the event loop ends; process_main then ends the rest and writes "退出了" last.
  void on_exit() {
    ending.store(true);
    end_waited_programs();
    host->stop();
  }

  // The quit of the tray, the control verb and the updater: the exit run event once every call being answered has
  // its answer written (the call that asked for the quit hears that it was taken), or after 2 s at the most.
  // Nothing the program waits for may hold its end, nor the answers of the calls that wait for it: every program
  // it runs and waits for ends now, and every wait for an opener's first answer (a link, a reveal) ends.
  void request_quit() {
    std::chrono::steady_clock::rep none = 0;
    (void)quit_waits_until.compare_exchange_strong(
        none, (std::chrono::steady_clock::now() + kQuitWaits).time_since_epoch().count());
    end_waited_programs();
    host->after_answers(kQuitWaits, [this] { on_exit(); });
  }

  // Until when the quit waits: kQuitWaits from its first request (from now when none came).
  std::chrono::steady_clock::time_point quit_deadline() const {
    const auto until = quit_waits_until.load();
    if (until == 0) return std::chrono::steady_clock::now() + kQuitWaits;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(until));
  }

  // Runs `fn` on the worker pool after `delay`, off the threads that serve the pages.
  void after_on_workers(std::chrono::milliseconds delay, std::function<void()> fn) {
    host->after(delay, [this, fn = std::move(fn)] { host->post_work(fn); });
  }
};

// The sync services of the run: the status announced to the pages and the tray, the credential file beside the
// app folder, and the link's environment with the built-in roots (in `tls`, built at the start) and hosted host
// name.
std::unique_ptr<SyncServices> make_sync_services(Program& p, std::shared_ptr<boost::asio::ssl::context> tls) {
  auto log = [](std::string_view line) { diag_log("同步", line); };
  sync::LinkEnvironment link;
  link.hosted_host = std::string(hosted_sync_host());
  link.log = log;
  link.tls = std::move(tls);
  auto services = std::make_unique<SyncServices>(
      default_device_name(), credential_folder(app_folder()), std::move(link),
      [&p](const SyncStatus& status) { announce_sync_status(*p.app, status); }, std::string(hosted_sync_host()));
  services->log = log;
  return services;
}

}  // namespace

int process_main(const std::vector<std::string>& args) {
  use_private_umask();
  Switches switches = parse_switches(args);
  if (switches.remove_everything) {
    // The private file index and its timer go; nothing else starts.
    std::error_code ec;
    if (fs::exists(everything_dir(), ec) || index_timer_installed()) (void)uninstall_private_index();
    return 0;
  }

  bool headless = switches.headless || !display_available();
  std::optional<fs::path> browser = headless ? std::nullopt : find_chromium();
  // With the test hooks, QUIBRA_TEST_BROWSER names the program the windows open in, in place of Chromium.
  if (const char* test_browser = std::getenv("QUIBRA_TEST_BROWSER"); test_browser && switches.test_hooks && !headless)
    browser = fs::path(test_browser);
  if (!headless && !browser) {
    show_missing_runtime();
    return 0;
  }
  // The TLS client configuration of sync and the hosted account, before anything of the program is shown: a
  // machine whose TLS library refuses it gets a message instead of a window that would go again. Its built-in roots
  // take some 40 ms to read: they are read beside the start-up below and taken in before the first window.
  auto tls = sync::make_tls_client_context();
  if (!tls) {
    show_no_tls(tls.error());
    return 1;
  }
  auto tls_roots = std::async(std::launch::async, [config = *tls] {
    return sync::add_root_certificates(*config, sync_root_certificates());
  });
  mark_process_start();
  // The browser as it is at start; the scheduler relaunches the program when it changes underneath.
  std::string browser_at_start = browser_version_text();
  set_relaunch_switches(carried_switches(switches));
  // A relaunched copy goes on once the copy that started it has ended, with its browser: the two never share the
  // browser profile. Said in the log once there is one.
  const bool old_copy_ended = !switches.relaunch || wait_for_relaunching_copy(kRelaunchWaitsForOldCopy);

  auto program = std::make_unique<Program>();
  Program& p = *program;
  p.switches = switches;
  p.headless = headless;
  p.runtime_file = runtime_folder() / "host.json";

  // The runtime folder holds tokens and the guard's socket: only this user may look inside.
  std::error_code folder_ec;
  fs::create_directories(runtime_folder(), folder_ec);
  fs::permissions(runtime_folder(), fs::perms::owner_all, folder_ec);

  // One running copy: a second start asks the first to show its main window and ends.
  std::atomic<bool> ready{false};
  auto guard = InstanceGuard::acquire(runtime_folder() / "instance.sock", [&p, &ready] {
    ready.wait(false);  // a second start during start-up is answered once the first windows exist
    (void)p.show_main_or_onboard();
  });
  if (!guard) {
    std::fprintf(stderr, "趣布启动失败：%s\n", guard.error().c_str());
    return 1;
  }
  if (guard->first == InstanceGuard::Outcome::HandedOver) return 0;
  // Shared with the handlers that may run on other threads while the program ends (a lost display, a relaunch):
  // they hold it only while they use it, and find it gone once the exit has let it go.
  std::shared_ptr<InstanceGuard> instance = std::move(guard->second);
  // Read alongside the rest of the start-up; the first window waits for it.
  p.light_theme->start();
  // However this start ends, a second start waiting for it must not wait forever.
  struct ReleaseWaiters {
    std::atomic<bool>& ready;
    ~ReleaseWaiters() {
      ready.store(true);
      ready.notify_all();
    }
  } release_waiters{ready};

  // The pages are decompressed beside the display's set-up below; the host takes them.
  ContextBuild context(own_context());

  // With a display, placement uses its real monitors and work area. An X error never ends the program.
  if (!headless) {
    install_x_error_handler();
    set_screens_source([] {
      auto x11 = read_x11_screens();
      return x11 ? screens_of(*x11) : model_screens();
    });
  }
  WindowRegistry::Options window_options;
  const MonitorArea primary = primary_work_area(current_screens());
  window_options.work_area = WorkArea{cut_pixel(primary.x), cut_pixel(primary.y), cut_pixel(primary.width),
                                      cut_pixel(primary.height)};
  std::shared_ptr<X11Opener> x11_opener;
  // The windows' launch addresses: kept by the browser's opener, answered by the host.
  auto launches = std::make_shared<LaunchTable>();
  if (!headless) {
    // The test hooks keep the browser's developer tools reachable: the tests measure the pages through them.
    auto chromium = std::make_shared<ChromiumOpener>(app_folder(), launches, *browser, switches.test_hooks);
    p.browser = chromium;
    window_options.opener = chromium;
    // With the X display reachable, the windows are driven on it; otherwise they only open. With the test hooks,
    // QUIBRA_TEST_FRAMES_TAKE_AFTER_MAP=1 has the browser's new windows taken only once they are on the screen,
    // as on a machine too busy for the frames' thread to keep up with the browser.
    const bool take_after_map = switches.test_hooks && whole_number_env("QUIBRA_TEST_FRAMES_TAKE_AFTER_MAP") == 1u;
    if (auto x11 = X11Opener::connect(chromium, {}, {}, take_after_map)) {
      x11_opener = *x11;
      window_options.opener = x11_opener;
    }
    // The display gone: the program ends at once (app/display_lost). The handler may run on an X thread while a
    // normal exit takes the program apart: it holds the guard and the browser only weakly.
    install_display_lost_handler(display_lost_action(instance, p.browser, p.runtime_file));
  }
  // Once a relaunch has started the new copy, this run stops answering second starts (the new copy, past its wait,
  // is the running one even while this run's browser still ends), then ends its browser, as the exit does (the
  // windows closing then are not opened again): the new copy's windows open in a browser of its own.
  set_before_relaunch([weak_guard = std::weak_ptr<InstanceGuard>(instance),
                       weak_x11 = std::weak_ptr<X11Opener>(x11_opener), weak = std::weak_ptr<ChromiumOpener>(p.browser)] {
    if (auto guard = weak_guard.lock()) guard->leave_to_successor();
    if (auto x11 = weak_x11.lock()) x11->stop();
    if (auto browser = weak.lock()) browser->end_browser();
  });
  window_options.schedule = [&p](std::chrono::milliseconds delay, std::function<void()> fn) {
    p.host->after(delay, std::move(fn));
  };
  // With the test hooks, QUIBRA_TEST_HIDDEN_DESTROY_MS shortens the time a window hidden on close is kept, and
  // QUIBRA_TEST_FIRST_SHOW_DELAY_MS sets when the delayed first show looks at a window, and with
  // QUIBRA_TEST_FIRST_SHOW_AFTER_PAGE=1 it looks only once the window's page has called (a browser slow to start
  // then cannot make a test's page miss it).
  if (switches.test_hooks) {
    if (auto ms = whole_number_env("QUIBRA_TEST_HIDDEN_DESTROY_MS"))
      window_options.hidden_destroy_delay = std::chrono::milliseconds(*ms);
    if (auto ms = whole_number_env("QUIBRA_TEST_FIRST_SHOW_DELAY_MS"))
      window_options.first_show_delay = std::chrono::milliseconds(*ms);
    window_options.first_show_waits_for_page = whole_number_env("QUIBRA_TEST_FIRST_SHOW_AFTER_PAGE") == 1u;
  }
  window_options.relaunch = [](bool show) { relaunch_app(show); };
  window_options.on_change = [&p] { p.write_runtime(); };
  window_options.main_size = [] { return default_main_size(primary_work_area(current_screens())); };
  window_options.apps_use_light_theme = [&p] { return p.light_theme->value(); };
  window_options.remember_main_rect = [&p](const WindowInfo& main) { remember_main_rect(*p.app, main); };
  window_options.close_requested = [&p](std::string_view label) {
    p.host->emit("window:close-requested", "null", std::string(label));
  };
  window_options.scale_at = [](WindowPosition at, WindowSize size) { return monitor_at(at, size).scale; };
  window_options.work_area_at = [](WindowPosition at, WindowSize size) {
    const MonitorArea m = monitor_at(at, size);
    return WorkArea{cut_pixel(m.x), cut_pixel(m.y), cut_pixel(m.width), cut_pixel(m.height)};
  };
  p.windows = std::make_unique<WindowRegistry>(std::move(window_options));

  Host::Options host_options;
  if (switches.port) host_options.port = *switches.port;
  // With the test hooks, QUIBRA_TEST_ANSWER_DELAY_MS holds every call's answer that long before it is written.
  if (switches.test_hooks) {
    if (auto ms = whole_number_env("QUIBRA_TEST_ANSWER_DELAY_MS"))
      host_options.answer_delay = std::chrono::milliseconds(*ms);
  }
  auto assets = context.take();
  if (!assets) {
    std::fprintf(stderr, "趣布启动失败：%s\n", assets.error().c_str());
    return 101;
  }
  p.assets = std::move(*assets);
  p.host = std::make_unique<Host>(host_options, *p.windows, *p.assets);
  p.host->set_launches(launches);
  p.app = std::make_unique<AppHandle>(AppHandle{p.state, *p.host, *p.windows,
                                                [&p](std::function<void()> fn) { p.host->post_work(std::move(fn)); },
                                                [&p](std::function<void()> fn) { p.host->post_service(std::move(fn)); }});
  p.dispatcher = std::make_unique<Dispatcher>(*p.app);
  if (x11_opener) {
    x11_opener->set_follow([&p](const std::string& label, const X11Notice& notice) {
      if (notice.kind == X11Notice::Kind::Focused) p.window_focused(label);
      follow_desktop_notice(*p.app, label, notice);
    });
  }
  if (!headless) {
    // With the test hooks, QUIBRA_TEST_SELECTION_GIVE_UP_MS gives the selection's owner longer to answer: a test
    // program on a loaded machine may take more than the 300 ms a desktop program gets.
    if (switches.test_hooks) {
      if (auto ms = whole_number_env("QUIBRA_TEST_SELECTION_GIVE_UP_MS"))
        p.selection_give_up = std::chrono::milliseconds(*ms);
    }
    if (auto x11_activity = X11Activity::connect(std::string(kBrowserWindowClass)))
      p.activity = std::make_unique<ActivityOverride>(std::move(*x11_activity));
    if (auto keys = X11Hotkeys::connect()) p.hotkeys = std::move(*keys);
    // The program's own windows' selections are never taken: text selected in a page is no text for the box.
    auto primary = std::make_unique<X11PrimarySelection>(std::string(), std::string(kBrowserWindowClass));
    p.primary = primary.get();
    // What is selected at start is older than any opening of the box: only a later selection fills it.
    primary->expect_note();
    p.host->post_work([raw = primary.get()] { raw->note_current(); });
    p.selection = std::move(primary);
    if (!switches.test_hooks) {
      if (auto x11_clipboard = X11Clipboard::connect()) p.clipboard = std::move(*x11_clipboard);
    }
  }
  if (!p.hotkeys) {
    auto model = std::make_unique<ModelHotkeys>();
    p.model_hotkeys = model.get();
    p.hotkeys = std::move(model);
  }
  p.hotkeys->set_on_press([&p](const std::string& id) { p.on_shortcut(id); });
  // A press of a shortcut that opens a window with the focus: the keys typed after it wait for that window.
  p.hotkeys->set_hold_keys([&p](const std::string& id) { return window_for_keys(*p.app, id); });
  if (switches.test_hooks) {
    auto scripted = std::make_unique<ScriptedDialogs>();
    p.scripted = scripted.get();
    p.dialogs = std::move(scripted);
  } else {
    p.dialogs = std::make_unique<ZenityDialogs>();
  }
  // With the test hooks, paths and links are only recorded, unless QUIBRA_TEST_OPEN_FOR_REAL=1 has them handed to
  // the desktop's programs as without them (the tests put programs of their own first on PATH).
  if (switches.test_hooks && whole_number_env("QUIBRA_TEST_OPEN_FOR_REAL") != 1u) {
    auto recording = std::make_unique<RecordingOpener>();
    p.recording = recording.get();
    p.opener = std::move(recording);
  } else {
    p.opener = std::make_unique<XdgOpener>();
  }
  register_core_commands(*p.dispatcher);
  register_db_commands(*p.dispatcher);
  SettingsEffects settings_effects;
  settings_effects.apply_quiet_change = apply_quiet_change;
  settings_effects.show_widget = [](AppHandle& app, bool show) {
    if (show) create_widget_window(app);
    else (void)app.windows.destroy("widget");
  };
  settings_effects.checklist_mark = checklist_mark;
  settings_effects.launcher_rescan = spawn_launcher_rescan;
  settings_effects.apply_autostart = [](AppHandle&, bool on) { apply_autostart(current_autostart_target(), on); };
  settings_effects.register_hotkeys = [&p](AppHandle& app, const Settings& settings) -> std::expected<void, std::string> {
    if (auto failed = register_hotkeys(app, *p.hotkeys, settings)) return std::unexpected(*failed);
    return {};
  };
  register_settings_commands(*p.dispatcher, std::move(settings_effects));
  register_reminder_commands(*p.dispatcher);
  register_attachment_commands(*p.dispatcher);
  register_note_commands(*p.dispatcher);
  register_draft_commands(*p.dispatcher);
  register_trash_commands(*p.dispatcher);
  register_open_commands(*p.dispatcher, *p.dialogs, *p.opener);
  register_convert_commands(*p.dispatcher);
  // With the test hooks, link titles come only from the tests' own page on 127.0.0.1 (and never from anywhere
  // else); the program's rule admits public addresses only.
  LinkFetch link_fetch;
  if (switches.test_hooks) link_fetch.allowed = [](std::string_view address) { return address == "127.0.0.1"; };
  register_inbox_commands(*p.dispatcher, std::move(link_fetch));
  register_location_commands(*p.dispatcher, *p.dialogs, carried_switches(switches));
  register_wrap_commands(*p.dispatcher);
  register_sound_commands(*p.dispatcher, *p.dialogs);
  register_window_commands(*p.dispatcher);
  p.updater = std::make_shared<Updater>(
      *p.app, UpdaterEnv{.running_version = std::string(identity().version),
                         .quit = [&p] { p.request_quit(); },
                         .schedule = [&p](std::chrono::milliseconds delay, std::function<void()> fn) {
                           p.after_on_workers(delay, std::move(fn));
                         },
                         // Every check that begins also fetches the terms feed, alongside and unwaited.
                         .on_check_started = [&p] {
                           p.app->spawn([&p] { p.terms->fetch(*p.app, fmt::format("Quibra/{}", identity().version)); });
                         }});
  register_update_commands(*p.dispatcher, p.updater);
  OtpEnv otp_env;
  otp_env.copy.clipboard = p.clipboard.get();
  otp_env.copy.cleanups = &p.copy_cleanups;
  otp_env.copy.paste = [&p] { paste_copied_code(*p.app, [&p] { p.paste_keys(); }); };
  otp_env.dialogs = p.dialogs.get();
  otp_env.server_clock_offset = [&p] { return p.updater->server_clock_offset(); };
  register_otp_commands(*p.dispatcher, std::move(otp_env));
  register_terms_commands(*p.dispatcher, p.terms);
  register_ai_commands(*p.dispatcher);
  register_onboard_commands(*p.dispatcher, [&p](std::string_view label) { return p.open_window(label); });
  register_desktop_commands(*p.dispatcher, *p.app, *p.dialogs, *p.opener);
  register_launcher_commands(*p.dispatcher, *p.opener);
  register_filesearch_commands(*p.dispatcher, *p.opener);
  set_quick_box_shown_hook([&p](AppHandle& app) {
    rescan_when_stale(app);
    // An opening without the shortcut's grab (the tray, a page, the shortcut without taking the selection) is the
    // last opening too: what is selected now is older than it, and the next grab takes only a later selection.
    if (p.primary != nullptr && p.grabs_running.load() == 0) {
      p.primary->expect_note();
      p.host->post_work([raw = p.primary] { raw->note_current(); });
    }
  });
  set_index_folders_source([] {
    std::vector<std::string> folders;
    for (const LauncherEntry& entry : app_index().entries())
      if (entry.kind == "folder") folders.push_back(entry.path);
    return folders;
  });
  register_desktop_service_commands(*p.dispatcher);
  register_sync_commands(*p.dispatcher);
  register_backup_commands(*p.dispatcher);
  set_sync_folders_source([&p] {
    std::optional<std::string> backup;
    if (auto info = backup_folder_info(p.state.db)) backup = info->dir;
    return collect_sync_folders(p.sync->status.snapshot().folder, std::move(backup));
  });
  register_account_commands(*p.dispatcher);
  register_hosted_commands(*p.dispatcher);
  p.tray = std::make_unique<TrayModel>(p.updater->tray_text());
  p.tray_inputs.update_text = [&p] { return p.updater->tray_text(); };
  p.tray_inputs.light_theme = [&p] { return p.light_theme->value(); };
  // A change of the desktop's scheme shows in the tray's image, refreshed on the service lane.
  p.light_theme->on_change([&p] { p.app->service([&p] { refresh_tray(*p.app); }); });
  p.tray_inputs.sync = [&p] {
    const SyncStatus status = p.sync->status.snapshot();
    return SyncLineInput{status.state, status.kind, status.last_online};
  };
  p.tray_actions = TrayActions{
      .show_main_or_onboard = [&p] { (void)p.show_main_or_onboard(); },
      .toggle_flash = [&p] { toggle_flash(*p.app); },
      .open_qnote = [&p] { open_qnote(*p.app); },
      .toggle_focus = [&p] { set_manual_focus(*p.app, !p.state.focus_manual.load()); },
      .open_wrap = [&p] { create_wrap_window(*p.app); },
      .sync_now = [&p] { request_sync_now(*p.app); },
      .update = [&p] { p.tray_update(); },
      .quit = [&p] { p.request_quit(); },
  };
  register_export_commands(*p.dispatcher, *p.dialogs);
  register_restore_commands(*p.dispatcher);
  register_diag_commands(*p.dispatcher);
  p.host->set_dispatcher(*p.dispatcher);
  if (p.switches.test_hooks && whole_number_env("QUIBRA_TEST_HOLD_PAGE_SHOWS") == 1u)
    p.page_show_hold = std::make_unique<PageShowHold>(*p.windows);
  p.host->set_shell_handler([&p](std::string_view label, std::string_view name, const std::string& body) {
    if (p.page_show_hold) {
      if (auto held = p.page_show_hold->take(label, name)) return *std::move(held);
    }
    return run_shell_command(*p.windows, label, name, body);
  });
  SchedulerEnv scheduler_env;
  scheduler_env.activity = p.activity.get();
  scheduler_env.browser_at_start = browser_at_start;
  scheduler_env.browser_version = [] { return browser_version_text(); };
  scheduler_env.relaunch = [](bool show) { relaunch_app(show); };
  scheduler_env.first_windows_opening = [&p] { return !p.first_windows_opened.load(); };
  p.scheduler = std::make_unique<ReminderLoop>(*p.app, std::move(scheduler_env),
                                               [&p](std::chrono::milliseconds delay, std::function<void()> fn) {
                                                 // `fn` runs the pass on the timer's thread.
                                                 p.pass_timer.after(delay, std::move(fn));
                                               });
  register_control_verbs(*p.host,
                         ControlTargets{
                             .open_window = [&p](std::string_view label) { return p.open_window(label); },
                             .quit = [&p] { p.request_quit(); },
                             .scripted = p.scripted,
                             .activity = p.activity.get(),
                             .scheduler = [&p] { return p.scheduler.get(); },
                             .opened = p.recording,
                             .drop = [&p](std::string_view label, std::string_view tag,
                                          const std::vector<std::string>& paths) {
                               on_files_dropped(*p.app, label, tag, paths);
                             },
                             .windows = p.windows.get(),
                             .page_shows = p.page_show_hold.get(),
                         },
                         p.switches.test_hooks);
  if (p.switches.test_hooks) {
    register_desktop_verbs(*p.host, DesktopTargets{
                                        .tray = p.tray.get(),
                                        .tray_menu = [&p](std::string_view id) { on_tray_menu(p.tray_actions, id); },
                                        .tray_click = [&p] { on_tray_click(p.tray_actions); },
                                        .hotkeys = p.model_hotkeys,
                                        .pastes = [&p] { return p.pastes_asked.load(); },
                                    });
  }
  auto port = p.host->start();
  if (!port) {
    std::fprintf(stderr, "趣布启动失败：%s\n", port.error().c_str());
    return 1;
  }
  p.windows->set_base_url(p.host->base_url());
  // The first window's page loads while the start-up goes on; its calls wait until the program runs.
  p.host->serve_pages();

  const auto open_first_windows = [&p](const std::optional<std::string>& label) {
    // The first windows take their first colour from the desktop's scheme (the portal gets 250 ms per method).
    (void)p.light_theme->wait_first_read(std::chrono::seconds(1));
    if (label) {
      auto url = p.open_window(*label);
      if (url && p.headless) std::cout << "趣布已启动，在浏览器里打开：" << *url << std::endl;
      // The main page asks for its reminders first: the list is read while the browser makes its window.
      if (url && !p.headless && *label == "main") prepare_reminder_list(p.state);
      // The browser makes one window at a time while the user waits for the first: the widget and the quick box
      // once the first is on the screen (its page shows it, or the fallback does after 2 s).
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (url && !p.headless && !p.ending.load() && !p.windows->is_visible(*label).value_or(true) &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A list the first window did not ask for is not kept.
    p.state.first_reminder_list.drop();
    // The widget, when it is on (also with "--autostart"), then the hidden quick box.
    if (p.state.settings.get().widget) create_widget_window(*p.app);
    p.first_windows_opened.store(true);
    if (!p.windows->find("flash")) (void)p.windows->build("flash");
  };
  StartupEnv env{p.state, *p.windows, *p.host, *p.dialogs, switches.autostart,
                 [&p, open_first_windows](std::optional<std::string> label) {
                   // With a display, the browser takes a moment to make each window: they are opened on the async
                   // runtime while the start-up goes on, so that the first page's calls are answered as soon as it
                   // makes them.
                   if (p.headless) open_first_windows(label);
                   else p.host->post_work([open_first_windows, label] { open_first_windows(label); });
                 }};
  if (auto roots = tls_roots.get(); !roots) {
    show_no_tls(roots.error());
    return 1;
  }
  auto setup = setup_app(env);
  if (!setup) {
    diag_log("出错", fmt::format("程序出错了：趣布启动失败：{}", setup.error()));
    std::fprintf(stderr, "趣布启动失败：%s\n", setup.error().c_str());
    return 1;
  }
  if (*setup == StartupOutcome::Cancelled) return 0;
  if (!old_copy_ended)
    diag_log("启动", fmt::format("上一个趣布过了 {} 秒还没退出完，不再等它",
                                 std::chrono::seconds(kRelaunchWaitsForOldCopy).count()));
  // Made while the browser makes the first window (no call is answered before the program runs).
  p.sync = make_sync_services(p, std::move(*tls));
  p.state.sync.services = p.sync.get();
  p.start_desktop_services(env.first_start);
  // The app index: its first pass at once, then every 30 minutes and whenever the program folders change.
  start_index_refresh(*p.app);
  start_index_watch(*p.app);
  // The private file index, when it is on: refreshed at once and then every half hour.
  if (private_index_exists()) start_private_index_refresh(FirstBuild::Now);
  // The background tasks; the scheduler comes last.
  p.sync->outdated = [&p] { return p.updater->sync_outdated(); };
  p.sync->reload_settings = [&p] { reload_settings_from_store(*p.app); };
  start_sync_tasks(*p.app);
  start_backup_ticker(*p.app);
  p.terms->load_stored(*p.app);
  p.updater->restore_at_start();
  p.scheduler->start();
  p.write_runtime();
  ready.store(true);
  ready.notify_all();
  p.host->run();
  // From here on what the desktop reports of the windows reaches nothing: the windows closing now must not be
  // opened again, nor reach the host and the window model, which go before the X connection's notice thread ends.
  // Then the program's windows go with it.
  if (x11_opener) x11_opener->stop();
  if (p.browser) p.browser->end_browser();
  p.scheduler->stop();
  p.pass_timer.stop();
  stop_sync_tasks(*p.app);
  // A copied code's clean-up clears it now.
  p.copy_cleanups.finish();
  // The private file index's refresh and the launcher index's passes are asked to end and waited for until the
  // quit's deadline: a build or a pass stuck where nothing ends it (a folder on a file system that does not answer)
  // does not hold the quit. A refresh thread left running reaches nothing of the program but the log; the program
  // then ends as it is under a stuck pass, taking nothing apart under it: its guard and runtime file go, and the
  // process ends. "退出了" is the last line either way.
  const auto quit_deadline = p.quit_deadline();
  (void)end_private_index_refresh(quit_deadline);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(quit_deadline - std::chrono::steady_clock::now());
  if (!end_index_passes(std::max(left, std::chrono::milliseconds(0)))) {
    diag_log("启动", "程序列表的更新停不下来，不再等它");
    instance.reset();
    std::error_code ec;
    fs::remove(p.runtime_file, ec);
    diag_log("启动", "退出了");
    std::_Exit(0);
  }
  // The launcher index's refresh and folder watch end and are joined.
  stop_index_refresh();
  stop_index_watch();
  // The background work still queued (a tray refresh, a window opened late) runs now, while the sync status, the
  // tray and the rest it reads are still there.
  p.host->finish_work();
  instance.reset();
  std::error_code ec;
  fs::remove(p.runtime_file, ec);
  // The program is taken apart (its threads end and are joined) before the last line: nothing logs after it.
  program.reset();
  diag_log("启动", "退出了");
  return 0;
}

}  // namespace quibra
