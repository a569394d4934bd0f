// The program's command-line switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quibra {

// Each switch is an exact, case-sensitive match of a whole argument, in any position.
struct Switches {
  bool remove_everything = false;  // maintenance: remove the private file-search program's service, then end
  bool relaunch = false;           // wait for the copy that started this one to end (it still ends its browser)
  bool autostart = false;          // start without showing a window
  bool headless = false;           // model the windows only; print the first window's URL
  bool test_hooks = false;         // offer the test verbs of the control endpoint
  std::optional<std::uint16_t> port;  // "--port N": listen on N instead of an ephemeral port
};

Switches parse_switches(const std::vector<std::string>& args);

// The switches a relaunched copy keeps (this platform's own: --headless, --test-hooks, --port N).
std::vector<std::string> carried_switches(const Switches& switches);

}  // namespace quibra
