/*
 * Turns canonical shortcut keys into X keysym names, by shape for letters, digits and F-keys and
 * by table for the rest. The lookup compares names exactly and does not consult the aliases, so
 * "Esc" has to become "Escape" before it gets here.
 */
#include "platform/key_names.h"

#include <array>
#include <cctype>
#include <string>

namespace quibra {

namespace {

constexpr std::array<KeyName, 40> kKeys = {{
    {"Space", "space"},          {"Backquote", "grave"},        {"Minus", "minus"},
    {"Equal", "equal"},          {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"},
    {"Backslash", "backslash"},  {"Semicolon", "semicolon"},    {"Quote", "apostrophe"},
    {"Comma", "comma"},          {"Period", "period"},          {"Slash", "slash"},
    {"Enter", "Return"},         {"Tab", "Tab"},                {"Escape", "Escape"},
    {"Backspace", "BackSpace"},  {"Delete", "Delete"},          {"Insert", "Insert"},
    {"Home", "Home"},            {"End", "End"},                {"PageUp", "Prior"},
    {"PageDown", "Next"},        {"ArrowUp", "Up"},             {"ArrowDown", "Down"},
    {"ArrowLeft", "Left"},       {"ArrowRight", "Right"},       {"PrintScreen", "Print"},
    {"Pause", "Pause"},          {"Numpad0", "KP_0"},           {"Numpad1", "KP_1"},
    {"Numpad2", "KP_2"},         {"Numpad3", "KP_3"},           {"Numpad4", "KP_4"},
    {"Numpad5", "KP_5"},         {"Numpad6", "KP_6"},           {"Numpad7", "KP_7"},
    {"Numpad8", "KP_8"},         {"Numpad9", "KP_9"},           {"NumpadAdd", "KP_Add"},
    {"NumpadEnter", "KP_Enter"},
}};

// Each right-hand name is spelled as in kKeys; one that is not would resolve to a key without a
// keysym.
constexpr std::array<KeyAlias, 8> kAliases = {{
    {"Esc", "Escape"}, {"Return", "Enter"}, {"Up", "ArrowUp"}, {"Down", "ArrowDown"},
    {"Left", "ArrowLeft"}, {"Right", "ArrowRight"}, {"Del", "Delete"}, {"Grave", "Backquote"},
}};

}  // namespace

std::span<const KeyName> key_names() { return kKeys; }
std::span<const KeyAlias> key_aliases() { return kAliases; }

// The view points into `buffer` for a letter, into the characters of `key` for a digit or F-key,
// and into the constant table otherwise, so both arguments must outlive its use. "N" gives "n",
// "F8" stays "F8", "PageUp" gives "Prior".
std::string_view keysym_name_of(std::string_view key, std::string& buffer) {
  if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
    buffer.assign(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    return buffer;
  }
  if (key.size() == 1 && std::isdigit(static_cast<unsigned char>(key[0]))) return key;
  if (key.size() >= 2 && key[0] == 'F' && std::isdigit(static_cast<unsigned char>(key[1]))) return key;
  for (const KeyName& k : kKeys)
    if (k.name == key) return k.keysym;
  return {};
}

}  // namespace quibra
