/*
 * Pins down how the Content-Security-Policy text is built for each page. page_policy is checked
 * against the production policy with the script hashes spliced into script-src, and served_policy
 * against that result passed through replace_webview_schemes. The two text transforms,
 * add_script_hashes and replace_webview_schemes, also get tables of small hand-written policies.
 * Comparisons are mostly on whole strings, so source order, spacing and separators count as much
 * as content.
 */
#include "shell/csp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_data.h"
#include "shell/asset_data.h"

namespace quibra {
namespace {

std::string joined(std::span<const std::string_view> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string global_hashes() { return joined(script_hashes(), " "); }

// The production policy with `script_src` in place of its script-src directive.
std::string production_with_script_src(const std::string& script_src) {
  std::string text(production_policy());
  // The semicolon makes the search match only a script-src holding 'self' and nothing else. The
  // replacement below covers one character less, so that semicolon stays to end the new directive.
  const std::string_view plain = "script-src 'self';";
  const auto at = text.find(plain);
  // ASSERT_NE would not compile here, because gtest's fatal assertions need a function returning
  // void.
  EXPECT_NE(at, std::string::npos);
  return text.replace(at, plain.size() - 1, script_src);
}

TEST(CspPagePolicy, AddsTheScriptHashesToScriptSrcOnly) {
  // An exact count, so adding or dropping a global script hash means updating this number.
  ASSERT_EQ(script_hashes().size(), 22u);
  for (auto hash : script_hashes()) {
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("'")) << hash;
  }
  // Without this, an empty page list would let the loop below pass having checked nothing.
  ASSERT_FALSE(page_hashes().empty());
  for (const auto& page : page_hashes()) {
    std::string script_src = "script-src 'self' " + global_hashes();
    // A page's own hashes follow the global ones, in their listed order.
    for (auto own : page.hashes) (script_src += ' ') += own;
    EXPECT_EQ(page_policy(page.page), production_with_script_src(script_src)) << page.page;
  }
}

TEST(CspPagePolicy, LeavesStyleSrcExactlyAsConfigured) {
  const std::string policy = page_policy("/index.html");
  EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline'; "), std::string::npos) << policy;
  // A space after 'unsafe-inline' would mean another source was appended. A hash there would make
  // browsers ignore 'unsafe-inline' and block inline styles.
  EXPECT_EQ(policy.find("style-src 'self' 'unsafe-inline' "), std::string::npos) << policy;
}

TEST(CspPagePolicy, PagePathWithOrWithoutLeadingSlashAndUnknownPages) {
  EXPECT_EQ(page_policy("/note.html"), page_policy("note.html"));
  // An unknown page still gets the global hashes, just none of its own.
  EXPECT_EQ(page_policy("/no-such-page.html"),
            production_with_script_src("script-src 'self' " + global_hashes()));
}

TEST(CspServedPolicy, ReplacesWebviewSchemesBySelf) {
  // Only global hashes appear here, so this also requires that /index.html has none of its own.
  const std::string expected =
      "default-src 'self'; script-src 'self' " + global_hashes() +
      "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' "
      "blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; "
      "form-action 'self'";
  EXPECT_EQ(served_policy("/index.html"), expected);
  for (const auto& page : page_hashes()) {
    EXPECT_EQ(served_policy(page.page), replace_webview_schemes(page_policy(page.page))) << page.page;
  }
}

TEST(CspAddScriptHashes, Table) {
  struct Case {
    std::string_view policy;
    std::vector<std::string_view> hashes;
    std::string_view expected;
  };
  // The last two rows keep the policy unchanged: script-src-elem must not match as script-src, and
  // a missing script-src is not created.
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'", {"'sha256-A'", "'sha256-B'"},
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'; style-src 'self'"},
      {"script-src 'self'", {"'sha256-A'"}, "script-src 'self' 'sha256-A'"},
      {"default-src 'self'; script-src 'self'", {}, "default-src 'self'; script-src 'self'"},
      {"default-src 'self'; script-src-elem 'self'", {"'sha256-A'"}, "default-src 'self'; script-src-elem 'self'"},
      {"default-src 'self'; style-src 'self'", {"'sha256-A'"}, "default-src 'self'; style-src 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_script_hashes(c.policy, c.hashes), c.expected) << c.policy;
}

TEST(CspReplaceWebviewSchemes, Table) {
  struct Case {
    std::string_view policy, expected;
  };
  // Webview sources collapse into a single 'self'. In the first row four sources become one; in
  // the third, asset: goes and the 'self' already present is not doubled.
  const Case cases[] = {
      {"connect-src ipc: http://ipc.localhost asset: http://asset.localhost", "connect-src 'self'"},
      {"img-src 'self' asset: http://asset.localhost data: blob:", "img-src 'self' data: blob:"},
      {"media-src blob: asset: 'self'", "media-src blob: 'self'"},
      {"connect-src 'self' ipc: http://ipc.localhost ws://localhost:1420", "connect-src 'self' ws://localhost:1420"},
      // Only whole sources are replaced.
      {"img-src http://asset.localhost.example asset:x https://ipc.localhost",
       "img-src http://asset.localhost.example asset:x https://ipc.localhost"},
      // The exempt directive and directives without sources stay exactly as written.
      {"style-src asset: 'self' 'self'", "style-src asset: 'self' 'self'"},
      {"upgrade-insecure-requests; img-src asset:", "upgrade-insecure-requests; img-src 'self'"},
      {"default-src 'self'; object-src 'none'", "default-src 'self'; object-src 'none'"},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_webview_schemes(c.policy), c.expected) << c.policy;
}

TEST(CspReplaceWebviewSchemes, DevelopmentPolicy) {
  EXPECT_EQ(replace_webview_schemes(development_policy()),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
            "font-src 'self' data:; media-src 'self' blob:; connect-src 'self' ws://localhost:1420; object-src "
            "'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; form-action 'self'");
}

}  // namespace
}  // namespace quibra
