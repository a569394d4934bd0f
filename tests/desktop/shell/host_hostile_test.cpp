// The host against a hostile caller on the same machine, through the real program: requests that must be refused
// from their head, payloads whose kind the caller cannot bend, and floods of data and connections that must
// leave the program's memory bounded and its real callers answered.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc_stat.h"
#include "support/running_app.h"

namespace quibra {
namespace {

using testing::http_request;
using testing::RunningApp;
using Headers = std::vector<std::pair<std::string, std::string>>;
using json = nlohmann::json;

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// A field of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// User plus system time of the process, in clock ticks.
long cpu_ticks(pid_t pid) {
  const auto stat = read_proc_stat(pid);
  return stat ? static_cast<long>(stat->user_ticks + stat->system_ticks) : -1;
}

class HostHostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app_ = new RunningApp({"--autostart"});
    app_->open("main");
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  static RunningApp& app() { return *app_; }
  static int port() { return app_->port(); }
  static std::string token() { return app_->token_of("main"); }
  static std::string own_host() { return "127.0.0.1:" + std::to_string(port()); }
  static inline RunningApp* app_ = nullptr;
};

TEST_F(HostHostile, RequestsAreJudgedByTheirWholeHead) {
  struct Case {
    const char* what;
    std::string target;
    Headers headers;
    int status;
  };
  const std::string origin = "http://" + own_host();
  const Case cases[] = {
      {"two Host headers, ours first", "/ipc/is_test_copy",
       {{"Host", own_host()}, {"Host", "evil.example"}, {"x-quibra-token", token()}}, 403},
      {"two Host headers, ours last", "/ipc/is_test_copy",
       {{"Host", "evil.example"}, {"Host", own_host()}, {"x-quibra-token", token()}}, 403},
      {"two Origin headers", "/ipc/is_test_copy",
       {{"Host", own_host()}, {"Origin", origin}, {"Origin", "http://evil.example"}, {"x-quibra-token", token()}}, 403},
      {"two tokens", "/ipc/is_test_copy",
       {{"Host", own_host()}, {"x-quibra-token", token()}, {"x-quibra-token", token()}}, 403},
      {"page call with the token in the query", "/ipc/is_test_copy?t=" + token(), {{"Host", own_host()}}, 403},
      {"shell call with the token in the query", "/shell/app.version?t=" + token(), {{"Host", own_host()}}, 403},
      {"page call with the token in the header", "/ipc/is_test_copy",
       {{"Host", own_host()}, {"Origin", origin}, {"x-quibra-token", token()}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res = http_request(port(), "POST", c.target, c.headers, "{}", /*add_host=*/false);
    EXPECT_EQ(res.status, c.status);
  }
}

TEST_F(HostHostile, ThePayloadKindComesFromTheContentType) {
  const std::string bytes_detail =
      "invalid args `reminder` for command `save_reminder`: command save_reminder expected a value for key reminder "
      "but the IPC call used a bytes payload";
  struct Case {
    const char* what;
    std::string command;
    std::string content_type;  // empty: none sent
    std::string body;
    std::string answer;
  };
  const std::string reminder = R"({"reminder":{"id":0,"title":"表单","due_at":"2026-12-20 09:00"}})";
  const Case cases[] = {
      {"a form post", "save_reminder", "application/x-www-form-urlencoded", "reminder=x", bytes_detail},
      {"a plain-text post of JSON", "save_reminder", "text/plain", reminder, bytes_detail},
      {"no content type", "save_reminder", "", reminder, bytes_detail},
      {"JSON to the file upload", "save_attachment", "application/json", R"({"a":1})", "没收到文件"},
      {"JSON to the picture upload", "reminder_add_pic", "application/json; charset=utf-8", R"({"a":1})",
       "没收到图片"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Headers headers = {{"x-quibra-token", token()}};
    if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
    auto res = http_request(port(), "POST", "/ipc/" + c.command, headers, c.body);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(json::parse(res.body, nullptr, false), json(c.answer));
  }
  // Nothing of it was stored.
  auto listed = app().call("main", "list_reminders");
  EXPECT_EQ(listed.second, json::array());
  EXPECT_EQ(app().call("main", "list_attachments", "{}").second.size(), 0u);
}

TEST_F(HostHostile, AChunkedCallIsReadWithinItsLimit) {
  int fd = connect_to(port());
  ASSERT_GE(fd, 0);
  std::string request = "POST /ipc/is_test_copy HTTP/1.1\r\nHost: " + own_host() + "\r\nx-quibra-token: " + token() +
                        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                        "2\r\n{}\r\n0\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got = testing::read_until(fd, "\r\n\r\nfalse");
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  ::close(fd);
}

// Large bodies from a caller without a token are refused from the head and never held: the program's peak
// memory stays within 64 MiB of what it was before, while 8 callers send 127 MiB each.
TEST_F(HostHostile, OversizedBodiesWithoutATokenCostNoMemory) {
  long before = status_kib(app().pid(), "VmHWM");
  ASSERT_GT(before, 0);
  const std::string chunk(1u << 20, 'x');
  std::vector<int> statuses(8, 0);
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i)
    senders.emplace_back([&, i] {
      int fd = connect_to(port());
      if (fd < 0) return;
      std::string head = "POST /ipc/save_attachment HTTP/1.1\r\nHost: evil.example:" + std::to_string(port()) +
                         "\r\nContent-Length: " + std::to_string(127u << 20) + "\r\n\r\n";
      ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      for (int mib = 0; mib < 127; ++mib)
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
      char buf[64] = {};
      if (::recv(fd, buf, sizeof buf - 1, 0) > 12) statuses[i] = std::atoi(buf + 9);
      ::close(fd);
    });
  for (auto& t : senders) t.join();
  for (int s : statuses) EXPECT_EQ(s, 403);
  EXPECT_LT(status_kib(app().pid(), "VmHWM") - before, 64 * 1024);
  EXPECT_EQ(app().call("main", "is_test_copy").first, 200);
}

// Pages that never read their events are dropped once they fall behind: 100 such readers and 100 events of
// 100 KB leave the program's resident memory within 64 MiB of what it was before.
TEST_F(HostHostile, ReadersThatNeverReadCannotGrowTheEventQueues) {
  std::vector<int> readers;
  for (int i = 0; i < 100; ++i) {
    int fd = app().open_event_stream("main");
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    readers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the streams register
  long before = status_kib(app().pid(), "VmRSS");
  std::string payload = json(std::string(100'000, 'e')).dump();
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(app().control("emit", json{{"event", "big"}, {"payload", payload}}.dump()).first, 200);
  EXPECT_LT(status_kib(app().pid(), "VmRSS") - before, 64 * 1024);
  for (int fd : readers) ::close(fd);
  // A page that reads still gets its events.
  int fd = app().open_event_stream("main");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(app().control("emit", json{{"event", "small"}, {"payload", 1}}.dump()).first, 200);
  EXPECT_NE(testing::read_until(fd, "event: small").find("event: small"), std::string::npos);
  ::close(fd);
}

TEST_F(HostHostile, MoreIdleConnectionsThanTheCapStillLeaveRoomForCalls) {
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i)
    if (int fd = connect_to(port()); fd >= 0) idle.push_back(fd);
  EXPECT_EQ(app().call("main", "is_test_copy").first, 200);
  for (int fd : idle) ::close(fd);
}

// Out of descriptors, the accept loop waits instead of retrying at full speed, and serves again once
// descriptors are free.
TEST_F(HostHostile, AcceptFailuresBackOff) {
  pid_t pid = app().pid();
  rlimit old{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
  long open_now = std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                                std::filesystem::directory_iterator{});
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(open_now + 4);
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  std::vector<int> waiting;
  for (int i = 0; i < 20; ++i)
    if (int fd = connect_to(port()); fd >= 0) waiting.push_back(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long ticks_before = cpu_ticks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long spent = cpu_ticks(pid) - ticks_before;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
  for (int fd : waiting) ::close(fd);
  // Spinning would spend the whole second; a backing-off loop spends almost none of it.
  EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 4);
  EXPECT_EQ(app().call("main", "is_test_copy").first, 200);
}

}  // namespace
}  // namespace quibra
