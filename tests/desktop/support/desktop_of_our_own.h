// The real program on an X display of the test's own with the browser's debugging endpoint open to the test (through
// QUIBRA_WEBVIEW_ARGS; the test hooks keep the browser's developer tools reachable), so that a test measures what
// the pages themselves see: their CSS sizes, their inputs' text, what they show.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/x11_windows.h"
#include "support/running_app.h"
#include "support/x_session.h"

namespace quibra::testing {

// A TCP port free on the loopback address at this moment, for the browser's debugging endpoint.
int free_port();

// The value of `expression` (no single quotes in it) in the page whose URL holds `part`, as the browser of the
// debugging endpoint `port` answers it; nullopt when it cannot be had.
std::optional<nlohmann::json> page_eval(int port, const std::string& part, const std::string& expression);

// The pages of the browser of the debugging endpoint `port`: an array of {"url", "title"}; nullopt when it cannot be
// had.
std::optional<nlohmann::json> browser_pages(int port);

// The program's window of the page ("index.html" …) that the desktop shows, up to `limit`: a browser beside the
// rest of the suite may be slow.
std::optional<X11Window> shown_window(const std::string& display, const std::string& page,
                                      std::chrono::milliseconds limit = std::chrono::seconds(30));

// The program on a desktop of its own, with the browser's debugging endpoint open to the test.
class DesktopOfOurOwn {
 public:
  // `dpi`: the desktop's Xft.dpi; the screen is 1600 × 900 logical pixels at that scale. Without `window_manager`
  // openbox is started later by the test. `home` is used when given (a home prepared headless).
  DesktopOfOurOwn(int dpi, bool window_manager, const std::filesystem::path& home = {},
                  std::vector<std::string> args = {});
  ~DesktopOfOurOwn();
  DesktopOfOurOwn(const DesktopOfOurOwn&) = delete;
  DesktopOfOurOwn& operator=(const DesktopOfOurOwn&) = delete;
  bool ready() const { return x.ok() && display != nullptr && windows && app; }

  std::optional<X11Window> wait_shown(const std::string& page) { return shown_window(x.display(), page); }
  // [innerWidth, innerHeight, devicePixelRatio] of the page, once it answers.
  std::optional<nlohmann::json> page_size(const std::string& page);
  std::string shell(const std::string& label, const std::string& op, const std::string& body = "{}");
  int px(double logical) const;

  const double scale;
  const int width, height;  // the screen, physical pixels
  XSession x;
  const int port;
  Display* display = nullptr;
  std::unique_ptr<X11Windows> windows;
  std::unique_ptr<RunningApp> app;
};

}  // namespace quibra::testing
