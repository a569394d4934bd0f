// The shell host through the real program: who may call, what is served, and how it holds up to bad input.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/running_app.h"

namespace quibra {
namespace {

using testing::http_request;
using testing::RunningApp;
using Headers = std::vector<std::pair<std::string, std::string>>;

// One running program serves every test of this suite, so what a test leaves behind (saved notes,
// opened windows, files in the data folder) is still there for the tests after it.
class HostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new RunningApp();
    app_->open("main");  // a fresh start shows onboarding; these tests call from the main window
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static RunningApp& app() { return *app_; }
  static int port() { return app_->port(); }
  // Read from the program at each call and not kept here, since every window label has a token of
  // its own.
  static std::string token(const std::string& label = "main") { return app_->token_of(label); }
  static inline RunningApp* app_ = nullptr;
};

TEST_F(HostTest, RuntimeFileIsPrivateAndNamesTheWindows) {
  struct stat st {};
  ASSERT_EQ(::stat(app().runtime_file().c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps the permission bits alone: the owner may
  // read and write, the group and others may do nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto rt = app().runtime();
  EXPECT_EQ(rt["pid"].get<long>(), app().pid());
  EXPECT_TRUE(rt["windows"].contains("main"));
  EXPECT_TRUE(rt["windows"].contains("flash"));
  // The wrong token tried in the next test has this same length, so it is refused for its content
  // and not for its size.
  EXPECT_EQ(token("main").size(), 64u);
  EXPECT_NE(token("main"), token("flash"));
}

TEST_F(HostTest, ACommandRunsOnlyForAValidTokenAndHost) {
  auto ok = app().call("main", "is_test_copy");
  EXPECT_EQ(ok.first, 200);
  EXPECT_EQ(ok.second, false);

  const std::string origin = "http://127.0.0.1:" + std::to_string(port());
  struct Case {
    const char* what;
    Headers headers;
    // False keeps http_request from adding its own Host header: one row then sends none at all,
    // the other brings a foreign one.
    bool add_host;
  };
  // Each row breaks one condition and keeps the others right, so a 403 can be traced to that
  // condition alone.
  const Case refused[] = {
      {"no token", {}, true},
      {"wrong token", {{"x-quibra-token", std::string(64, 'a')}}, true},
      {"no host header", {{"x-quibra-token", token()}}, false},
      {"foreign host", {{"Host", "evil.example:" + std::to_string(port())}, {"x-quibra-token", token()}}, false},
      {"foreign origin", {{"x-quibra-token", token()}, {"Origin", "http://evil.example"}}, true},
      {"origin on another port", {{"x-quibra-token", token()}, {"Origin", "http://127.0.0.1:1"}}, true},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    auto res = http_request(port(), "POST", "/ipc/is_test_copy", c.headers, "{}", c.add_host);
    EXPECT_EQ(res.status, 403);
  }
  // The right origin, port included, passes. The two refusals above therefore come from the value
  // of the Origin header and not from its presence.
  auto same_origin = http_request(port(), "POST", "/ipc/is_test_copy", {{"x-quibra-token", token()}, {"Origin", origin}}, "{}");
  EXPECT_EQ(same_origin.status, 200);
}

TEST_F(HostTest, PermissionsAndUnknownNamesAnswerTheExactTexts) {
  // A valid token without the permission answers 400 with a text, unlike the 403 for a request
  // whose token or host is not accepted.
  auto refused = app().call("flash", "local_backups");
  EXPECT_EQ(refused.first, 400);
  EXPECT_EQ(refused.second, "Command local_backups not allowed by ACL");

  // This command exists but is granted to no window, so even the main window gets the refusal.
  auto held = app().call("main", "held_reminders");
  EXPECT_EQ(held.second, "Command held_reminders not allowed by ACL");

  // One letter too many makes the name unknown, and the text then differs from that of a known
  // command which is not permitted.
  auto typo = app().call("main", "is_test_copyy");
  EXPECT_EQ(typo.second, "Command is_test_copyy not found");
}

TEST_F(HostTest, ShellCommandsActOnTheCallingWindowOnly) {
  // The request names no window; the token in the header is all that tells the host which one is
  // calling.
  auto res = http_request(port(), "POST", "/shell/window.set_title", {{"x-quibra-token", token("flash")}},
                          R"({"title":"新标题"})");
  EXPECT_EQ(res.status, 200);
  auto size = http_request(port(), "POST", "/shell/window.inner_size", {{"x-quibra-token", token("flash")}}, "{}");
  // The body is compared as raw text, so the order of the keys and the absence of blanks count
  // too.
  EXPECT_EQ(size.body, R"({"height":200,"width":688})");
  auto moved = http_request(port(), "POST", "/shell/window.set_position", {{"x-quibra-token", token("flash")}}, "{}");
  // The escaped quotes belong to the answer: a refusal is sent as a JSON string, not as bare text.
  EXPECT_EQ(moved.body, "\"Command window.set_position not allowed by ACL\"");
  auto dialog = http_request(port(), "POST", "/shell/dialog.open", {{"x-quibra-token", token("main")}}, "{}");
  EXPECT_EQ(dialog.body, "\"Command dialog.open not allowed by ACL\"");
  auto version = http_request(port(), "POST", "/shell/app.version", {{"x-quibra-token", token("main")}}, "{}");
  EXPECT_EQ(version.body, "\"1.0.15\"");
}

TEST_F(HostTest, BadBodiesFailClearlyAndTheHostKeepsServing) {
  auto malformed = app().call("main", "is_test_copy", "{nope");
  EXPECT_EQ(malformed.first, 400);
  EXPECT_EQ(malformed.second, "请求内容不是有效的 JSON");

  // 17 << 20 is 17 x 1,048,576 = 17,825,792 bytes. Blanks alone are no JSON document either, yet
  // the answer expected is 413 for the size and not 400 for the content.
  std::string huge(17u << 20, ' ');
  auto too_big = http_request(port(), "POST", "/ipc/is_test_copy", {{"x-quibra-token", token()}}, huge);
  EXPECT_EQ(too_big.status, 413);

  // Browsers send OPTIONS to ask whether a page of another origin may make the call. With no
  // allow-origin header in the answer, they hold that call back.
  auto options = http_request(port(), "OPTIONS", "/ipc/is_test_copy", {{"x-quibra-token", token()}});
  EXPECT_EQ(options.status, 405);
  EXPECT_EQ(options.headers.count("access-control-allow-origin"), 0u);

  // The same plain call as in the earlier test, made after three bad requests, shows that none of
  // them stopped the host.
  EXPECT_EQ(app().call("main", "is_test_copy").first, 200);
}

// A long answer mostly of ASCII goes out in ASCII alone, its other characters as escapes; one mostly of other
// characters, or a short one, as it is. Each reads the same.
TEST_F(HostTest, LongAnswersMostlyOfAsciiComeInAsciiAndAllReadTheSame) {
  // Appends whole lines until 300,000 bytes are reached, so a character of several bytes is never
  // cut. size() counts UTF-8 bytes, not characters.
  const auto repeated = [](const std::string& line) {
    std::string body;
    while (body.size() < 300'000) body += line;
    return body;
  };
  struct Case {
    std::string title;
    std::string body;
    bool in_ascii;
  };
  const Case cases[] = {
      {"长清单", repeated("- [ ] item 12345 at 2031-01-01 09:00 😀 会\n"), true},
      {"长笔记", repeated("今天的会议记录：讨论了下个季度的计划。\n"), false},
      {"短笔记", "一句话", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto saved = app().call("main", "save_note", nlohmann::json{{"note", {{"title", c.title}, {"body", c.body}}}}.dump());
    ASSERT_EQ(saved.first, 200) << saved.second.dump();
    const std::string args = nlohmann::json{{"id", saved.second["id"]}}.dump();
    // Sent as a plain request because the bytes on the wire matter here; a parsed answer would no
    // longer show whether a character came as an escape.
    auto raw = http_request(port(), "POST", "/ipc/get_note",
                            {{"x-quibra-token", token()}, {"Content-Type", "application/json"}}, args);
    ASSERT_EQ(raw.status, 200);
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative
    // numbers, and every body would count as ASCII.
    const bool ascii = std::ranges::all_of(raw.body, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    EXPECT_EQ(ascii, c.in_ascii) << raw.body.size() << " bytes";
    // The false makes a parse error come back as a discarded value instead of an exception, so the
    // next line can report it as a test failure.
    auto read = nlohmann::json::parse(raw.body, nullptr, false);
    ASSERT_FALSE(read.is_discarded());
    EXPECT_EQ(read["title"], c.title);
    EXPECT_EQ(read["body"], c.body);
  }
}

TEST_F(HostTest, PagesAreRoutedAndServedUnderThePolicy) {
  struct Case {
    const char* target;
    const char* title;
  };
  // An unknown path gets the main page with status 200 rather than an error, and a query after the
  // page name does not disturb the routing.
  const Case cases[] = {
      {"/", "<title>趣布</title>"},
      {"/flash", "<title>快捷框</title>"},
      {"/no/such/page", "<title>趣布</title>"},
      {"/note.html?id=7", "<title>趣布笔记</title>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // No token is sent: the pages themselves are open to a plain GET, unlike the commands, events
    // and assets.
    auto res = http_request(port(), "GET", c.target);
    ASSERT_EQ(res.status, 200);
    EXPECT_NE(res.body.find(c.title), std::string::npos);
    EXPECT_EQ(res.headers["x-frame-options"], "DENY");
    EXPECT_EQ(res.headers["x-content-type-options"], "nosniff");
    // Looking up an absent header yields an empty string, so a missing policy fails the checks
    // below instead of crashing the test.
    const std::string& csp = res.headers["content-security-policy"];
    EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << csp;
    EXPECT_NE(csp.find("connect-src 'self'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("ipc:"), std::string::npos);
  }
}

TEST_F(HostTest, EventsReachAllWindowsOrOneLabel) {
  // Open the event streams of two windows, then emit one event to all and one to `flash` only.
  using testing::read_until;
  int main_fd = app().open_event_stream("main");
  int flash_fd = app().open_event_stream("flash");
  // Both streams are registered once their headers arrive.
  read_until(main_fd, "retry:");
  read_until(flash_fd, "retry:");
  // The order of the two emits matters. The event for flash alone goes first, so by the time main
  // has received data-changed, a wrongly delivered only-flash would already be in its text. Its
  // absence can then be checked without waiting for some length of time.
  EXPECT_EQ(app().control("emit", R"({"event":"only-flash","payload":{"n":1},"label":"flash"})").first, 200);
  EXPECT_EQ(app().control("emit", R"({"event":"data-changed"})").first, 200);
  std::string flash = read_until(flash_fd, "event: data-changed");
  std::string main = read_until(main_fd, "event: data-changed");
  EXPECT_NE(flash.find("event: only-flash\ndata: {\"n\":1}\n\n"), std::string::npos);
  // An event emitted without a payload arrives with null as its data. The blank line is what ends
  // an event in this stream format.
  EXPECT_NE(main.find("event: data-changed\ndata: null\n\n"), std::string::npos);
  EXPECT_EQ(main.find("only-flash"), std::string::npos);
  ::close(main_fd);
  ::close(flash_fd);

  auto no_token = http_request(port(), "GET", "/events");
  EXPECT_EQ(no_token.status, 403);
}

TEST_F(HostTest, ControlNeedsTheControlToken) {
  // The main window's token is good for commands but does not open the control route, which has
  // its own.
  auto res = http_request(port(), "POST", "/control/quit", {{"x-quibra-token", token("main")}}, "{}");
  EXPECT_EQ(res.status, 403);
  auto open = app().control("open", R"({"label":"remind"})");
  EXPECT_EQ(open.first, 200);
  // The answer holds the page's address with a t parameter in its query; after the call the new
  // window has a token as well.
  EXPECT_NE(open.second.get<std::string>().find("/remind.html?t="), std::string::npos);
  EXPECT_FALSE(app().token_of("remind").empty());
}

TEST_F(HostTest, AssetRouteServesOnlyAttachmentsAndSounds) {
  namespace fs = std::filesystem;
  fs::path data = app().data_folder();
  fs::create_directories(data / "attachments" / "sub");
  fs::create_directories(data / "sounds" / "deeper");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before any request asks for it.
  std::ofstream(data / "attachments" / "sub" / "a.png") << "PNGDATA";
  std::ofstream(data / "sounds" / "ring.mp3") << "0123456789";
  std::ofstream(data / "sounds" / "deeper" / "x.mp3") << "x";
  std::ofstream(data / "secret.txt") << "secret";
  // The link lies inside a served folder but leads out of it, so a check of the path's text alone
  // would let it through.
  fs::create_symlink(data / "secret.txt", data / "attachments" / "link.png");
  // extra is taken by value, so adding the token changes only this call's copy of the headers.
  auto get = [&](const std::string& path, Headers extra = {}) {
    extra.emplace_back("x-quibra-token", token());
    return http_request(port(), "GET", "/asset/" + path, extra);
  };
  // Encodes every byte but letters, digits, dot, dash and underscore. A slash becomes %2F, so an
  // absolute path travels as one segment after /asset/.
  auto enc = [](std::string p) {
    std::string out;
    for (unsigned char c : p) {
      if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out.push_back(static_cast<char>(c));
      else {
        // Room for the percent sign, two hex digits and the closing zero; an unsigned byte never
        // needs more digits than two.
        char b[4];
        std::snprintf(b, sizeof b, "%%%02X", c);
        out += b;
      }
    }
    return out;
  };
  auto ok = get(enc((data / "attachments" / "sub" / "a.png").string()));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "PNGDATA");
  EXPECT_EQ(ok.headers["content-type"], "image/png");

  // The same file as above with backslashes between the last parts, which must be read as
  // separators.
  std::string windows_style = (data / "attachments").string() + "\\sub\\a.png";
  EXPECT_EQ(get(enc(windows_style)).status, 200);

  // Both ends of a range are included: bytes 2 to 5 of 0123456789 are the four characters 2345,
  // and the number after the slash is the full size.
  auto range = get(enc((data / "sounds" / "ring.mp3").string()), {{"Range", "bytes=2-5"}});
  EXPECT_EQ(range.status, 206);
  EXPECT_EQ(range.body, "2345");
  EXPECT_EQ(range.headers["content-range"], "bytes 2-5/10");

  // Subfolders are treated differently in the two places: sub below attachments was served above,
  // while deeper below sounds is refused here. Joining with .. does not shorten the path, so the
  // host receives the dots as written.
  const std::string refused[] = {
      enc((data / "attachments" / ".." / "secret.txt").string()),
      enc((data / "attachments" / "link.png").string()),
      enc((data / "attachments" / "sub").string()),
      enc((data / "sounds" / "deeper" / "x.mp3").string()),
      enc((data / "secret.txt").string()),
      enc("/etc/passwd"),
      enc("/etc/no-such-file-here"),
      enc((data / "attachments" / "sub" / "missing.png").string()),
  };
  // Outside the scope, a folder and a missing file answer alike: the route is no way to learn what exists.
  for (const auto& p : refused) {
    SCOPED_TRACE(p);
    EXPECT_EQ(get(p).status, 404);
  }
  // This is the file that was served with a token at the start, so the 403 can only come from the
  // missing token.
  auto no_token = http_request(port(), "GET", "/asset/" + enc((data / "attachments" / "sub" / "a.png").string()));
  EXPECT_EQ(no_token.status, 403);
}

TEST(HostLifecycle, SecondStartHandsOverAndQuitEndsWithZero) {
  // A program of its own, because this test ends it and the shared one must go on serving.
  RunningApp app;
  EXPECT_EQ(app.start_second({"--autostart"}), 0);
  EXPECT_EQ(app.call("flash", "get_settings").first, 200);  // the first copy still serves

  // A start with "--relaunch" that no copy of the program made (its parent is this test) waits for no old copy
  // and hands over as any second start does.
  EXPECT_EQ(app.start_second({"--relaunch"}), 0);

  EXPECT_EQ(app.control("quit").first, 200);
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(10)), 0);
  // Read only after the program has ended, so that the line about quitting can be in it.
  std::string log = app.log_text();
  EXPECT_NE(log.find("[启动] 趣布 1.0.15 启动了"), std::string::npos) << log;
  EXPECT_NE(log.find("[启动] 退出了"), std::string::npos) << log;
}

TEST(HostLifecycle, AutostartOpensNoWindowButTheHiddenQuickBox) {
  RunningApp app({"--autostart"});
  auto rt = app.runtime();
  EXPECT_FALSE(rt["windows"].contains("main"));
  EXPECT_TRUE(rt["windows"].contains("flash"));
  // A second start brings the program forward, whatever its own switches: onboarding is still pending on a
  // fresh folder, so its window comes up.
  EXPECT_EQ(app.start_second({"--autostart"}), 0);
  // The runtime data is fetched again, since rt holds the state from before the second start.
  EXPECT_TRUE(app.runtime()["windows"].contains("onboard"));
}

}  // namespace
}  // namespace quibra
