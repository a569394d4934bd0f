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

 private:
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  std::string display_;
  std::string error_;
};

}  // namespace quibra::testing
