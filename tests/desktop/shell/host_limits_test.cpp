// The host's limits with short deadlines and a small cap, in-process: slow heads and bodies are closed at their
// deadline, idle kept-alive connections end, more connections than the cap still leave room for a real call, and
// before the program runs its pages and launch addresses are served while its calls wait; a wait for the answers
// being written (the quit's) ends with the last answer or at its limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/assets.h"
#include "shell/host.h"
#include "windows/launch_table.h"
#include "windows/windows.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;

// A socket connected to the host; reads give up after `read_timeout`.
int connect_to(int port, std::chrono::seconds read_timeout = std::chrono::seconds(5)) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{static_cast<time_t>(read_timeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void send_all(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the peer sends until it closes; "<timeout>" appended when the read timed out instead.
std::string read_to_end(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return got;
    if (n < 0) return got + "<timeout>";
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// Lets a held page operation go when the test ends, however it ends, so that the host's thread is free to stop.
struct LetGo {
  std::promise<void> promise;
  std::shared_future<void> released = promise.get_future().share();
  bool done = false;
  void now() {
    if (!done) promise.set_value();
    done = true;
  }
  ~LetGo() { now(); }
};

class HostLimits : public ::testing::Test {
 protected:
  // Short deadlines by default; the cap test keeps them long so that only the cap closes connections.
  // `shell` answers the page operations (all with "1" unless given).
  void start(std::chrono::milliseconds deadlines, bool run = true, ShellHandler shell = {}) {
    Host::Options options;
    options.head_timeout = deadlines;
    options.idle_timeout = deadlines;
    options.max_connections = 8;
    options.io_threads = 2;
    options.worker_threads = 1;
    host_ = std::make_unique<Host>(options, windows_, assets_);
    host_->set_launches(launches_);
    if (!shell) shell = [](std::string_view, std::string_view, const std::string&) -> Answer { return "1"; };
    host_->set_shell_handler(std::move(shell));
    auto port = host_->start();
    ASSERT_TRUE(port);
    port_ = *port;
    windows_.set_base_url(host_->base_url());
    auto main = windows_.build("main");
    ASSERT_TRUE(main);
    auto url = *windows_.url_for("main");
    token_ = url.substr(url.find("t=") + 2);
    if (run) run_host();
  }
  // Starts the host with page operations that wait until `let_go` lets them go, and sends one: gives its
  // connection once the operation is running (-1 when it never began).
  int start_with_a_held_call(LetGo& let_go) {
    auto entered = std::make_shared<std::promise<void>>();
    start(10s, true,
          [entered, released = let_go.released](std::string_view, std::string_view, const std::string&) -> Answer {
            entered->set_value();
            released.wait();
            return "1";
          });
    const int fd = connect_to(port_, std::chrono::seconds(60));
    send_all(fd, version_call());
    if (entered->get_future().wait_for(60s) == std::future_status::ready) return fd;
    ::close(fd);
    return -1;
  }
  void run_host() {
    runner_ = std::thread([this] { host_->run(); });
  }
  void TearDown() override {
    if (!host_) return;
    host_->stop();
    if (runner_.joinable()) runner_.join();
  }

  std::string version_call(bool keep_alive = false) const {
    return "POST /shell/app.version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nx-quibra-token: " + token_ + "\r\nContent-Length: 2\r\n" +
           (keep_alive ? "" : "Connection: close\r\n") + "\r\n{}";
  }

  // A browser's request for the launch address `name`, and its answer.
  std::string launch_request(const std::string& name) const {
    return "GET /launch/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nConnection: close\r\n\r\n";
  }
  std::string fetch_launch(const std::string& name) const {
    int fd = connect_to(port_);
    send_all(fd, launch_request(name));
    std::string got = read_to_end(fd);
    ::close(fd);
    return got;
  }

  WindowRegistry windows_{WindowRegistry::Options{}};
  AssetTable assets_;  // the program's own pages, which the launch addresses lead to
  std::shared_ptr<LaunchTable> launches_ = std::make_shared<LaunchTable>();
  std::unique_ptr<Host> host_;
  std::thread runner_;
  int port_ = 0;
  std::string token_;
};

TEST_F(HostLimits, SlowSendersAreClosedAtTheirDeadline) {
  start(300ms);
  struct Case {
    const char* what;
    std::string sent;  // what the caller sends before it stalls
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const Case cases[] = {
      {"nothing at all", ""},
      {"half a head", "POST /shell/app.version HTTP/1.1\r\n" + host},
      {"a tenth of a body", "POST /shell/app.version HTTP/1.1\r\n" + host + "x-quibra-token: " + token_ +
                                "\r\nContent-Length: 100\r\n\r\n0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = connect_to(port_);
    if (!c.sent.empty()) send_all(fd, c.sent);
    // Closed by the host well before the read's own 5-second limit.
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
  }
}

TEST_F(HostLimits, AnIdleKeptAliveConnectionEnds) {
  start(300ms);
  int fd = connect_to(port_);
  send_all(fd, version_call(/*keep_alive=*/true));
  std::string got = read_to_end(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  EXPECT_FALSE(got.ends_with("<timeout>"));
  ::close(fd);
}

TEST_F(HostLimits, MoreConnectionsThanTheCapLeaveRoomForARealCall) {
  start(30s);
  std::vector<int> idle;
  for (int i = 0; i < 30; ++i) idle.push_back(connect_to(port_));
  int fd = connect_to(port_);
  send_all(fd, version_call());
  EXPECT_TRUE(read_to_end(fd).starts_with("HTTP/1.1 200"));
  ::close(fd);
  // The oldest idle connections were closed to make room.
  EXPECT_EQ(read_to_end(idle.front()), "");
  for (int s : idle) ::close(s);
}

TEST_F(HostLimits, RefusedRequestsAreAnsweredWithoutReadingTheirBody) {
  start(300ms);
  int fd = connect_to(port_);
  // A body far larger than any limit, announced by a caller without a token: the answer comes from the head.
  send_all(fd, "POST /ipc/save_attachment HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\nContent-Length: 999999999999\r\n\r\n");
  std::string got = read_to_end(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 403")) << got;
  EXPECT_FALSE(got.ends_with("<timeout>"));  // and the connection ends instead of waiting for the body
  ::close(fd);
}

// What waits for the answers (the quit) runs once the call being answered has its answer written, and not before.
TEST_F(HostLimits, AWaitForTheAnswersEndsOnceTheCallBeingAnsweredHasItsAnswer) {
  LetGo let_go;
  const int fd = start_with_a_held_call(let_go);
  ASSERT_GE(fd, 0) << "the page operation never began";
  std::promise<void> ran;
  host_->after_answers(std::chrono::minutes(5), [&] { ran.set_value(); });
  auto waited = ran.get_future();
  EXPECT_EQ(waited.wait_for(300ms), std::future_status::timeout) << "it ran while the call was being answered";
  let_go.now();
  ASSERT_EQ(waited.wait_for(60s), std::future_status::ready) << "it never ran after the answer";
  EXPECT_NE(read_to_end(fd).find("200 OK"), std::string::npos);
  ::close(fd);
}

// A call that is never answered (it waits on the user) holds the wait only to its limit; the host is then stopped
// and taken apart with that call's session still open in it, and nothing that waited runs twice or after.
TEST_F(HostLimits, AWaitForTheAnswersEndsAtItsLimitAndTheHostGoesWithTheCallStillOpen) {
  LetGo let_go;
  const int fd = start_with_a_held_call(let_go);
  ASSERT_GE(fd, 0) << "the page operation never began";
  std::atomic<int> runs{0};
  std::promise<void> ran;
  host_->after_answers(100ms, [&] {
    if (runs.fetch_add(1) == 0) ran.set_value();
  });
  ASSERT_EQ(ran.get_future().wait_for(60s), std::future_status::ready) << "the wait did not end at its limit";
  host_->stop();
  let_go.now();
  runner_.join();
  host_.reset();
  EXPECT_EQ(runs.load(), 1);
  ::close(fd);
}

TEST_F(HostLimits, BeforeItRunsPagesAreServedAndCallsWaitForIt) {
  start(30s, /*run=*/false);
  host_->serve_pages();
  // A page's document is answered at once.
  int page = connect_to(port_);
  send_all(page, "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                     "\r\nConnection: close\r\n\r\n");
  const std::string document = read_to_end(page);
  ::close(page);
  EXPECT_TRUE(document.starts_with("HTTP/1.1 200")) << document;
  // A call is held: nothing comes back while the program is still starting.
  int call = connect_to(port_, std::chrono::seconds(1));
  send_all(call, version_call());
  char first = 0;
  EXPECT_EQ(::recv(call, &first, 1, 0), -1);
  // Once it runs, the held call is answered.
  run_host();
  timeval tv{5, 0};
  ::setsockopt(call, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string answer = read_to_end(call);
  ::close(call);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  EXPECT_TRUE(answer.ends_with("1")) << answer;
}

// A launch address is answered before the program runs (the first window's browser asks for it while the
// start-up goes on): once with the page and the window's token inside it, then with the page alone.
TEST_F(HostLimits, BeforeItRunsALaunchAddressLeadsToItsPageWithItsTokenOnce) {
  start(30s, /*run=*/false);
  host_->serve_pages();
  launches_->add("ab-1-note.html", host_->base_url() + "note.html?id=7&t=" + token_);
  const std::string meta = "<meta name=\"quibra-token\" content=\"" + token_ + "\">";
  const std::string first = fetch_launch("ab-1-note.html?id=7");
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200")) << first;
  EXPECT_NE(first.find("<head>" + meta), std::string::npos) << first;
  EXPECT_NE(first.find("<title>趣布笔记</title>"), std::string::npos) << first;
  EXPECT_NE(first.find("Cache-Control: no-store"), std::string::npos) << first;
  EXPECT_NE(first.find("Content-Security-Policy: "), std::string::npos) << first;
  EXPECT_EQ(first.find("Location:"), std::string::npos) << first;
  // Asked again (a page loaded again at its address), or a name never given: the page alone, without any token.
  for (const std::string& again : {"ab-1-note.html?id=7", "cd-9-note.html"}) {
    SCOPED_TRACE(again);
    const std::string page = fetch_launch(again);
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
    EXPECT_NE(page.find("<title>趣布笔记</title>"), std::string::npos) << page;
    EXPECT_EQ(page.find("quibra-token"), std::string::npos) << page;
    EXPECT_EQ(page.find(token_), std::string::npos) << page;
  }
  // A name of another shape stands for no page.
  EXPECT_TRUE(fetch_launch("never-added").starts_with("HTTP/1.1 404"));
  EXPECT_EQ(host_->pages_served().at("/note.html"), 3u);
}

// Only a caller of the program's own account is given the token: another account is told nothing, and the token
// stays for the browser.
TEST_F(HostLimits, ALaunchAddressIsNotForAnotherAccount) {
  // Another account's connection needs a process running as another user: only root can start one (a user
  // namespace of this account maps this account's own user only, and its sockets are this account's).
  if (::geteuid() != 0) GTEST_SKIP() << "a connection from another account needs this test to run as root";
  start(30s, /*run=*/false);
  host_->serve_pages();
  launches_->add("ab-2-index.html", host_->base_url() + "index.html?t=" + token_);
  const std::string request = launch_request("ab-2-index.html");
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) ::_exit(4);
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
      if (::write(answer[1], buf, static_cast<std::size_t>(n)) != n) ::_exit(5);
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string stranger;
  char buf[64];
  for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;) stranger.append(buf, static_cast<std::size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The stranger gets the page alone, as for a name never given; the token stays for the browser.
  EXPECT_TRUE(stranger.starts_with("HTTP/1.1 200")) << stranger;
  EXPECT_EQ(stranger.find(token_), std::string::npos) << stranger;
  EXPECT_NE(fetch_launch("ab-2-index.html").find(token_), std::string::npos);
}

}  // namespace
}  // namespace quibra
