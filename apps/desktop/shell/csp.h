// The content-security policy each page is served with.
//
// A page's policy is the configured production policy (config/config_data.h) with the hashes of the program's
// script modules and the page's own inline-script hashes added to `script-src`. `style-src` is left exactly as
// configured: a hash there would make browsers ignore 'unsafe-inline', and the pages set inline styles.
//
// Our pages reach the back end and the attachment files on the host's own origin (/ipc/, /asset/) instead of
// the web-view schemes the configured policy names, so the header the host sends has those schemes replaced by
// 'self'.
//
// Thread-safety: pure functions over immutable tables; call from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quibra {

// The policy for the page at `page_path` ("/index.html" or "index.html"): the production policy with the global
// script hashes and that page's own hashes appended to `script-src`. An unknown page gets the global hashes only.
std::string page_policy(std::string_view page_path);

// The header value the loopback host sends with the page: page_policy() with the web-view schemes replaced.
std::string served_policy(std::string_view page_path);

// Building blocks of the two above, for any policy text ("name src src; name src").

// Appends `hashes`, in order, to the sources of `script-src`; every other directive stays as written.
std::string add_script_hashes(std::string_view policy, std::span<const std::string_view> hashes);

// In every directive except the exempt one ("style-src"), replaces the sources "ipc:", "http://ipc.localhost",
// "asset:" and "http://asset.localhost" by 'self', keeping each directive's 'self' at most once and the other
// sources in their order.
std::string replace_webview_schemes(std::string_view policy);

}  // namespace quibra
