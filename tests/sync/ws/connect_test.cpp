// Opening a link as the sync engine will: the web address rules, and the routes, deadlines and failure texts
// against the real server (plain TCP, and TLS + WebSocket with the test CA).
#include "sync/connect.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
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
    env.limits.handshake = 1500ms;
  }

  std::expected<LinkAndWelcome, std::string> connect(ServerAddress address, bool with_invite = false) {
    Hello hello;
    hello.name = "电脑A";
    if (with_invite) hello.invite = line->invite;
    auto op = connect_server(std::move(address), device.secret, line->server_key, std::string(kRefusal), hello, env);
    return client.run(std::move(op));
  }
};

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
  EXPECT_TRUE(unreachable.error().starts_with("连不上 localhost：")) << unreachable.error();
  auto plain = r.connect({"127.0.0.1", closed_port, ""});
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with("连不上服务器：")) << plain.error();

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
    auto failed = r.connect({"127.0.0.1", r.line->port, ""});
    ASSERT_FALSE(failed) << c.command;
    EXPECT_EQ(failed.error(), c.text) << c.command;
    r.server.control("handshake normal");
  }
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back(), "服务器版本太旧：协议第 3 版，这台趣布要第 4 版以上");
  ASSERT_EQ(r.server.control("version 4"), "ok");
  EXPECT_TRUE(r.connect({"127.0.0.1", r.line->port, ""}));
}

TEST(ConnectServer, TheWebRouteHasOneDeadlineAndNeedsItsTlsConfiguration) {
  Routes r;
  ASSERT_TRUE(r.line);
  // A listener that takes the connection and never says a word: the web route ends at its one deadline.
  asio::io_context io;
  asio::ip::tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  std::vector<asio::ip::tcp::socket> held;
  std::function<void()> accept = [&] {
    silent.async_accept([&](const boost::system::error_code& ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      held.push_back(std::move(socket));
      accept();
    });
  };
  accept();
  std::thread listening([&] { io.run(); });
  r.env.limits.web_for_host = 1500ms;
  auto timed_out = r.connect({"localhost", silent.local_endpoint().port(), ""});
  asio::post(io, [&] { silent.close(); held.clear(); });
  listening.join();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), "连 localhost 超时了");

  // Without a TLS configuration the web route refuses with its text instead of failing at the first link.
  r.env.tls.reset();
  auto refused = r.connect({"localhost", r.server.tls_port(), ""});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "TLS 默认版本");
}

}  // namespace
}  // namespace quibra::sync
