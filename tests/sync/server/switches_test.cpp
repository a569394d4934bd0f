// The server's test switches, each seen from a client link: what the client's error paths will be tested with.
#include <gtest/gtest.h>

#include "support/server_process.h"

namespace quibra::sync {
namespace {

using namespace std::chrono_literals;
using testing::ServerProcess;
using testing::TempFolder;
using testing::TestClient;

// Member order matters: the server needs the folder, and `line` can only be asked for once the
// server is up. `server.invite` may return nothing, so tests check `line` before calling
// `connect`, which dereferences it.
struct Switched {
  TempFolder data;
  // The short handshake deadline keeps the silent-handshake test quick; its 500 ms lower bound
  // depends on this 600.
  ServerProcess server{data.path(), {"--test-hooks", "--handshake-ms", "600"}};
  std::optional<PairingLine> line = server.invite(true);
  KeyPair key = new_noise_keypair();
  TestClient client;
  bool paired = false;

  // Sends the invite until one connection has been welcomed, then relies on the server knowing the
  // key, since an invite works only once. A handshake that fails or is refused leaves `paired`
  // false, so the next try still carries the invite.
  std::expected<LinkAndWelcome, LinkError> connect() {
    Hello hello;
    hello.name = "A";
    if (!paired) hello.invite = line->invite;
    auto link = client.connect(line->port, key, line->server_key, hello);
    if (link && !link->welcome.refused) paired = true;
    return link;
  }
};

// A link error gives false, so a failed read fails the check instead of dereferencing an empty
// result.
template <class T>
bool is(const std::expected<Msg, LinkError>& m) {
  return m && std::holds_alternative<T>(*m);
}

// Switches stay on until changed, so their order counts: `version 3` is set once and still shows
// in the last welcome.
TEST(ServerSwitches, ShapeTheHandshake) {
  Switched s;
  ASSERT_TRUE(s.line);
  EXPECT_EQ(s.server.control("handshake close"), "ok");
  auto closed = s.connect();
  ASSERT_FALSE(closed);
  EXPECT_EQ(describe_link_error(closed.error()), "网络错误：early eof");

  EXPECT_EQ(s.server.control("handshake silent"), "ok");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.connect());
  // The bound sits 100 ms under the server's deadline to leave room for timing; no upper bound is
  // set, so a slow machine cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << "nothing came back before the deadline";

  EXPECT_EQ(s.server.control("handshake normal"), "ok");
  EXPECT_EQ(s.server.control("version 3"), "ok");
  auto old = s.connect();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->welcome.version, 3u);

  // The first word after `refuse` is the code and the rest of the line is the message, spaces
  // included.
  EXPECT_EQ(s.server.control("refuse revoked 这台电脑 被作废了"), "ok");
  auto refused = s.connect();
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->welcome.refused);
  EXPECT_EQ(refused->welcome.refused->code, "revoked");
  EXPECT_EQ(refused->welcome.refused->msg, "这台电脑 被作废了");
  EXPECT_EQ(s.server.control("refuse off"), "ok");

  EXPECT_EQ(s.server.control("epoch restored-2"), "ok");
  auto after = s.connect();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->welcome.epoch, "restored-2");
  EXPECT_EQ(after->welcome.version, 3u);
}

// One link is used throughout, which shows that the switches act on links already open.
TEST(ServerSwitches, ShapeTheAnswers) {
  Switched s;
  ASSERT_TRUE(s.line);
  auto link = s.connect();
  ASSERT_TRUE(link);
  Link& l = link->link;
  ASSERT_TRUE(is<msg::Ok>(s.client.ask(l, msg::SetupSpace{"s", "b1", "b2", "r", std::nullopt})));
  std::vector<Record> items;
  // Twenty records, so a page of 7 must report that more follow.
  for (int i = 0; i < 20; ++i) items.push_back(Record{"u" + std::to_string(i), "v", 0, "YQ=="});
  ASSERT_TRUE(is<msg::Acks>(s.client.ask(l, msg::Push{items})));

  EXPECT_EQ(s.server.control("page 7"), "ok");
  auto page = s.client.ask(l, msg::Pull{0});
  ASSERT_TRUE(is<msg::Records>(page));
  EXPECT_EQ(std::get<msg::Records>(*page).items.size(), 7u);
  EXPECT_TRUE(std::get<msg::Records>(*page).more);

  EXPECT_EQ(s.server.control("answer error 空间满了，删掉一些附件再试"), "ok");
  // A ping is normally answered with ok, so the error can only come from the switch.
  auto error = s.client.ask(l, msg::Ping{});
  ASSERT_TRUE(is<msg::Error>(error));
  EXPECT_EQ(std::get<msg::Error>(*error).msg, "空间满了，删掉一些附件再试");
  EXPECT_EQ(s.server.control("answer refused too_big 文件太大"), "ok");
  auto refused = s.client.ask(l, msg::Ping{});
  ASSERT_TRUE(is<msg::Refused>(refused));
  EXPECT_EQ(std::get<msg::Refused>(*refused).code, "too_big");
  EXPECT_EQ(s.server.control("answer off"), "ok");

  EXPECT_EQ(s.server.control("delay 300"), "ok");
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(is<msg::Ok>(s.client.ask(l, msg::Ping{})));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_EQ(s.server.control("delay 0"), "ok");

  EXPECT_EQ(s.server.control("nonsense"), "error: unknown switch");
}

TEST(ServerSwitches, DamageTheFrames) {
  Switched s;
  ASSERT_TRUE(s.line);
  struct Case {
    std::string command;
    LinkError::Kind kind;  // how the client's next read fails
    int good_answers;      // answers that arrive whole first
  };
  // Noise numbers its messages: a changed frame fails authentication, and a repeated one is
  // checked against the next number, so its first copy reads well and the second fails. A cut or
  // dropped connection shows up as an input error instead.
  const Case cases[] = {
      {"tamper", LinkError::Kind::Noise, 0},
      {"duplicate", LinkError::Kind::Noise, 1},
      {"cut", LinkError::Kind::Io, 0},
      {"drop-after 2", LinkError::Kind::Io, 2},
  };
  for (const auto& c : cases) {
    // Each case needs a new link because the previous one is broken. The switch is set after
    // connecting, so it damages answers and not the handshake.
    auto link = s.connect();
    ASSERT_TRUE(link) << c.command;
    EXPECT_EQ(s.server.control(c.command), "ok");
    for (int i = 0; i < c.good_answers; ++i) EXPECT_TRUE(is<msg::Ok>(s.client.ask(link->link, msg::Ping{}))) << c.command;
    // After `duplicate`, the second copy is already on its way, so the client only reads; the
    // other cases need a new request to provoke the failure.
    auto broken = c.command == "duplicate" ? s.client.receive(link->link) : s.client.ask(link->link, msg::Ping{});
    ASSERT_FALSE(broken) << c.command;
    EXPECT_EQ(broken.error().kind, c.kind) << c.command << ": " << describe_link_error(broken.error());
  }
  EXPECT_EQ(s.server.control("drop-after 0"), "ok");
  auto link = s.connect();
  ASSERT_TRUE(link);
  // Four answers go past the earlier limit of 2, which shows that 0 turned it off.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(is<msg::Ok>(s.client.ask(link->link, msg::Ping{})));
}

}  // namespace
}  // namespace quibra::sync
