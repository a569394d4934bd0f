/*
 * Turns the argument list into a Switches value, and turns that value back into the arguments a
 * relaunched copy is given. Unknown arguments are skipped without an error, and carried_switches
 * writes the port in the two-argument form that parse_switches reads.
 */
#include "app/switches.h"

#include <charconv>

namespace quibra {

Switches parse_switches(const std::vector<std::string>& args) {
  Switches s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--remove-everything") s.remove_everything = true;
    else if (a == "--relaunch") s.relaunch = true;
    else if (a == "--autostart") s.autostart = true;
    else if (a == "--headless") s.headless = true;
    else if (a == "--test-hooks") s.test_hooks = true;
    else if (a == "--port" && i + 1 < args.size()) {
      const std::string& n = args[i + 1];
      unsigned value = 0;
      auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
      // The whole text must be a number in range: "80x" stops early, "0" and "70000" fall outside.
      // A refused value is not skipped, so in "--port --headless" the second argument still counts
      // as a switch.
      if (ec == std::errc() && p == n.data() + n.size() && value > 0 && value <= 65535) {
        s.port = static_cast<std::uint16_t>(value);
        ++i;
      }
    }
  }
  return s;
}

std::vector<std::string> carried_switches(const Switches& s) {
  std::vector<std::string> out;
  if (s.headless) out.push_back("--headless");
  if (s.test_hooks) out.push_back("--test-hooks");
  if (s.port) {
    out.push_back("--port");
    out.push_back(std::to_string(*s.port));
  }
  return out;
}

}  // namespace quibra
