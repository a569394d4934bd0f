#include "windows/chromium_window.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diag/daily_log.h"
#include "platform/app_folder.h"
#include "platform/browser_check.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/run_program.h"
#include "system_text/system_text.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// Splits at runs of ASCII white space; the browser arguments are plain switches, never quoted.
std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" \t\n\r\f\v", at);
    if (at == std::string_view::npos) break;
    std::size_t end = text.find_first_of(" \t\n\r\f\v", at);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Browser features the windows never use: translation offers, casting, hints fetched from the network, form data
// sent to a server.
constexpr std::string_view kDisabledFeatures = "Translate,MediaRouter,OptimizationHints,AutofillServerCommunication";

// The profile's first preferences: the browser merges its own defaults in and keeps the file from then on.
constexpr std::string_view kFirstPreferences = R"({
  "browser": {"check_default_browser": false, "has_seen_welcome_page": true},
  "credentials_enable_service": false,
  "profile": {"password_manager_enabled": false, "default_content_setting_values": {"notifications": 2, "geolocation": 2}},
  "autofill": {"profile_enabled": false, "credit_card_enabled": false},
  "translate": {"enabled": false},
  "translate_blocked_languages": ["zh-CN", "zh", "en"],
  "intl": {"accept_languages": "zh-CN,zh", "selected_languages": "zh-CN,zh"},
  "signin": {"allowed": false},
  "search": {"suggest_enabled": false},
  "safebrowsing": {"enabled": false},
  "enable_do_not_track": true
}
)";

bool plain_url_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The page part of a launch name: the page's path without ".html", letters, digits and "-._" kept, anything else
// as "_". The name ends in "-<page>.html", as the page's own address does.
std::string page_part(std::string_view page) {
  std::string part(page.substr(0, page.find_first_of("?#")));
  if (part.ends_with(".html")) part.resize(part.size() - 5);
  for (char& c : part)
    if (!plain_url_byte(static_cast<unsigned char>(c)) || c == '~') c = '_';
  return part;
}

// "http://<host>[:<port>]" of an http address; nullopt for any other address.
std::optional<std::string_view> http_origin(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return std::nullopt;
  const std::size_t end = url.find_first_of("/?#", scheme.size());
  if (end == scheme.size()) return std::nullopt;
  return url.substr(0, end);
}

// The largest preferences file read back: the browser's own stays far below it.
constexpr std::uintmax_t kLargestPreferences = 16 * 1024 * 1024;

// The host the program's pages are served from; its windows' instance names start with it.
constexpr std::string_view kLaunchHost = "127.0.0.1";

}  // namespace

std::string chromium_instance_name(std::string_view url) {
  // Chromium names an app window "<host>_<path>" of its address (the host without its port, no host for a file),
  // with the characters a file name cannot hold as "_", then trims "_" off both ends.
  std::string_view rest = url;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  host = host.substr(0, host.find(':'));
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  std::string name = std::string(host) + "_" + std::string(path);
  for (char& c : name)
    if (c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|' || c == '\\' ||
        static_cast<unsigned char>(c) < 0x20)
      c = '_';
  const auto first = name.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return name.substr(first, name.find_last_not_of('_') - first + 1);
}

std::vector<std::string> chromium_arguments(const WindowInfo& window, const std::string& url,
                                            const std::filesystem::path& app_folder, bool running_as_root) {
  std::vector<std::string> args = {
      "--app=" + url,
      "--user-data-dir=" + (app_folder / "browser").string(),
      "--window-size=" + std::to_string(window.size.width) + "," + std::to_string(window.size.height),
      // The class of the browser's windows, by which the window layer finds them (the first browser process
      // names it for every window of the profile).
      "--class=quibra",
      // A window of the program, not a browser: no first-run, default-browser or search-engine questions, no
      // sign-in or sync, no extensions (Debian's start script loads its own), no crash-restore bubble.
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-search-engine-choice-screen",
      "--disable-sync",
      "--disable-extensions",
      "--disable-component-extensions-with-background-pages",
      "--disable-default-apps",
      "--hide-crash-restore-bubble",
      // Nothing goes to the network but what the pages ask of the loopback host.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-domain-reliability",
      "--disable-client-side-phishing-detection",
      "--no-pings",
      "--disable-breakpad",
      // Passwords typed into the pages are never offered to a keyring, and no keyring is asked to unlock.
      "--password-store=basic",
      // The pages are Chinese: the browser speaks it too and offers no translation.
      "--lang=zh-CN",
      "--accept-lang=zh-CN,zh",
      // Hidden windows stay ready: their pages answer events and show at once when asked.
      "--disable-backgrounding-occluded-windows",
      "--disable-renderer-backgrounding",
      "--disable-background-timer-throttling",
  };
  if (running_as_root) {
    // Chromium starts as root only without its sandbox; the test-type switch keeps it from putting a warning bar
    // about that switch over every page.
    args.emplace_back("--no-sandbox");
    args.emplace_back("--test-type");
  }
  // Chromium takes only the last --disable-features: the program's own features and those of the windows'
  // browser arguments go into one.
  std::string disabled(kDisabledFeatures);
  std::vector<std::string> extra;
  for (std::string& word : split_at_white_space(webview_browser_args())) {
    constexpr std::string_view switch_name = "--disable-features=";
    if (!word.starts_with(switch_name)) {
      extra.push_back(std::move(word));
      continue;
    }
    const std::string_view features = std::string_view(word).substr(switch_name.size());
    if (!features.empty()) disabled.append(",").append(features);
  }
  args.push_back("--disable-features=" + disabled);
  for (std::string& word : extra) args.push_back(std::move(word));
  return args;
}

std::expected<void, std::string> prepare_browser_profile(const std::filesystem::path& app_folder) {
  const fs::path preferences = app_folder / "browser" / "Default" / "Preferences";
  std::error_code ec;
  if (fs::exists(preferences, ec)) return {};
  fs::create_directories(preferences.parent_path(), ec);
  if (ec) return std::unexpected("浏览器的资料夹建不了：" + system_error_text(ec));
  return write_file_atomic(preferences, kFirstPreferences);
}

std::expected<void, std::string> apply_profile_policy(const std::filesystem::path& app_folder, std::string_view origin,
                                                      bool developer_tools) {
  if (auto prepared = prepare_browser_profile(app_folder); !prepared) return prepared;
  const fs::path preferences = app_folder / "browser" / "Default" / "Preferences";
  nlohmann::json prefs;
  std::error_code ec;
  const auto size = fs::file_size(preferences, ec);
  if (!ec && size <= kLargestPreferences) {
    if (auto text = read_file(preferences)) prefs = nlohmann::json::parse(*text, nullptr, false);
  }
  if (!prefs.is_object()) prefs = nlohmann::json::parse(kFirstPreferences);
  // The member `key` of `parent` as an object (made one when it is missing or something else).
  const auto object_at = [](nlohmann::json& parent, const char* key) -> nlohmann::json& {
    nlohmann::json& member = parent[key];
    if (!member.is_object()) member = nlohmann::json::object();
    return member;
  };
  // 2: developer tools disallowed everywhere (the menu item, the keys, attaching to the pages); 1: allowed.
  object_at(prefs, "devtools")["availability"] = developer_tools ? 1 : 2;
  // The clipboard's reading is granted to this run's origin only; an earlier run's port goes.
  object_at(object_at(object_at(prefs, "profile"), "content_settings"), "exceptions")["clipboard"] =
      nlohmann::json{{std::string(origin) + ",*", {{"setting", 1}}}};
  return write_file_atomic(preferences, prefs.dump(2));
}

ChromiumOpener::ChromiumOpener(std::filesystem::path app_folder, std::shared_ptr<LaunchTable> launches,
                               std::optional<std::filesystem::path> program, bool developer_tools)
    : app_folder_(std::move(app_folder)),
      program_(std::move(program)),
      developer_tools_(developer_tools),
      launches_(std::move(launches)),
      run_(random_hex(4)),
      starter_(std::make_unique<TiedStarter>()) {}

ChromiumOpener::~ChromiumOpener() = default;

std::expected<void, std::string> ChromiumOpener::open(const WindowInfo& window, const std::string& url) {
  const std::optional<fs::path> program = program_ ? program_ : find_chromium();
  if (!program || !is_executable_file(*program)) return std::unexpected("没找到 Chromium，窗口打不开");

  const std::optional<std::string_view> origin = http_origin(url);
  if (!origin) return std::unexpected("窗口打不开：页面地址不对");

  bool browser_running = false;
  {
    std::lock_guard lock(running_->mutex);
    browser_running = !running_->pids.empty();
  }
  // A running browser keeps the profile's preferences to itself (and writes them when it ends).
  const auto prepared = browser_running ? prepare_browser_profile(app_folder_)
                                        : apply_profile_policy(app_folder_, *origin, developer_tools_);
  if (!prepared) diag_log("窗口", prepared.error());
  std::string name;
  {
    std::lock_guard lock(mutex_);
    name = run_ + "-" + std::to_string(++opened_) + "-" + page_part(window.entry.page) + ".html";
  }
  // The page's own query and fragment go with the launch address (the page reads them from it); its token does not.
  const std::string_view page = window.entry.page;
  const std::size_t rest = page.find_first_of("?#");
  const std::string launch =
      std::string(*origin) + "/launch/" + name + std::string(rest == std::string_view::npos ? "" : page.substr(rest));
  launches_->add(name, url);
  std::vector<std::string> args = chromium_arguments(window, launch, app_folder_, ::geteuid() == 0);
  args.insert(args.begin(), program->string());
  auto pid = starter_->start(args);
  if (!pid) {
    (void)launches_->take(name);
    return std::unexpected("Chromium 启动不了：" + pid.error());
  }
  {
    std::lock_guard lock(running_->mutex);
    running_->pids.insert(*pid);
  }
  {
    std::lock_guard lock(mutex_);
    instance_of_[window.label] = chromium_instance_name(launch);
  }
  // The entry goes as soon as the process is reaped (the system hands out a reaped process id again only after
  // going round all the others).
  reap_when_done(*pid, [running = running_, pid = *pid](int) {
    std::lock_guard lock(running->mutex);
    running->pids.erase(pid);
  });
  return {};
}

void ChromiumOpener::close(std::string_view) {}

std::optional<std::string> ChromiumOpener::instance_prefix() const {
  // "127.0.0.1__launch_<run>-": the launch names of this run are "<run>-<n>-<page>".
  return chromium_instance_name(fmt::format("http://{}/launch/{}-", kLaunchHost, run_));
}

std::optional<std::string> ChromiumOpener::instance_name(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const auto it = instance_of_.find(label);
  if (it == instance_of_.end()) return std::nullopt;
  return it->second;
}

void ChromiumOpener::end_browser(std::chrono::milliseconds grace) {
  std::set<pid_t> pids;
  {
    std::lock_guard lock(running_->mutex);
    pids = running_->pids;
  }
  for (const pid_t pid : pids) end_group(pid, grace);
  // This run's launch addresses the browser never asked for.
  launches_->forget(run_ + "-");
}

}  // namespace quibra
