// The app's fixed configuration: identity, content-security policies and the per-window command grants.
//
// Everything here is generated at build time by tools/gen-config.mjs from the JSON files in this folder
// (identity.json, security.json, shell-commands.json, capabilities/*.json). Nothing is read from disk at run time.
//
// Thread-safety: every function returns views of immutable static tables; call from any thread, at any time.
#pragma once

#include <span>
#include <string_view>

namespace quibra {

// Who the program is. All texts are UTF-8.
struct Identity {
  std::string_view product_name;   // "趣布": the name the shell reports for the app
  std::string_view package_name;   // "quibra": the internal Latin name
  std::string_view version;        // "1.0.15"
  std::string_view identifier;     // "app.quibra": reverse-domain id, names the per-user app folders
  std::string_view description;    // the package description
  std::string_view frontend_dist;  // "../dist": built pages, relative to the config folder (embedded at build)
  std::string_view dev_url;        // "http://localhost:1420/": pages of development builds
};

const Identity& identity();

// The policy every page is served under, directives joined by "; " in their configured order.
std::string_view production_policy();

// The same for development builds: connect-src also allows the pages' origin and the live-reload socket.
std::string_view development_policy();

// The one directive that page serving must leave exactly as configured ("style-src").
std::string_view policy_exempt_directive();

// Folders the asset protocol may serve from, as configured ("$APPDATA/attachments/**").
std::span<const std::string_view> asset_scope();

// Who may call one command. `command` is an own command's name ("get_note") or a shell command as
// "<group>.<name>" ("window.show"). `windows` are label patterns ("main", "note-*"), never empty.
// Every grant is for the program's own local pages only.
struct Grant {
  std::string_view command;
  std::span<const std::string_view> windows;
};

// Every granted command, sorted by `command` (byte order), one entry per command: 161 own + 105 shell.
std::span<const Grant> command_grants();

// Every shell command the host knows ("<group>.<name>"), granted or not, sorted (byte order).
std::span<const std::string_view> shell_commands();

}  // namespace quibra
