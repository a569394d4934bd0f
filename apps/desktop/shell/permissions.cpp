/*
 * Decides whether a window may call a command: a binary search finds the command's row in the
 * grant table, then the row's label patterns are tried until one matches. The search relies on the
 * rows being sorted by command name; out of order, a granted command could look absent. A command
 * with no row is refused.
 */
#include "shell/permissions.h"

#include <algorithm>

#include "config/config_data.h"

namespace quibra {

bool label_matches(std::string_view pattern, std::string_view label) {
  // Two cursors; on a mismatch after a "*", let that star swallow one more character and retry.
  std::size_t p = 0, l = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // "*-1" against "a-2-1": the star first swallows "a", "-" matches, "2" fails against "1", so
      // the star takes "a-", then "a-2", and the rest matches.
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool is_allowed(std::string_view label, std::string_view command, bool local_page) {
  if (!local_page) return false;
  const auto grants = command_grants();
  const auto it = std::lower_bound(grants.begin(), grants.end(), command,
                                   [](const Grant& g, std::string_view name) { return g.command < name; });
  if (it == grants.end() || it->command != command) return false;
  return std::ranges::any_of(it->windows, [&](std::string_view pattern) { return label_matches(pattern, label); });
}

}  // namespace quibra
