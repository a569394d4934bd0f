// The named keys a shortcut may use (besides letters, digits and F1–F24), with the X keysym of each.
//
// Thread-safety: constant tables.
#pragma once

#include <span>
#include <string_view>

namespace quibra {

struct KeyName {
  std::string_view name;    // as the settings page records it ("Space", "Backquote", "ArrowUp")
  std::string_view keysym;  // the X keysym's name ("space", "grave", "Up")
};

// Other spellings a typed shortcut may use for a named key ("Esc" → "Escape").
struct KeyAlias {
  std::string_view alias;
  std::string_view name;
};

std::span<const KeyName> key_names();
std::span<const KeyAlias> key_aliases();

// The X keysym name of a canonical key (`Shortcut::key`): letters in lower case, digits and F-keys as they are,
// named keys from the table; empty for anything else.
std::string_view keysym_name_of(std::string_view key, std::string& buffer);

}  // namespace quibra
