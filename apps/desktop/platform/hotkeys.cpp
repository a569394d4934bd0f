/*
 * Turns written shortcuts into a modifier mask and a key name, writes them back in one fixed form,
 * and keeps an in-memory model of grabbed hotkeys. `parse_shortcut` splits the text at "+" and
 * lets `modifier_of` and `key_of` judge each part. `shortcut_text` then gives the id under which
 * the model holds, refuses and presses a shortcut, so different spellings of one combination meet
 * in the same entry. The model's sets and its handler are guarded by one mutex.
 */
#include "platform/hotkeys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/key_names.h"

namespace quibra {

namespace {

// The casts to unsigned char are needed because `tolower` is undefined for negative char values,
// which bytes of non-ASCII text can be.
bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<unsigned> modifier_of(std::string_view part) {
  constexpr std::array<std::pair<std::string_view, unsigned>, 10> kNames = {{
      {"Ctrl", kCtrl}, {"Control", kCtrl}, {"Alt", kAlt}, {"Option", kAlt}, {"Shift", kShift},
      {"Super", kSuper}, {"Meta", kSuper}, {"Win", kSuper}, {"Cmd", kSuper}, {"Command", kSuper},
  }};
  for (const auto& [name, bit] : kNames)
    if (same_letters(part, name)) return bit;
  return std::nullopt;
}

// The key's canonical name, or nothing when it is not a key we know.
std::optional<std::string> key_of(std::string_view part) {
  // Key codes lose their prefix and go on as a single character: "KeyA" becomes "A", "Digit5"
  // becomes "5".
  if (part.size() == 4 && same_letters(part.substr(0, 3), "Key") && std::isalpha(static_cast<unsigned char>(part[3])))
    part.remove_prefix(3);
  if (part.size() == 6 && same_letters(part.substr(0, 5), "Digit") && std::isdigit(static_cast<unsigned char>(part[5])))
    part.remove_prefix(5);
  if (part.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(part[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::isdigit(c)) return std::string(part);
  }
  if (part.size() >= 2 && part.size() <= 3 && (part[0] == 'F' || part[0] == 'f') &&
      std::all_of(part.begin() + 1, part.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // At most two digits get here, so `stoi` cannot overflow. The number is written anew, which
    // drops a leading zero: "F05" gives "F5", while "F0" and "F25" are refused.
    const int n = std::stoi(std::string(part.substr(1)));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const KeyName& k : key_names())
    if (same_letters(part, k.name)) return std::string(k.name);
  for (const KeyAlias& a : key_aliases())
    if (same_letters(part, a.alias)) return std::string(a.name);
  return std::nullopt;
}

}  // namespace

// Parts may come in any order and with blanks around them: " shift + ctrl+a" gives the key "A"
// with both modifiers, written back as "Ctrl+Shift+A". A repeated modifier changes nothing, but a
// second key, an unknown part or a missing key refuses the whole text.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
  text = trim_blanks(text);
  if (text.empty()) return std::nullopt;
  Shortcut out;
  bool have_key = false;
  while (true) {
    auto plus = text.find('+');
    std::string_view part = trim_blanks(text.substr(0, plus));
    // Also catches a plus at either end or two in a row: after "Ctrl+" the remaining text is
    // empty.
    if (part.empty()) return std::nullopt;
    if (auto bit = modifier_of(part)) {
      out.modifiers |= *bit;
    } else if (auto key = key_of(part); key && !have_key) {
      out.key = *key;
      have_key = true;
    } else {
      return std::nullopt;
    }
    if (plus == std::string_view::npos) break;
    text.remove_prefix(plus + 1);
  }
  if (!have_key) return std::nullopt;
  return out;
}

// The order of these tests is part of the id: changing it changes the strings that `take` and
// `press` have to match.
std::string shortcut_text(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.modifiers & kCtrl) out += "Ctrl+";
  if (shortcut.modifiers & kAlt) out += "Alt+";
  if (shortcut.modifiers & kShift) out += "Shift+";
  if (shortcut.modifiers & kSuper) out += "Super+";
  return out + shortcut.key;
}

// Grabbing a shortcut already held succeeds again and leaves a single entry.
std::expected<void, HotkeyRefusal> ModelHotkeys::grab(const Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  std::string id = shortcut_text(shortcut);
  if (taken_.contains(id)) return std::unexpected(HotkeyRefusal::Taken);
  held_.insert(std::move(id));
  return {};
}

void ModelHotkeys::release_all() {
  std::lock_guard lock(mutex_);
  held_.clear();
}

void ModelHotkeys::set_on_press(std::function<void(const std::string& id)> on_press) {
  std::lock_guard lock(mutex_);
  on_press_ = std::move(on_press);
}

// The text is compared as it stands with `shortcut_text`'s output, so it has to be in that form:
// "Ctrl+A" blocks a grab, "ctrl+a" does not. A shortcut already held stays held.
void ModelHotkeys::take(std::string text) {
  std::lock_guard lock(mutex_);
  taken_.insert(std::move(text));
}

std::set<std::string> ModelHotkeys::held() {
  std::lock_guard lock(mutex_);
  return held_;
}

bool ModelHotkeys::press(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!held_.contains(id)) return false;
    // The handler is copied under the lock and called after it is given up, so it can itself call
    // `grab`, `release_all` or `set_on_press` without blocking on the mutex.
    handler = on_press_;
  }
  if (handler) handler(id);
  return true;
}

}  // namespace quibra
