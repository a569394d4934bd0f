/*
 * Builds the content-security policy text for a page by taking a policy apart, editing its
 * directives and joining them again. `page_policy` gathers the global and the page's own hashes
 * and adds them to the configured policy; `served_policy` passes that result through the scheme
 * replacement. Both edits split on the same separator they join with, so untouched directives come
 * out as they went in.
 */
#include "shell/csp.h"

#include <algorithm>
#include <array>
#include <vector>

#include "config/config_data.h"
#include "shell/asset_data.h"

namespace quibra {
namespace {

constexpr std::string_view kDirectiveSeparator = "; ";
constexpr std::string_view kSelf = "'self'";

// Sources that name the web view's IPC and asset schemes; our host serves both on its own origin.
constexpr std::array<std::string_view, 4> kWebviewSources = {
    "ipc:", "http://ipc.localhost", "asset:", "http://asset.localhost"};

std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto at = text.find(separator);
    // When no separator is left, `at` is `npos` and this takes the whole remainder. Empty text
    // therefore gives one empty part, not none.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

// A directive without a space is all name, because `substr` then runs to the end.
std::string_view directive_name(std::string_view directive) { return directive.substr(0, directive.find(' ')); }

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string_view without_leading_slash(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

std::span<const std::string_view> own_hashes_of(std::string_view page_path) {
  const auto wanted = without_leading_slash(page_path);
  for (const auto& page : page_hashes()) {
    // The slash is dropped on both sides, so "index.html" and "/index.html" name the same page.
    if (without_leading_slash(page.page) == wanted) return page.hashes;
  }
  return {};
}

}  // namespace

std::string add_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::vector<std::string> directives;
  for (const auto directive : split(policy, kDirectiveSeparator)) {
    std::string out(directive);
    // Compares the full name, so "script-src-elem" is left alone. A policy without `script-src`
    // gains no hashes; the directive is not created.
    if (directive_name(directive) == "script-src") {
      for (const auto hash : hashes) (out += ' ') += hash;
    }
    directives.push_back(std::move(out));
  }
  return join(directives, kDirectiveSeparator);
}

std::string replace_webview_schemes(std::string_view policy) {
  std::vector<std::string> directives;
  for (const auto directive : split(policy, kDirectiveSeparator)) {
    const auto name = directive_name(directive);
    // The size test catches a directive with no sources, such as "upgrade-insecure-requests".
    // Without it, the `substr` below would start past the end and throw.
    if (name == policy_exempt_directive() || name.size() == directive.size()) {
      directives.emplace_back(directive);
      continue;
    }
    std::string out(name);
    bool has_self = false;
    // The first source that is or becomes 'self' fixes its place and later ones are dropped:
    // "connect-src ipc: data: 'self'" becomes "connect-src 'self' data:".
    for (auto source : split(directive.substr(name.size() + 1), " ")) {
      if (std::ranges::find(kWebviewSources, source) != kWebviewSources.end()) source = kSelf;
      if (source == kSelf) {
        if (has_self) continue;
        has_self = true;
      }
      (out += ' ') += source;
    }
    directives.push_back(std::move(out));
  }
  return join(directives, kDirectiveSeparator);
}

std::string page_policy(std::string_view page_path) {
  const auto global = script_hashes();
  const auto own = own_hashes_of(page_path);
  // Copied into one list because the hashes come from two separate tables; the global ones go
  // first.
  std::vector<std::string_view> hashes(global.begin(), global.end());
  hashes.insert(hashes.end(), own.begin(), own.end());
  return add_script_hashes(production_policy(), hashes);
}

std::string served_policy(std::string_view page_path) { return replace_webview_schemes(page_policy(page_path)); }

}  // namespace quibra
