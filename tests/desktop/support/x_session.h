// A private X display for one test: Xvfb on a display number it picks itself, with the openbox window manager on
// it, both started by the test and ended with it. A display that cannot be had is a failure of the test (ok false
// and the reason in `error`), never a skip.
#pragma once

#include <sys/types.h>

#include <string>

namespace quibra::testing {

class XSession {
 public:
  // `screen`: Xvfb's screen as WIDTHxHEIGHTxDEPTH.
  explicit XSession(const std::string& screen = "1600x900x24");
  ~XSession();
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }  // ":N"

  // A panel along the bottom edge of a `width` × `height` screen that reserves `panel` pixels, as a task bar does;
  // true once the window manager's work area leaves it out (at most 10 s). It stays until the session ends.
  bool add_bottom_panel(int width, int height, int panel);

 private:
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  std::string display_;
  std::string home_;  // openbox's own home, removed with the session
  std::string error_;
  void* panel_display_ = nullptr;  // the panel's connection (a Display*), closed with the session
};

}  // namespace quibra::testing
