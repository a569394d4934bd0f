// Link titles: the link finder, the address rule and the title cleaner as tables, and fetches against a page
// served on 127.0.0.1 with a test-only address rule that admits that address alone (redirects, limits, content
// types, slow answers); with the program's own rule the loopback page is refused before any connection.
#include "notes/link_titles.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "loopback_page.h"

namespace quibra {
namespace {

using testing::LoopbackPage;
using testing::PageRoute;

// Replaces only the address rule and keeps the program's time limit; the tests that need a shorter
// limit change a copy.
const LinkFetch kLoopbackOnly{[](std::string_view address) { return address == "127.0.0.1"; }, kLinkTimeLimit};

PageRoute html(std::string body) { return {200, {{"Content-Type", "text/html; charset=utf-8"}}, std::move(body)}; }
PageRoute redirect(std::string to) { return {302, {{"Location", std::move(to)}}, ""}; }

TEST(LinkFinder, FindsLinksInText) {
  struct Case {
    const char* text;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"看（https://example.com/a）。", {"https://example.com/a"}},
      {"see http://example.com/x...", {"http://example.com/x"}},
      {"http://ab and http://a", {"http://ab"}},
      {"HTTP://example.com http:/x httpx://y", {}},
      {"https://a.cn/1 https://a.cn/1 http://b.cn\"q", {"https://a.cn/1", "http://b.cn"}},
      {"x https://e.com/a?b=1,2;!", {"https://e.com/a?b=1,2"}},
      {"链接：https://e.com/中文路径、下一个", {"https://e.com/中文路径"}},
      {"(http://e.com/p) [http://e.com/q] <http://e.com/r>", {"http://e.com/p", "http://e.com/q", "http://e.com/r"}},
      {"https://e.com/a\u3000后面", {"https://e.com/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_web_links(c.text), c.links) << c.text;
}

TEST(LinkFinder, AddressRule) {
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", true},          {"127.0.0.1", false},        {"10.1.2.3", false},       {"100.64.0.1", false},
      {"100.128.0.1", true},      {"169.254.1.1", false},      {"172.16.0.1", false},     {"172.32.0.1", true},
      {"192.0.0.8", false},       {"192.0.2.1", false},        {"192.168.1.1", false},    {"198.19.255.1", false},
      {"198.20.0.1", true},       {"198.51.100.7", false},     {"203.0.113.9", false},    {"224.0.0.1", false},
      {"255.255.255.255", false}, {"0.0.0.0", false},          {"::", false},             {"::1", false},
      {"::8.8.8.8", false},       {"ff02::1", false},          {"fd00::1", false},        {"fe80::1", false},
      {"fec0::1", false},         {"ff00::", false},           {"2001:db8::1", false},    {"2606:4700::1111", true},
      {"::ffff:127.0.0.1", false}, {"::ffff:8.8.8.8", true},   {"64:ff9b::a01:203", false}, {"64:ff9b::808:808", true},
      {"not an address", false},  {"fe00::1", true},
  };
  for (const auto& [address, public_one] : cases) EXPECT_EQ(is_public_address(address), public_one) << address;
}

TEST(LinkFinder, PageTitles) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "题";
  // The Open Graph title wins only when its content is quoted and not empty; otherwise `<title>`
  // is used. Tag and property names match in either case, and runs of white space become one
  // space. The long title is cut at 80 characters, which is 240 bytes here because each "题" takes
  // three in UTF-8. A blank or unclosed title gives no value, so the caller can tell it from a
  // real one.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<meta property=\"og:title\" content=\"OG\"><title>T</title>", "OG"},
      {"<META PROPERTY='OG:TITLE' CONTENT='Big Title'><TITLE>t</TITLE>", "Big Title"},
      {"<meta property=\"og:title\" content=\"\"><title>Fallback</title>", "Fallback"},
      {"<meta property=\"og:title\" content=x><title>NoQuote</title>", "NoQuote"},
      {"<title>A &amp; B</title>", "A & B"},
      // One pass per entity, in order: "&amp;" goes first, so "&amp;lt;" ends as "<" and "&amp;amp;" as "&amp;".
      {"<title>A &amp;lt; B &#39;c&#x27; &quot;d&quot;&nbsp;e &amp;amp;</title>", "A < B 'c' \"d\" e &amp;"},
      {"<title>\n  line one\n\tline two  </title>", "line one line two"},
      {"<title>" + hundred + "</title>", hundred.substr(0, 80 * 3)},
      {"<title>   </title>", std::nullopt},
      {"<title>never closed", std::nullopt},
      {"no markup", std::nullopt},
  };
  for (const auto& [page, title] : cases) EXPECT_EQ(page_title(page), title) << page;
}

TEST(LinkFetchLoopback, FollowsUpToThreeRedirectsAndPrefersTheOpenGraphTitle) {
  LoopbackPage page;
  page.route("/page", html("<html><head><meta property=\"og:title\" content=\"开放标题\"><title>普通</title>"));
  page.route("/r1", redirect(page.url("/r2")));
  page.route("/r2", redirect("/r3"));  // relative
  // With no leading slash, this resolves against the directory of `/r3` and gives `/page`.
  page.route("/r3", redirect("page"));
  page.route("/r0", redirect("/r1"));
  EXPECT_EQ(fetch_link_title(page.url("/page"), kLoopbackOnly), "开放标题");
  EXPECT_EQ(page.last_user_agent(), std::string(kLinkUserAgent));
  EXPECT_EQ(fetch_link_title(page.url("/r1"), kLoopbackOnly), "开放标题");  // 3 hops
  EXPECT_EQ(fetch_link_title(page.url("/r0"), kLoopbackOnly), std::nullopt);  // 4 hops
  // One request for the direct fetch, four for `/r1`, `/r2`, `/r3` and `/page`, and four for `/r0`
  // to `/r3`: the fourth redirect is received but its target is never asked for.
  EXPECT_EQ(page.requests().size(), 1u + 4u + 4u);
  // A redirect without a `Location` has nowhere to go and yields no title.
  page.route("/nowhere", {302, {}, ""});
  EXPECT_EQ(fetch_link_title(page.url("/nowhere"), kLoopbackOnly), std::nullopt);
  EXPECT_EQ(fetch_link_title(page.url("/missing"), kLoopbackOnly), std::nullopt);  // 404
}

TEST(LinkFetchLoopback, RefusedAddressesAreNeverConnected) {
  LoopbackPage page;
  page.route("/page", html("<title>T</title>"));
  page.route("/to-private", redirect("http://10.1.2.3/"));
  // The test rule compares the address as text, so the IPv6 loopback is refused although it names
  // the same machine.
  page.route("/to-localhost", redirect("http://[::1]:" + std::to_string(page.port()) + "/page"));
  // The program's own rule refuses the loopback page itself.
  EXPECT_EQ(fetch_link_title(page.url("/page")), std::nullopt);
  EXPECT_EQ(page.requests(), std::vector<std::string>{});
  // A redirect to a refused address ends the fetch before any connection.
  EXPECT_EQ(fetch_link_title(page.url("/to-private"), kLoopbackOnly), std::nullopt);
  EXPECT_EQ(fetch_link_title(page.url("/to-localhost"), kLoopbackOnly), std::nullopt);
  // The address rule is applied again at each hop: both redirecting pages were asked, and `/page`
  // was not.
  EXPECT_EQ(page.requests(), (std::vector<std::string>{"/to-private", "/to-localhost"}));
  // The address is one the rule admits, so it is the scheme that gets this refused.
  EXPECT_EQ(fetch_link_title("ftp://127.0.0.1/x", kLoopbackOnly), std::nullopt);
}

TEST(LinkFetchLoopback, BodiesAreLimitedAndOnlyHtmlIsRead) {
  LoopbackPage page;
  const std::string mib(1'048'576, ' ');
  // The title starts only after a full MiB of spaces, beyond the part of the body that is read.
  // Without a declared length the size can't be known from the headers.
  page.route("/late", {200, {{"Content-Type", "text/html"}}, mib + "<title>Late</title>" + std::string(2 * 1'048'576, ' '),
                       false});
  // An overlong body is cut, not refused: a title near the start is still found with more than 3
  // MiB behind it.
  page.route("/early", {200, {{"Content-Type", "text/html"}}, "<title>Early</title>" + mib + mib + mib, false});
  // The declared length is one byte over 5 MiB (5 × 1,048,576 + 1) and is refused on the header
  // alone, as the real body is tiny. `declare_length` is off so that the server doesn't add a
  // second, true length.
  page.route("/declared", {200, {{"Content-Type", "text/html"}, {"Content-Length", "5242881"}}, "<title>Big</title>",
                           false});
  page.route("/declared-ok", {200, {{"Content-Type", "text/html"}}, "<title>Fits</title>"});
  page.route("/json", {200, {{"Content-Type", "application/json"}}, "<title>J</title>"});
  page.route("/xhtml", {200, {{"Content-Type", "application/xhtml+xml"}}, "<title>X</title>"});
  // An answer with no content type is read as HTML; only a type that is given and is something
  // else is refused.
  page.route("/untyped", {200, {}, "<title>U</title>"});
  EXPECT_EQ(fetch_link_title(page.url("/late"), kLoopbackOnly), std::nullopt);
  EXPECT_EQ(fetch_link_title(page.url("/early"), kLoopbackOnly), "Early");
  EXPECT_EQ(fetch_link_title(page.url("/declared"), kLoopbackOnly), std::nullopt);
  EXPECT_EQ(fetch_link_title(page.url("/declared-ok"), kLoopbackOnly), "Fits");
  EXPECT_EQ(fetch_link_title(page.url("/json"), kLoopbackOnly), std::nullopt);
  EXPECT_EQ(fetch_link_title(page.url("/xhtml"), kLoopbackOnly), "X");
  EXPECT_EQ(fetch_link_title(page.url("/untyped"), kLoopbackOnly), "U");
}

TEST(LinkFetchLoopback, ASlowAnswerEndsAtTheTimeLimit) {
  LoopbackPage page;
  PageRoute slow = html("<title>Slow</title>");
  slow.delay = std::chrono::milliseconds(3000);
  page.route("/slow", slow);
  LinkFetch quick = kLoopbackOnly;
  quick.time_limit = std::chrono::milliseconds(200);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_link_title(page.url("/slow"), quick), std::nullopt);
  // The bound lies below the server's 3000 ms delay, so passing shows the fetch didn't wait for
  // the answer, and far above the 200 ms limit, which leaves room for a busy machine. The server's
  // delay loop checks its stop flag, so the test doesn't sit out the rest on exit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
}

// A name lookup that never answers keeps to the request's limit: the fetch gives up, and the lookup's helper
// thread ends when the resolver does. The stand-in resolver answers only once the fetch has returned, so without
// the limit the fetch would wait for ever.
TEST(LinkFetchLoopback, ANameLookupThatHangsEndsAtTheTimeLimit) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool looked_up = false;
  LinkFetch quick = kLoopbackOnly;
  quick.time_limit = std::chrono::milliseconds(200);
  // Captures the test's locals by reference and may still be running after the fetch returns, so
  // the test must not end before `looked_up` is set.
  quick.lookup = [&](const std::string& host, const std::string&) -> std::optional<std::vector<std::string>> {
    std::unique_lock lock(mutex);
    EXPECT_EQ(host, "slow-name.example");
    // The predicate covers spurious wake-ups and a release that comes before this wait begins.
    changed.wait(lock, [&] { return released; });
    looked_up = true;
    changed.notify_all();
    return std::vector<std::string>{"127.0.0.1"};
  };
  EXPECT_EQ(fetch_link_title("http://slow-name.example/page", quick), std::nullopt);
  std::unique_lock lock(mutex);
  // Set under the mutex, so the change can't slip in between the helper's check of the flag and
  // its going to sleep.
  released = true;
  changed.notify_all();
  changed.wait(lock, [&] { return looked_up; });  // the helper is done with this test's state
}

}  // namespace
}  // namespace quibra
