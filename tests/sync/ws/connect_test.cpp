// Opening a link as the sync engine will: the web address rules, and the routes, deadlines and failure texts
// against the real server (plain TCP, and TLS + WebSocket with the test CA).
#include "sync/connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/server_process.h"

namespace quibra::sync {
namespace {

using namespace std::chrono_literals;
using testing::ServerProcess;
using testing::TempFolder;

const std::string kTls = std::string(QUIBRA_SYNC_FIXTURES) + "/fixtures/tls/";
constexpr std::string_view kHosted = "sync.quibra.app";  // 15 characters
constexpr std::string_view kRefusal = "服务器不再接受这台电脑，可能已经被作废了，需要重新配对";

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WebAddress, ServerWebUrlFollowsTheHostAndPort) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"sync.example.com", 443, "https://sync.example.com"},
      {"sync.example.com", 8443, "https://sync.example.com:8443"},
      {"SYNC.QUIBRA.APP", 8443, "https://SYNC.QUIBRA.APP"},
      {"  [::1]  ", 8443, std::nullopt},
      {"127.0.0.1", 9000, std::nullopt},
      {"  ", 9000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(server_web_url(c.host, c.port, kHosted), c.url) << c.host;
}

TEST(WebAddress, ParseWebUrlAcceptsOnlyHttpsWithAGoodPort) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::uint16_t>> parsed;
  };
  const Case cases[] = {
      {"  https://sync.example.com:8443/path/  ", std::pair{std::string("sync.example.com"), std::uint16_t{8443}}},
      {"https://sync.example.com", std::pair{std::string("sync.example.com"), std::uint16_t{443}}},
      {"https://h:+80", std::pair{std::string("h"), std::uint16_t{80}}},
      {"https://[::1]:9", std::pair{std::string("[::1]"), std::uint16_t{9}}},
      {"HTTPS://h", std::nullopt},
      {"http://h", std::nullopt},
      {"https://", std::nullopt},
      {"https://:80", std::nullopt},
      {"https://h:", std::nullopt},
      {"https://h:+", std::nullopt},
      {"https://h:-", std::nullopt},
      {"https://h:65536", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = parse_web_url(c.text);
    if (!c.parsed) {
      EXPECT_FALSE(p) << c.text;
    } else {
      ASSERT_TRUE(p) << c.text;
      EXPECT_EQ(p->host, c.parsed->first) << c.text;
      EXPECT_EQ(p->port, c.parsed->second) << c.text;
    }
  }
}

// A server with both routes, and a device of it paired over plain TCP.
struct Routes {
  TempFolder data;
  ServerProcess server{data.path(),
                       {"--tls-port", "0", "--cert", kTls + "localhost.pem", "--key", kTls + "localhost.key",
                        "--public-host", "localhost", "--test-hooks"}};
  std::optional<PairingLine> line = server.invite(true);
  KeyPair device = new_noise_keypair();
  std::vector<std::string> log;
  LinkEnvironment env;
  testing::TestClient client;

  Routes() {
    env.tls = make_tls_client_config(file_text(kTls + "test-ca.pem")).value();
    env.hosted_host = std::string(kHosted);
    env.log = [this](std::string_view l) { log.emplace_back(l); };
    // Far beyond a loaded machine's handshake; the case of a silent server sets a short one for itself.
    env.limits.handshake = 60s;
  }

  std::expected<LinkAndWelcome, std::string> connect(ServerAddress address, bool with_invite = false) {
    Hello hello;
    hello.name = "电脑A";
    if (with_invite) hello.invite = line->invite;
    auto op = connect_server(std::move(address), device.secret, line->server_key, std::string(kRefusal), hello, env);
    return client.run(std::move(op));
  }
};

TEST(ConnectServer, AContextWhoseRootsCameInASecondStepTrustsThemAndNothingBefore) {
  Routes r;
  ASSERT_TRUE(r.line && r.server.tls_port());
  auto context = make_tls_client_context();
  ASSERT_TRUE(context) << context.error();
  r.env.tls = *context;
  auto before = r.connect({"localhost", r.server.tls_port(), ""});
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().starts_with("localhost 的证书有问题：")) << before.error();
  auto none = add_root_certificates(**context, "no PEM block here");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no root certificate");
  ASSERT_TRUE(add_root_certificates(**context, file_text(kTls + "test-ca.pem")));
  auto linked = r.connect({"localhost", r.server.tls_port(), ""}, true);
  EXPECT_TRUE(linked) << linked.error();
}

TEST(ConnectServer, AHostNameGoesThroughTlsAndTheWebSocket) {
  Routes r;
  ASSERT_TRUE(r.line && r.server.tls_port());
  auto linked = r.connect({"localhost", r.server.tls_port(), ""}, true);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->welcome.web_url, "https://localhost:" + std::to_string(r.server.tls_port()));
  // Messages travel over the WebSocket both ways, large ones (several pieces and frames) too.
  auto ok = r.client.ask(linked->link, msg::SetupSpace{"s", "b1", "b2", "r", std::nullopt});
  EXPECT_TRUE(ok && std::holds_alternative<msg::Ok>(*ok));
  auto acks = r.client.ask(linked->link, msg::Push{{Record{"u1", "v1", 0, std::string(200000, 'Q')}}});
  EXPECT_TRUE(acks && std::holds_alternative<msg::Acks>(*acks));
  auto records = r.client.ask(linked->link, msg::Pull{0});
  ASSERT_TRUE(records && std::holds_alternative<msg::Records>(*records));
  EXPECT_EQ(std::get<msg::Records>(*records).items.at(0).blob.size(), 200000u);

  // A WebSocket ping from the server before an answer: the client answers it and reads on.
  EXPECT_EQ(r.server.control("ws-ping"), "ok");
  auto after_ping = r.client.ask(linked->link, msg::Ping{});
  EXPECT_TRUE(after_ping && std::holds_alternative<msg::Ok>(*after_ping));
  auto again = r.client.ask(linked->link, msg::Ping{});  // the pong leaves with this request at the latest
  EXPECT_TRUE(again && std::holds_alternative<msg::Ok>(*again));
  EXPECT_EQ(r.server.control("ws-pongs"), "ok 1");
  EXPECT_TRUE(r.log.empty());
}

TEST(ConnectServer, AnIpAddressUsesTheWebAddressOrFallsBackToPlainTcp) {
  Routes r;
  ASSERT_TRUE(r.line);
  ASSERT_TRUE(r.connect({"127.0.0.1", r.line->port, ""}, true));
  EXPECT_TRUE(r.log.empty()) << "no web address: straight to TCP, nothing logged";

  auto web = "https://localhost:" + std::to_string(r.server.tls_port());
  auto over_web = r.connect({"127.0.0.1", r.line->port, web});
  ASSERT_TRUE(over_web) << over_web.error();
  EXPECT_TRUE(r.log.empty());

  // A web address that does not answer: one log line, then plain TCP decides.
  TempFolder other;
  std::uint16_t closed_port = 0;
  {
    ServerProcess gone(other.path());
    closed_port = gone.port();
  }
  auto fallback = r.connect({"127.0.0.1", r.line->port, "https://localhost:" + std::to_string(closed_port)});
  ASSERT_TRUE(fallback) << fallback.error();
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_TRUE(r.log[0].starts_with(fmt::format("走域名没连上，改直连 127.0.0.1:{}：连不上 localhost：", r.line->port)))
      << r.log[0];
}

TEST(ConnectServer, GivesOneSentenceForEachFailure) {
  Routes r;
  ASSERT_TRUE(r.line);
  ASSERT_TRUE(r.connect({"127.0.0.1", r.line->port, ""}, true));
  TempFolder other;
  std::uint16_t closed_port = 0;
  {
    ServerProcess gone(other.path());
    closed_port = gone.port();
  }
  // A host name that cannot be reached: the web route's text, and no plain TCP.
  auto unreachable = r.connect({"localhost", closed_port, ""});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "连不上 localhost：连接被拒绝");
  auto plain = r.connect({"127.0.0.1", closed_port, ""});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "连不上服务器：连接被拒绝");

  // A certificate the roots do not vouch for.
  LinkEnvironment saved = r.env;
  r.env.tls = make_tls_client_config(file_text(kTls + "localhost.pem")).value();
  auto untrusted = r.connect({"localhost", r.server.tls_port(), ""});
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("localhost 的证书有问题：")) << untrusted.error();
  r.env = saved;

  struct Case {
    std::string command;
    std::string text;
  };
  const Case cases[] = {
      {"handshake silent", "服务器没有回应"},
      {"handshake close", std::string(kRefusal)},
      {"version 3",
       "服务器版本太旧，请先升级服务器：换成新的 quibra-server 再重启（自建服务器的升级方法见使用文档《服务器部署》）"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(r.server.control(c.command), "ok");
    const bool silent = c.command == "handshake silent";
    if (silent) r.env.limits.handshake = 1500ms;
    auto failed = r.connect({"127.0.0.1", r.line->port, ""});
    if (silent) r.env.limits.handshake = saved.limits.handshake;
    ASSERT_FALSE(failed) << c.command;
    EXPECT_EQ(failed.error(), c.text) << c.command;
    r.server.control("handshake normal");
  }
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back(), "服务器版本太旧：协议第 3 版，这台趣布要第 4 版以上");
  ASSERT_EQ(r.server.control("version 4"), "ok");
  EXPECT_TRUE(r.connect({"127.0.0.1", r.line->port, ""}));
}

// A listener on 127.0.0.1 whose queue of connections is full (one taken by the test and left there, with a queue of
// none): a connection asked for waits until `let_in` takes that one away; the next one is taken too and held
// without a word.
class StallingListener {
 public:
  StallingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok_ = ::connect(filler_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~StallingListener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends an accept still waiting
    if (letting_in_.joinable()) letting_in_.join();
    for (int fd : {fd_, filler_, taken_, held_})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // After `after`, takes the filler from the queue, then the next connection, which it holds.
  void let_in(std::chrono::milliseconds after) {
    letting_in_ = std::thread([this, after] {
      std::this_thread::sleep_for(after);
      taken_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      held_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      reached_at_ = std::chrono::steady_clock::now();
      reached_.store(held_ >= 0);
    });
  }
  // Whether a connection got through and is held.
  bool reached() const { return reached_.load(); }
  // When it got through; read only once `reached`.
  std::chrono::steady_clock::time_point reached_at() const { return reached_at_; }

 private:
  int fd_ = -1;
  int filler_ = -1;
  int taken_ = -1;
  int held_ = -1;
  std::uint16_t port_ = 0;
  bool ok_ = false;
  std::chrono::steady_clock::time_point reached_at_;  // written before reached_ is set
  std::atomic<bool> reached_{false};
  std::thread letting_in_;
};

TEST(ConnectServer, TheWebRouteHasOneDeadlineAndNeedsItsTlsConfiguration) {
  Routes r;
  ASSERT_TRUE(r.line);
  // Each step of the web route takes its time: the name lookup answers after 3 s, the TCP connection gets through
  // 3 s after that at the earliest (the listener's queue is full until then), and TLS is never answered. One
  // deadline for all of them ends the route at the limit; a limit for each step would end it no sooner than the
  // limit after the TCP connection got through, at least 6 s later, however slow the machine.
  constexpr auto kLimit = 10000ms;
  constexpr auto kLookup = 3000ms;
  StallingListener stalling;
  ASSERT_TRUE(stalling.ok());
  std::atomic<bool> looked_up{false};
  r.env.lookup = [&](const std::string&, const std::string&) -> std::expected<Endpoints, boost::system::error_code> {
    std::this_thread::sleep_for(kLookup);
    stalling.let_in(3000ms);
    looked_up.store(true);
    return Endpoints{{asio::ip::make_address("127.0.0.1"), stalling.port()}};
  };
  r.env.limits.web_for_host = kLimit;
  const auto t0 = std::chrono::steady_clock::now();
  auto timed_out = r.connect({"localhost", stalling.port(), ""});
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "连 localhost 超时了");
  EXPECT_TRUE(looked_up.load());
  ASSERT_TRUE(stalling.reached()) << "the route never got past TCP";
  const auto tcp_after = stalling.reached_at() - t0;
  EXPECT_LT(took, tcp_after + kLimit) << "ended after "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                      << " ms, TCP through after "
                                      << std::chrono::duration_cast<std::chrono::milliseconds>(tcp_after).count() << " ms";

  // Without a TLS configuration the web route refuses with its text instead of failing at the first link.
  r.env.tls.reset();
  auto refused = r.connect({"localhost", r.server.tls_port(), ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "TLS 默认版本");
}

// A name server that never answers: set up by the test as this machine's own (in a mount namespace of its own, where
// /etc/resolv.conf names a UDP socket of the test on 127.0.0.x that takes every question and answers none, and
// lets the resolver wait 30 s). The web route still ends at its deadline, and the io_context it ran on goes at once
// after: neither waits for the lookup, which runs on by itself.
constexpr const char* kSilentNameServerVar = "QUIBRA_TEST_SILENT_NAME_SERVER";

// Runs this test binary again, only `test`, in a mount namespace of its own whose /etc/resolv.conf is `conf`, with
// `var` set to `value`. Gives the exit status (-1 when it did not end by itself within 120 s) and its output.
std::pair<int, std::string> run_with_own_resolver(const std::string& test, const std::filesystem::path& conf,
                                                  const char* var, const std::string& value,
                                                  const std::filesystem::path& output) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string script = "mount --bind \"$1\" /etc/resolv.conf && exec \"$2\" --gtest_filter=\"$3\"";
  std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                   conf.string(), self, test};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(var, value.c_str(), 1);
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  bool ended = false;
  for (const auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return {ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1, file_text(output.string())};
}

TEST(ConnectServer, ANameServerThatNeverAnswersEndsTheWebRouteAtItsDeadlineAndHoldsNothing) {
  const char* server = std::getenv(kSilentNameServerVar);
  if (server == nullptr) {
    // The outer run: the namespace and its resolver configuration need root (a user namespace could not bind the
    // name server's port 53 on this machine's loopback).
    if (::geteuid() != 0) GTEST_SKIP() << "a resolver configuration of the test's own needs root (mount namespace, port 53)";
    std::mt19937 pick(std::random_device{}());
    const std::string address = "127.0.0." + std::to_string(std::uniform_int_distribution<int>(2, 250)(pick));
    TempFolder folder;
    const auto conf = folder.path() / "resolv.conf";
    std::ofstream(conf) << "nameserver " << address << "\noptions timeout:30 attempts:1\n";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto [status, output] = run_with_own_resolver(std::string(info->test_suite_name()) + "." + info->name(),
                                                         conf, kSilentNameServerVar, address, folder.path() / "out");
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }
  // The inner run, in the namespace: the silent name server on its address.
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  ASSERT_EQ(::inet_pton(AF_INET, server, &addr.sin_addr), 1);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);

  LinkEnvironment env;
  env.tls = make_tls_client_config(file_text(kTls + "test-ca.pem")).value();
  env.hosted_host = std::string(kHosted);
  env.limits.web_for_host = 1500ms;
  const Key32 device = new_noise_keypair().secret;
  // On an io_context of its own, made and destroyed inside the call: the answer and the io_context's end both come
  // well before the resolver's 30 s.
  auto attempt = std::async(std::launch::async, [&] {
    Hello hello;
    hello.name = "电脑A";
    return testing::run_coroutine_value(
        connect_server({"sync.silent.test", 443, ""}, device, Key32{}, std::string(kRefusal), hello, env));
  });
  ASSERT_EQ(attempt.wait_for(15s), std::future_status::ready) << "the web route waited for the name server";
  const auto failed = attempt.get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "连 sync.silent.test 超时了");
  // The question did reach the silent name server.
  char question[512];
  EXPECT_GT(::recv(silent, question, sizeof question, MSG_DONTWAIT), 0);
  EXPECT_EQ(lookups_left_behind(), 1);
  ::close(silent);
}

}  // namespace
}  // namespace quibra::sync
