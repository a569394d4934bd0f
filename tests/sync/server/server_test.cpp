// The real quibra-server on loopback with raw client links: pairing with invites, setting the space up, pushing
// and pulling records in pages, waking a waiting link, and what the server refuses.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "support/server_process.h"

namespace quibra::sync {
namespace {

using testing::ServerProcess;
using testing::TestClient;
using testing::TempFolder;

Hello hello_with_invite(std::string name, std::optional<std::string> invite) {
  Hello hello;
  hello.name = std::move(name);
  hello.invite = std::move(invite);
  return hello;
}

std::vector<Record> records_from(int first, int count) {
  std::vector<Record> out;
  for (int i = first; i < first + count; ++i)
    out.push_back(Record{fmt::format("uid-{:04}", i), fmt::format("1700000000000-0000-aaaaaaaaaaaa{}", i), 0,
                         std::string(64, 'A' + i % 26)});
  return out;
}

template <class T>
bool is(const std::expected<Msg, LinkError>& m) {
  return m && std::holds_alternative<T>(*m);
}

struct Running {
  TempFolder data;
  ServerProcess server{data.path()};
};

TEST(SyncServer, TwoDevicesPairSetUpASpacePushAndPullInPages) {
  Running r;
  ASSERT_TRUE(r.server.running());
  auto first = r.server.invite(true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->host, "127.0.0.1");
  EXPECT_EQ(first->port, r.server.port());
  EXPECT_EQ(first->invite.size(), 32u);
  EXPECT_FALSE(first->space_key);
  EXPECT_FALSE(r.server.invite(false)) << "a plain invite needs a space";

  auto a = new_noise_keypair();
  auto b = new_noise_keypair();
  TestClient client;
  [&] {
    // A pairs with the console's line: no space yet, so it sets one up.
    auto la = client.connect(first->port, a, first->server_key, hello_with_invite("电脑A", first->invite));
    EXPECT_TRUE(la) << (la ? "" : describe_link_error(la.error()));
    if (!la) return;
    EXPECT_EQ(la->welcome.version, 7u);
    EXPECT_TRUE(la->welcome.space.empty());
    EXPECT_FALSE(la->welcome.epoch.empty());
    auto ok = client.ask(la->link, msg::SetupSpace{"salt-text", "box-one", "box-two", "proof", std::nullopt});
    EXPECT_TRUE(is<msg::Ok>(ok));
    auto again = client.ask(la->link, msg::SetupSpace{"s", "b", "b", "p", std::nullopt});
    EXPECT_TRUE(is<msg::Error>(again));

    // A invites B; B pairs and finds the space.
    auto invited = client.ask(la->link, msg::InviteNew{});
    EXPECT_TRUE(is<msg::Invited>(invited));
    if (!is<msg::Invited>(invited)) return;
    auto token = std::get<msg::Invited>(*invited).token;
    EXPECT_EQ(token.find('/'), std::string::npos);
    auto lb = client.connect(first->port, b, first->server_key, hello_with_invite("电脑B", token));
    EXPECT_TRUE(lb);
    if (!lb) return;
    EXPECT_EQ(lb->welcome.space.salt, "salt-text");
    EXPECT_EQ(lb->welcome.space.box1, "box-one");
    EXPECT_EQ(lb->welcome.space.box2, "box-two");
    EXPECT_EQ(lb->welcome.epoch, la->welcome.epoch);

    auto pcs = client.ask(lb->link, msg::PcList{});
    EXPECT_TRUE(is<msg::Pcs>(pcs));
    if (is<msg::Pcs>(pcs)) {
      const auto& list = std::get<msg::Pcs>(*pcs).pcs;
      EXPECT_EQ(list.size(), 2u);
      for (const auto& pc : list) EXPECT_EQ(pc.me, pc.name == "电脑B");
    }

    // 1,000 records in ten pushes; each acked in order with ok.
    for (int batch = 0; batch < 10; ++batch) {
      auto items = records_from(batch * 100, 100);
      auto acks = client.ask(la->link, msg::Push{items});
      EXPECT_TRUE(is<msg::Acks>(acks));
      if (!is<msg::Acks>(acks)) return;
      const auto& list = std::get<msg::Acks>(*acks).acks;
      EXPECT_EQ(list.size(), 100u);
      for (std::size_t i = 0; i < list.size(); ++i) EXPECT_TRUE(list[i].ok && list[i].uid == items[i].uid);
    }

    // B pulls them in pages.
    std::uint64_t since = 0;
    std::vector<Record> pulled;
    int pages = 0;
    while (true) {
      auto page = client.ask(lb->link, msg::Pull{since});
      EXPECT_TRUE(is<msg::Records>(page));
      if (!is<msg::Records>(page)) return;
      auto& records = std::get<msg::Records>(*page);
      ++pages;
      EXPECT_LE(records.items.size(), 100u);
      for (auto& rec : records.items) {
        since = rec.seq;
        pulled.push_back(rec);
      }
      if (!records.more) break;
    }
    EXPECT_EQ(pages, 10);
    EXPECT_EQ(pulled.size(), 1000u);
    auto expected = records_from(0, 1000);
    for (std::size_t i = 0; i < pulled.size() && i < expected.size(); ++i) {
      EXPECT_EQ(pulled[i].seq, i + 1);
      EXPECT_EQ(pulled[i].uid, expected[i].uid);
      EXPECT_EQ(pulled[i].ver, expected[i].ver);
      EXPECT_EQ(pulled[i].blob, expected[i].blob);
    }

    // A re-sent (uid, ver) is acked without a new seq.
    auto resent = client.ask(la->link, msg::Push{records_from(5, 1)});
    EXPECT_TRUE(is<msg::Acks>(resent) && std::get<msg::Acks>(*resent).acks.at(0).ok);
    auto none = client.ask(lb->link, msg::Pull{1000});
    EXPECT_TRUE(is<msg::Records>(none) && std::get<msg::Records>(*none).items.empty() &&
                !std::get<msg::Records>(*none).more);
  }();
}

TEST(SyncServer, AWaitingLinkIsWokenByAnotherDevicesPush) {
  Running r;
  auto line = r.server.invite(true);
  ASSERT_TRUE(line);
  auto a = new_noise_keypair();
  TestClient client;
  [&] {
    auto la = client.connect(line->port, a, line->server_key, hello_with_invite("A", line->invite));
    EXPECT_TRUE(la);
    if (!la) return;
    EXPECT_TRUE(is<msg::Ok>(client.ask(la->link, msg::SetupSpace{"s", "b1", "b2", "r", std::nullopt})));
    auto invited = client.ask(la->link, msg::InviteNew{});
    auto b = new_noise_keypair();
    auto lb = client.connect(line->port, b, line->server_key,
                                 hello_with_invite("B", std::get<msg::Invited>(*invited).token));
    EXPECT_TRUE(lb);
    if (!lb) return;
    // B has seen everything (nothing), so its wait holds until A pushes.
    EXPECT_TRUE(is<msg::Records>(client.ask(lb->link, msg::Pull{0})));
    EXPECT_TRUE(client.send(lb->link, msg::Wait{}));
    // Give the wait a moment to reach the server first; if the push came first, the answer is `changed` all the
    // same (records beyond what B pulled), so the outcome does not depend on the order.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(is<msg::Acks>(client.ask(la->link, msg::Push{records_from(0, 3)})));
    auto woken = client.receive(lb->link);
    EXPECT_TRUE(is<msg::Changed>(woken));
    // With records beyond what it pulled, the next wait answers at once.
    EXPECT_TRUE(is<msg::Changed>(client.ask(lb->link, msg::Wait{})));
  }();
}

TEST(SyncServer, AQuietWaitIsAnsweredWithPong) {
  TempFolder data;
  ServerProcess server(data.path(), {"--wait-seconds", "1"});
  auto line = server.invite(true);
  ASSERT_TRUE(line);
  auto a = new_noise_keypair();
  TestClient client;
  [&] {
    auto la = client.connect(line->port, a, line->server_key, hello_with_invite("A", line->invite));
    EXPECT_TRUE(la);
    if (!la) return;
    EXPECT_TRUE(is<msg::Pong>(client.ask(la->link, msg::Wait{})));
    EXPECT_TRUE(is<msg::Ok>(client.ask(la->link, msg::Ping{})));
  }();
}

TEST(SyncServer, AnswersUnknownAndUnsupportedRequestsWithError) {
  Running r;
  auto line = r.server.invite(true);
  ASSERT_TRUE(line);
  auto a = new_noise_keypair();
  TestClient client;
  [&] {
    auto la = client.connect(line->port, a, line->server_key, hello_with_invite("A", line->invite));
    EXPECT_TRUE(la);
    if (!la) return;
    for (std::string text : {R"({"t":"teleport"})", R"({"x":1})", R"({"t":"records","items":[],"more":false})",
                             R"({"t":"push","items":[{"uid":"u"}]})", "not json"}) {
      EXPECT_TRUE(client.send_raw(la->link, text));
      auto answer = client.receive(la->link);
      EXPECT_TRUE(is<msg::Error>(answer)) << text;
    }
    // The link is still in step after every refusal.
    EXPECT_TRUE(is<msg::Ok>(client.ask(la->link, msg::Ping{})));
    auto inbox = client.ask(la->link, msg::InboxList{});
    EXPECT_TRUE(is<msg::InboxItems>(inbox) && std::get<msg::InboxItems>(*inbox).items.empty());
  }();
}

TEST(SyncServer, RefusesUnknownDevicesUsedInvitesAndRevokedDevices) {
  Running r;
  auto line = r.server.invite(true);
  ASSERT_TRUE(line);
  auto a = new_noise_keypair();
  auto stranger = new_noise_keypair();
  TestClient client;
  [&] {
    // A stranger without an invite: closed without a welcome.
    auto s = client.connect(line->port, stranger, line->server_key, hello_with_invite("S", std::nullopt));
    EXPECT_FALSE(s);
    if (!s) {
      EXPECT_EQ(describe_link_error(s.error()), "网络错误：early eof");
    }
    auto la = client.connect(line->port, a, line->server_key, hello_with_invite("A", line->invite));
    EXPECT_TRUE(la);
    if (!la) return;
    // The same invite a second time: closed.
    auto reuse = client.connect(line->port, stranger, line->server_key, hello_with_invite("S", line->invite));
    EXPECT_FALSE(reuse);
    // A comes back without an invite: known.
    auto back = client.connect(line->port, a, line->server_key, hello_with_invite("A", std::nullopt));
    EXPECT_TRUE(back);
    // A wrong server key: the handshake cannot succeed.
    auto wrong = client.connect(line->port, a, stranger.public_key, hello_with_invite("A", std::nullopt));
    EXPECT_FALSE(wrong);

    // A second device revokes A; A's next link gets a refusal in its welcome.
    EXPECT_TRUE(is<msg::Ok>(client.ask(la->link, msg::SetupSpace{"s", "b1", "b2", "r", std::nullopt})));
    auto invited = client.ask(la->link, msg::InviteNew{});
    auto b = new_noise_keypair();
    auto lb = client.connect(line->port, b, line->server_key,
                                 hello_with_invite("B", std::get<msg::Invited>(*invited).token));
    EXPECT_TRUE(lb);
    if (!lb) return;
    auto pcs = client.ask(lb->link, msg::PcList{});
    std::string a_id;
    for (const auto& pc : std::get<msg::Pcs>(*pcs).pcs)
      if (!pc.me) a_id = pc.id;
    EXPECT_TRUE(is<msg::Ok>(client.ask(lb->link, msg::PcRevoke{a_id})));
    EXPECT_TRUE(is<msg::Error>(client.ask(lb->link, msg::PcRevoke{"nobody"})));
    auto refused = client.connect(line->port, a, line->server_key, hello_with_invite("A", std::nullopt));
    EXPECT_TRUE(refused);
    if (refused) {
      EXPECT_TRUE(refused->welcome.refused);
      EXPECT_EQ(refused->welcome.refused->code, "revoked");
    }
  }();
}

TEST(SyncServer, KeepsItsKeyInAPrivateFileAcrossRestarts) {
  TempFolder data;
  Key32 first_key{};
  {
    ServerProcess server(data.path());
    ASSERT_TRUE(server.running());
    auto line = server.invite(true);
    ASSERT_TRUE(line);
    first_key = line->server_key;
  }
  auto key_file = data.path() / "server.key";
  EXPECT_EQ(std::filesystem::file_size(key_file), 32u);
  EXPECT_EQ(std::filesystem::status(key_file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ServerProcess again(data.path());
  auto line = again.invite(true);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->server_key, first_key);
}

}  // namespace
}  // namespace quibra::sync
