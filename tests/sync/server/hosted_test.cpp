// The real quibra-server as the hosted service (`serve --hosted`) with raw client links: the account code, joining
// by account code and join proof, a first message sent twice, the rate limit, recovery logins, the join switch,
// proofs kept only as hashes, phone joins and deleting the space.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>

#include "hosted_join.h"
#include "support/server_process.h"
#include "sync/conn/base64.h"
#include "sync/conn/framing.h"

namespace quibra::sync {
namespace {

using testing::RawConnection;
using testing::ServerProcess;
using testing::TempFolder;
using testing::TestClient;

constexpr std::string_view kJoinProof = "join-proof-of-the-password-aaaaaaaaaaaaaaaaa";
constexpr std::string_view kRecoveryProof = "recovery-proof-of-the-code-bbbbbbbbbbbbbbbbb";

template <class T>
bool is(const std::expected<Msg, LinkError>& m) {
  return m && std::holds_alternative<T>(*m);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One first message written by hand, so that the very same bytes can be sent again.
struct FirstMessage {
  Bytes bytes;          // "QBRA", the length and message 1
  Handshake state;      // the initiator after message 1, ready for message 2
};

FirstMessage first_message(const KeyPair& device, const Key32& server_key, const Hello& hello) {
  Handshake hs = Handshake::initiator(device.secret, server_key);
  const std::string text = serialize_hello(hello);
  auto m1 = hs.write_message1(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  Bytes bytes{'Q', 'B', 'R', 'A', static_cast<std::uint8_t>(m1->size() >> 8), static_cast<std::uint8_t>(m1->size())};
  bytes.insert(bytes.end(), m1->begin(), m1->end());
  return FirstMessage{std::move(bytes), hs};
}

// Sends the first message on a new connection and reads the welcome (none when the server closed without one).
std::optional<Welcome> send_first(std::uint16_t port, const FirstMessage& first) {
  RawConnection raw(port);
  if (!raw.connected() || !raw.write(std::string(first.bytes.begin(), first.bytes.end()))) return std::nullopt;
  auto got = raw.read_until_closed(std::chrono::seconds(10));
  if (!got || got->first.size() < 2) return std::nullopt;
  const std::string& in = got->first;
  const std::size_t length = (static_cast<std::uint8_t>(in[0]) << 8) | static_cast<std::uint8_t>(in[1]);
  if (in.size() < 2 + length) return std::nullopt;
  Handshake hs = first.state;
  auto payload = hs.read_message2(std::span(reinterpret_cast<const std::uint8_t*>(in.data()) + 2, length));
  if (!payload) return std::nullopt;
  auto welcome = parse_welcome(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  if (!welcome) return std::nullopt;
  return *welcome;
}

// A hosted server whose space device A has set up with a join lock.
struct HostedSpace {
  TempFolder data;
  ServerProcess server{data.path(), {"--hosted", "--test-hooks", "--idle-ms", "500"}};
  std::optional<PairingLine> line = server.invite(true);
  TestClient client;
  KeyPair a = new_noise_keypair();
  std::optional<LinkAndWelcome> la;

  HostedSpace() {
    if (!line) return;
    Hello hello;
    hello.name = "电脑A";
    hello.invite = line->invite;
    auto linked = client.connect(line->port, a, line->server_key, hello);
    if (!linked) return;
    la = std::move(*linked);
    client.ask(la->link, msg::SetupSpace{"argon2id$salt", "box-one", "box-two", std::string(kRecoveryProof),
                                         JoinLock{"box-three", std::string(kJoinProof)}});
  }

  // A's links end after half a second of silence: each question goes on a link of its own.
  std::expected<Msg, LinkError> ask_as_a(const Msg& message) {
    Hello hello;
    hello.name = "电脑A";
    auto linked = client.connect(line->port, a, line->server_key, hello);
    if (!linked) return std::unexpected(linked.error());
    return client.ask(linked->link, message);
  }

  Account account() {
    auto reply = ask_as_a(msg::AccountGet{});
    return is<msg::AccountInfo>(reply) ? std::get<msg::AccountInfo>(*reply).account : Account{};
  }

  Hello join_hello(std::string code, std::string_view proof) {
    Hello hello;
    hello.name = "电脑B";
    hello.join = JoinProof{std::move(code), std::string(proof)};
    return hello;
  }
};

TEST(HostedServer, GivesTheAccountCodeAndTheJoinSaltAndLetsAComputerInByItsJoinProof) {
  HostedSpace h;
  ASSERT_TRUE(h.la) << "A did not get in";
  EXPECT_TRUE(h.la->welcome.account && h.la->welcome.account->official);
  Account account = h.account();
  ASSERT_TRUE(account.official);
  ASSERT_EQ(account.space.size(), 14u) << account.space;  // XXXX-XXXX-XXXX
  EXPECT_TRUE(account.join);
  EXPECT_FALSE(account.join_off);
  EXPECT_EQ(account.devices, 1u);

  Hello ask;
  ask.join_ask = account.space;
  auto asked = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key, ask);
  ASSERT_TRUE(asked);
  ASSERT_TRUE(asked->welcome.join_salt);
  EXPECT_EQ(*asked->welcome.join_salt, "argon2id$salt");
  EXPECT_FALSE(asked->welcome.refused);

  // Typed in lower case with blanks, the code still names the account.
  std::string typed = " " + account.space + " ";
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto joined = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key, h.join_hello(typed, kJoinProof));
  ASSERT_TRUE(joined);
  ASSERT_FALSE(joined->welcome.refused) << joined->welcome.refused->msg;
  EXPECT_EQ(joined->welcome.space.box3, "box-three");
  EXPECT_EQ(joined->welcome.space.box1, "box-one");
  EXPECT_EQ(h.account().devices, 2u);
  // The joined computer's link goes on as a session.
  EXPECT_TRUE(is<msg::Ok>(h.client.ask(joined->link, msg::Ping{})));
}

TEST(HostedServer, AWrongProofOrAFirstMessageSentAgainRegistersNothing) {
  HostedSpace h;
  ASSERT_TRUE(h.la);
  const std::string code = h.account().space;

  auto wrong = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key,
                                h.join_hello(code, "another-proof"));
  ASSERT_TRUE(wrong);
  ASSERT_TRUE(wrong->welcome.refused);
  EXPECT_EQ(wrong->welcome.refused->msg, "账户码或同步密码不对");
  EXPECT_TRUE(wrong->welcome.space.empty());

  KeyPair b = new_noise_keypair();
  const FirstMessage first = first_message(b, h.line->server_key, h.join_hello(code, kJoinProof));
  auto once = send_first(h.line->port, first);
  ASSERT_TRUE(once);
  EXPECT_FALSE(once->refused);
  EXPECT_EQ(h.account().devices, 2u);

  // The same bytes again (as a listener on the wire could send them): refused, nothing registered twice.
  auto again = send_first(h.line->port, first);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->refused);
  EXPECT_EQ(again->refused->msg, "这个请求已经用过了，请重新操作一次");
  EXPECT_TRUE(again->space.empty());
  EXPECT_EQ(h.account().devices, 2u);

  // Revoked, the computer cannot come back by replaying its join.
  auto pcs = h.ask_as_a(msg::PcList{});
  ASSERT_TRUE(is<msg::Pcs>(pcs));
  for (const auto& pc : std::get<msg::Pcs>(*pcs).pcs) {
    if (pc.me) continue;
    ASSERT_TRUE(is<msg::Ok>(h.ask_as_a(msg::PcRevoke{pc.id})));
  }
  auto replayed = send_first(h.line->port, first);
  ASSERT_TRUE(replayed && replayed->refused);
  EXPECT_EQ(h.account().devices, 1u);
}

TEST(HostedServer, FailedAttemptsFromOneAddressAreRefusedUnreadPastTheLimit) {
  HostedSpace h;
  ASSERT_TRUE(h.la);
  const std::string code = h.account().space;
  for (int i = 0; i < 10; ++i) {
    auto wrong = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key, h.join_hello(code, "guess"));
    ASSERT_TRUE(wrong && wrong->welcome.refused);
    ASSERT_EQ(wrong->welcome.refused->msg, "账户码或同步密码不对");
  }
  // Now even the right proof is refused for a while.
  auto right = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key, h.join_hello(code, kJoinProof));
  ASSERT_TRUE(right && right->welcome.refused);
  EXPECT_EQ(right->welcome.refused->msg, "试得太多了，请过一会儿再试");
  EXPECT_EQ(h.account().devices, 1u);
}

TEST(HostedServer, RecoversByTheRecoveryProofAndClosesOnAnUnknownOne) {
  HostedSpace h;
  ASSERT_TRUE(h.la);
  Hello unknown;
  unknown.name = "电脑D";
  unknown.recovery = "not-the-recovery-proof";
  auto refused = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key, unknown);
  EXPECT_FALSE(refused);  // closed without a welcome

  Hello known = unknown;
  known.recovery = std::string(kRecoveryProof);
  auto recovered = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key, known);
  ASSERT_TRUE(recovered);
  ASSERT_FALSE(recovered->welcome.refused);
  EXPECT_EQ(recovered->welcome.space.box2, "box-two");
  // The link stays open for a new password lock.
  EXPECT_TRUE(is<msg::Ok>(h.client.ask(recovered->link, msg::SetLock{"salt-2", "box-one-2", std::nullopt})));
  EXPECT_EQ(h.account().devices, 2u);
  EXPECT_FALSE(h.account().join);  // a new password without a join lock ends joining with the old one
}

TEST(HostedServer, KeepsProofsOnlyAsHashes) {
  HostedSpace h;
  ASSERT_TRUE(h.la);
  h.server.stop();
  const std::string stored = file_text(h.data.path() / "server.db") + file_text(h.data.path() / "server.db-wal");
  EXPECT_EQ(stored.find(kJoinProof), std::string::npos);
  EXPECT_EQ(stored.find(kRecoveryProof), std::string::npos);
  EXPECT_NE(stored.find(server::proof_hash(kJoinProof)), std::string::npos);
  EXPECT_NE(stored.find("box-three"), std::string::npos);
}

TEST(HostedServer, TheJoinSwitchOffRefusesJoinsUntilAJoinLockIsSetAgain) {
  HostedSpace h;
  ASSERT_TRUE(h.la);
  const std::string code = h.account().space;
  ASSERT_TRUE(is<msg::Ok>(h.ask_as_a(msg::JoinOff{})));
  EXPECT_TRUE(h.account().join_off);
  Hello ask;
  ask.join_ask = code;
  auto asked = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key, ask);
  ASSERT_TRUE(asked && asked->welcome.refused);
  EXPECT_FALSE(asked->welcome.join_salt);
  auto joined = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key, h.join_hello(code, kJoinProof));
  ASSERT_TRUE(joined && joined->welcome.refused);
  EXPECT_EQ(h.account().devices, 1u);

  // A lock under another salt would never open: refused. Under the space's salt: joining is on again.
  EXPECT_TRUE(is<msg::Error>(h.ask_as_a(msg::JoinSet{JoinLock{"b3", "p2"}, std::string("other")})));
  ASSERT_TRUE(is<msg::Ok>(h.ask_as_a(msg::JoinSet{JoinLock{"b3", "p2"}, std::string("argon2id$salt")})));
  EXPECT_FALSE(h.account().join_off);
  auto now = h.client.connect(h.line->port, new_noise_keypair(), h.line->server_key, h.join_hello(code, "p2"));
  ASSERT_TRUE(now);
  EXPECT_FALSE(now->welcome.refused);
}

TEST(HostedServer, DeletesTheSpaceOnlyWithTheProofAndThenKnowsNoComputerOfIt) {
  HostedSpace h;
  ASSERT_TRUE(h.la);
  EXPECT_TRUE(is<msg::Refused>(h.client.ask(h.la->link, msg::SpaceDelete{std::string("wrong")})));
  EXPECT_TRUE(is<msg::Ok>(h.client.ask(h.la->link, msg::Ping{})));
  ASSERT_TRUE(is<msg::Ok>(h.client.ask(h.la->link, msg::SpaceDelete{std::string(kJoinProof)})));
  // This link's device is gone with the space.
  EXPECT_TRUE(is<msg::Refused>(h.client.ask(h.la->link, msg::Ping{})));
  Hello again;
  again.name = "电脑A";
  EXPECT_FALSE(h.client.connect(h.line->port, h.a, h.line->server_key, again));
  // A new space can be set up on the same server.
  EXPECT_TRUE(h.server.invite(true).has_value());
}

TEST(HostedServer, AServerRunByAUserTakesNoHostedHello) {
  TempFolder data;
  ServerProcess server{data.path()};
  auto line = server.invite(true);
  ASSERT_TRUE(line);
  TestClient client;
  Hello ask;
  ask.join_ask = "AAAA-BBBB-CCCC";
  EXPECT_FALSE(client.connect(line->port, new_noise_keypair(), line->server_key, ask));
}

}  // namespace
}  // namespace quibra::sync
