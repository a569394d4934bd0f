// The real quibra-server on loopback with raw client links: pairing with invites, setting the space up, pushing
// and pulling records in pages, waking a waiting link, and what the server refuses; how long a pairing code lives,
// and that the times the server writes are UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

#include <fmt/format.h>

#include "server.h"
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

// The real server, its console's first pairing line, and device A paired with it over one link.
struct FirstDevice {
  TempFolder data;
  ServerProcess server;
  std::optional<PairingLine> line;
  KeyPair a = new_noise_keypair();
  TestClient client;
  std::optional<LinkAndWelcome> la;

  explicit FirstDevice(std::vector<std::string> extra = {}) : server(data.path(), std::move(extra)) {
    line = server.invite(true);
    if (!line) return;
    auto linked = client.connect(line->port, a, line->server_key, hello_with_invite("电脑A", line->invite));
    if (linked) la = std::move(*linked);
  }

  std::expected<LinkAndWelcome, LinkError> connect(const KeyPair& key, std::optional<std::string> invite,
                                                   std::string name = "A") {
    return client.connect(line->port, key, line->server_key, hello_with_invite(std::move(name), std::move(invite)));
  }

  // A sets the space up and invites B, who pairs with the invite.
  std::expected<LinkAndWelcome, LinkError> set_up_and_pair(const KeyPair& b) {
    auto ok = client.ask(la->link, msg::SetupSpace{"salt-text", "box-one", "box-two", "proof", std::nullopt});
    if (!is<msg::Ok>(ok)) return std::unexpected(json_error("setup_space was not answered with ok"));
    auto invited = client.ask(la->link, msg::InviteNew{});
    if (!is<msg::Invited>(invited)) return std::unexpected(json_error("invite_new was not answered with invited"));
    const auto& token = std::get<msg::Invited>(*invited).token;
    if (token.find('/') != std::string::npos) return std::unexpected(json_error("the token holds a slash"));
    return connect(b, token, "电脑B");
  }
};

// The server started in a zone far from UTC still writes UTC; both sides of each check are whole minutes or
// seconds of the same clock, so a check holds for any time the request took.
TEST(SyncServer, APairingCodeLivesADayIsTakenOnceAndEveryTimeItWritesIsUtc) {
  const char* old_zone = std::getenv("TZ");
  const std::optional<std::string> kept = old_zone ? std::optional<std::string>(old_zone) : std::nullopt;
  ::setenv("TZ", "Asia/Shanghai", 1);  // the server inherits it
  struct Restore {
    const std::optional<std::string>& kept;
    ~Restore() {
      if (kept) ::setenv("TZ", kept->c_str(), 1);
      else ::unsetenv("TZ");
      ::tzset();
    }
  } restore{kept};
  auto now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  // The text lies within the UTC texts of [from, to], cut to `length` (written here from gmtime, not by the server).
  auto within = [](const std::string& text, std::int64_t from, std::int64_t to, std::size_t length) {
    auto utc = [length](std::int64_t unix_seconds) {
      std::time_t t = static_cast<std::time_t>(unix_seconds);
      std::tm tm{};
      gmtime_r(&t, &tm);
      return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                         tm.tm_min, tm.tm_sec).substr(0, length);
    };
    return utc(from) <= text && text <= utc(to);
  };

  const std::int64_t before_a = now();
  FirstDevice f;
  ASSERT_TRUE(f.la);
  ASSERT_TRUE(is<msg::Ok>(f.client.ask(f.la->link, msg::SetupSpace{"salt", "b1", "b2", "proof", std::nullopt})));
  const std::int64_t before = now();
  auto invited = f.client.ask(f.la->link, msg::InviteNew{});
  const std::int64_t after = now();
  ASSERT_TRUE(is<msg::Invited>(invited));
  const auto& invite = std::get<msg::Invited>(*invited);
  EXPECT_TRUE(within(invite.expires_at, before + 24 * 3600, after + 24 * 3600, 16)) << invite.expires_at;

  // Taken once: B pairs with it; C, with the same token a moment later, is turned away.
  auto b = new_noise_keypair();
  ASSERT_TRUE(f.connect(b, invite.token, "电脑B"));
  const std::int64_t paired = now();
  EXPECT_FALSE(f.connect(new_noise_keypair(), invite.token, "电脑C"));

  auto pcs = f.client.ask(f.la->link, msg::PcList{});
  ASSERT_TRUE(is<msg::Pcs>(pcs));
  ASSERT_EQ(std::get<msg::Pcs>(*pcs).pcs.size(), 2u);
  for (const auto& pc : std::get<msg::Pcs>(*pcs).pcs) {
    EXPECT_TRUE(within(pc.created_at, before_a, paired, 19)) << pc.name << " " << pc.created_at;
    ASSERT_TRUE(pc.last_seen);
    EXPECT_TRUE(within(*pc.last_seen, before_a, paired, 19)) << pc.name << " " << *pc.last_seen;
  }

  // The console: a line for the space lives a day too, and it tells its owner when in the machine's own zone.
  const std::int64_t console_before = now();
  auto line = testing::run_server_command({"invite", "--data", f.data.path().string()});
  const std::int64_t console_after = now();
  ASSERT_EQ(line.status, 0) << line.err;
  ::tzset();
  const std::string from = server::local_time_text(console_before + 24 * 3600, 16);
  const std::string to = server::local_time_text(console_after + 24 * 3600, 16);
  EXPECT_TRUE(line.err == fmt::format("配对码在 {} 前有效，只能用一次\n", from) ||
              line.err == fmt::format("配对码在 {} 前有效，只能用一次\n", to))
      << line.err;
}

TEST(SyncServer, ADeviceRevokedWhileLinkedIsRefusedFromItsNextRequestOn) {
  FirstDevice f;
  auto b = new_noise_keypair();
  auto lb = f.set_up_and_pair(b);
  ASSERT_TRUE(lb) << describe_link_error(lb.error());
  ASSERT_TRUE(is<msg::Ok>(f.client.ask(lb->link, msg::Ping{})));
  auto pcs = f.client.ask(f.la->link, msg::PcList{});
  ASSERT_TRUE(is<msg::Pcs>(pcs));
  std::string b_id;
  for (const auto& pc : std::get<msg::Pcs>(*pcs).pcs)
    if (!pc.me) b_id = pc.id;
  ASSERT_TRUE(is<msg::Ok>(f.client.ask(f.la->link, msg::PcRevoke{b_id})));
  auto refused = f.client.ask(lb->link, msg::Pull{0});
  ASSERT_TRUE(is<msg::Refused>(refused));
  EXPECT_EQ(std::get<msg::Refused>(*refused).code, "revoked");
  EXPECT_TRUE(is<msg::Ok>(f.client.ask(f.la->link, msg::Ping{})));
}

TEST(SyncServer, ANewLockWithoutAJoinBoxEndsJoiningWithTheOldPassword) {
  FirstDevice f;
  ASSERT_TRUE(f.la);
  auto ok = f.client.ask(f.la->link, msg::SetupSpace{"salt-1", "box-1", "box-2", "proof", JoinLock{"join-box", "jp"}});
  ASSERT_TRUE(is<msg::Ok>(ok));
  auto a2 = f.connect(f.a, std::nullopt);
  ASSERT_TRUE(a2);
  EXPECT_EQ(a2->welcome.space.box3, "join-box");
  ASSERT_TRUE(is<msg::Ok>(f.client.ask(f.la->link, msg::SetLock{"salt-2", "box-1b", std::nullopt})));
  auto a3 = f.connect(f.a, std::nullopt);
  ASSERT_TRUE(a3);
  EXPECT_EQ(a3->welcome.space.salt, "salt-2");
  EXPECT_EQ(a3->welcome.space.box1, "box-1b");
  EXPECT_EQ(a3->welcome.space.box2, "box-2");
  EXPECT_FALSE(a3->welcome.space.box3);
}

TEST(SyncServer, TwoDevicesPairSetUpASpacePushAndPullInPages) {
  FirstDevice f;
  ASSERT_TRUE(f.line);
  EXPECT_EQ(f.line->host, "127.0.0.1");
  EXPECT_EQ(f.line->port, f.server.port());
  EXPECT_EQ(f.line->invite.size(), 32u);
  EXPECT_FALSE(f.line->space_key);
  // A pairs with the console's line: no space yet, so it sets one up; a second set-up is refused.
  ASSERT_TRUE(f.la);
  EXPECT_EQ(f.la->welcome.version, 7u);
  EXPECT_TRUE(f.la->welcome.space.empty());
  EXPECT_FALSE(f.la->welcome.epoch.empty());
  EXPECT_FALSE(f.server.invite(false)) << "a plain invite needs a space";
  auto b = new_noise_keypair();
  auto lb = f.set_up_and_pair(b);
  ASSERT_TRUE(lb) << describe_link_error(lb.error());
  EXPECT_TRUE(is<msg::Error>(f.client.ask(f.la->link, msg::SetupSpace{"s", "b", "b", "p", std::nullopt})));
  EXPECT_TRUE(f.server.invite(false)) << "with a space, a plain invite";
  EXPECT_FALSE(f.server.invite(true)) << "with a space, no new-space invite";
  // B finds the space.
  EXPECT_EQ(lb->welcome.space.salt, "salt-text");
  EXPECT_EQ(lb->welcome.space.box1, "box-one");
  EXPECT_EQ(lb->welcome.space.box2, "box-two");
  EXPECT_EQ(lb->welcome.epoch, f.la->welcome.epoch);

  auto pcs = f.client.ask(lb->link, msg::PcList{});
  ASSERT_TRUE(is<msg::Pcs>(pcs));
  const auto& list = std::get<msg::Pcs>(*pcs).pcs;
  EXPECT_EQ(list.size(), 2u);
  for (const auto& pc : list) EXPECT_EQ(pc.me, pc.name == "电脑B");

  // 1,000 records in ten pushes; each acked in order with ok.
  for (int batch = 0; batch < 10; ++batch) {
    auto items = records_from(batch * 100, 100);
    auto acks = f.client.ask(f.la->link, msg::Push{items});
    ASSERT_TRUE(is<msg::Acks>(acks));
    const auto& got = std::get<msg::Acks>(*acks).acks;
    ASSERT_EQ(got.size(), 100u);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].ok && got[i].uid == items[i].uid);
  }

  // B pulls them in pages.
  std::uint64_t since = 0;
  std::vector<Record> pulled;
  int pages = 0;
  while (pages < 20) {
    auto page = f.client.ask(lb->link, msg::Pull{since});
    ASSERT_TRUE(is<msg::Records>(page));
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
  ASSERT_EQ(pulled.size(), 1000u);
  auto expected = records_from(0, 1000);
  for (std::size_t i = 0; i < pulled.size(); ++i) {
    EXPECT_EQ(pulled[i].seq, i + 1);
    EXPECT_EQ(pulled[i].uid, expected[i].uid);
    EXPECT_EQ(pulled[i].ver, expected[i].ver);
    EXPECT_EQ(pulled[i].blob, expected[i].blob);
  }

  // A re-sent (uid, ver) is acked without a new seq.
  auto resent = f.client.ask(f.la->link, msg::Push{records_from(5, 1)});
  EXPECT_TRUE(is<msg::Acks>(resent) && std::get<msg::Acks>(*resent).acks.at(0).ok);
  auto none = f.client.ask(lb->link, msg::Pull{1000});
  ASSERT_TRUE(is<msg::Records>(none));
  EXPECT_TRUE(std::get<msg::Records>(*none).items.empty());
  EXPECT_FALSE(std::get<msg::Records>(*none).more);
}

TEST(SyncServer, AWaitingLinkIsWokenByAnotherDevicesPush) {
  FirstDevice f;
  ASSERT_TRUE(f.la);
  auto b = new_noise_keypair();
  auto lb = f.set_up_and_pair(b);
  ASSERT_TRUE(lb);
  // B has seen everything (nothing), so its wait holds until A pushes.
  EXPECT_TRUE(is<msg::Records>(f.client.ask(lb->link, msg::Pull{0})));
  EXPECT_TRUE(f.client.send(lb->link, msg::Wait{}));
  // Give the wait a moment to reach the server first; if the push came first, the answer is `changed` all the
  // same (records beyond what B pulled), so the outcome does not depend on the order.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(is<msg::Acks>(f.client.ask(f.la->link, msg::Push{records_from(0, 3)})));
  EXPECT_TRUE(is<msg::Changed>(f.client.receive(lb->link)));
  // With records beyond what it pulled, the next wait answers at once.
  EXPECT_TRUE(is<msg::Changed>(f.client.ask(lb->link, msg::Wait{})));
}

TEST(SyncServer, AQuietWaitIsAnsweredWithPong) {
  FirstDevice f({"--wait-seconds", "1"});
  ASSERT_TRUE(f.la);
  EXPECT_TRUE(is<msg::Pong>(f.client.ask(f.la->link, msg::Wait{})));
  EXPECT_TRUE(is<msg::Ok>(f.client.ask(f.la->link, msg::Ping{})));
}

TEST(SyncServer, AnswersUnknownAndUnsupportedRequestsWithError) {
  FirstDevice f;
  ASSERT_TRUE(f.la);
  for (std::string text : {R"({"t":"teleport"})", R"({"x":1})", R"({"t":"records","items":[],"more":false})",
                           R"({"t":"push","items":[{"uid":"u"}]})", "not json"}) {
    EXPECT_TRUE(f.client.send_raw(f.la->link, text));
    EXPECT_TRUE(is<msg::Error>(f.client.receive(f.la->link))) << text;
  }
  // The link is still in step after every refusal.
  EXPECT_TRUE(is<msg::Ok>(f.client.ask(f.la->link, msg::Ping{})));
  auto inbox = f.client.ask(f.la->link, msg::InboxList{});
  EXPECT_TRUE(is<msg::InboxItems>(inbox) && std::get<msg::InboxItems>(*inbox).items.empty());
}

TEST(SyncServer, RefusesUnknownDevicesUsedInvitesAndRevokedDevices) {
  FirstDevice f;
  ASSERT_TRUE(f.la);
  auto stranger = new_noise_keypair();
  // A stranger without an invite: closed without a welcome.
  auto s = f.connect(stranger, std::nullopt, "S");
  ASSERT_FALSE(s);
  EXPECT_EQ(describe_link_error(s.error()), "网络错误：early eof");
  // The same invite a second time: closed.
  EXPECT_FALSE(f.connect(stranger, f.line->invite, "S"));
  // A comes back without an invite: known.
  EXPECT_TRUE(f.connect(f.a, std::nullopt));
  // A wrong server key: the handshake cannot succeed.
  EXPECT_FALSE(f.client.connect(f.line->port, f.a, stranger.public_key, hello_with_invite("A", std::nullopt)));

  // B revokes A; A's next link gets a refusal in its welcome.
  auto b = new_noise_keypair();
  auto lb = f.set_up_and_pair(b);
  ASSERT_TRUE(lb);
  auto pcs = f.client.ask(lb->link, msg::PcList{});
  ASSERT_TRUE(is<msg::Pcs>(pcs));
  std::string a_id;
  for (const auto& pc : std::get<msg::Pcs>(*pcs).pcs)
    if (!pc.me) a_id = pc.id;
  EXPECT_TRUE(is<msg::Ok>(f.client.ask(lb->link, msg::PcRevoke{a_id})));
  EXPECT_TRUE(is<msg::Error>(f.client.ask(lb->link, msg::PcRevoke{"nobody"})));
  auto refused = f.connect(f.a, std::nullopt);
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->welcome.refused);
  EXPECT_EQ(refused->welcome.refused->code, "revoked");
}

TEST(SyncServer, AStopSentTheMomentItSaysItIsReadyEndsItCleanly) {
  for (int round = 0; round < 5; ++round) {
    TempFolder data;
    ServerProcess server(data.path());
    ASSERT_TRUE(server.running());
    EXPECT_EQ(server.stop(), 0) << "round " << round << ": the stop signal was not handled";
  }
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

namespace quibra::sync {
namespace {

TEST(SyncServer, ARestoredBackupComesBackWithANewEpoch) {
  FirstDevice f;
  ASSERT_TRUE(f.la);
  auto dir = f.data.path().string();
  auto copy = (f.data.path() / "copy.db").string();
  ASSERT_TRUE(is<msg::Ok>(f.client.ask(f.la->link, msg::SetupSpace{"s", "b1", "b2", "r", std::nullopt})));
  ASSERT_TRUE(is<msg::Acks>(f.client.ask(f.la->link, msg::Push{records_from(0, 5)})));
  EXPECT_EQ(testing::run_server_command({"backup", "--data", dir, "--to", copy}).status, 0) << "online backup";
  ASSERT_TRUE(is<msg::Acks>(f.client.ask(f.la->link, msg::Push{records_from(5, 5)})));
  auto running = testing::run_server_command({"restore", "--data", dir, "--from", copy});
  EXPECT_EQ(running.status, 1);
  EXPECT_NE(running.err.find("服务器还在运行"), std::string::npos);
  // A second server on the same data folder is refused too.
  EXPECT_FALSE(ServerProcess(f.data.path()).running());

  f.server.stop();
  EXPECT_EQ(testing::run_server_command({"restore", "--data", dir, "--from", copy}).status, 0);
  ServerProcess again(f.data.path());
  ASSERT_TRUE(again.running());
  Hello hello;
  hello.name = "A";
  auto link = f.client.connect(again.port(), f.a, f.line->server_key, hello);
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->welcome.epoch.empty());
  EXPECT_NE(link->welcome.epoch, f.la->welcome.epoch);
  EXPECT_EQ(link->welcome.space.salt, "s");
  auto page = f.client.ask(link->link, msg::Pull{0});
  ASSERT_TRUE(is<msg::Records>(page));
  EXPECT_EQ(std::get<msg::Records>(*page).items.size(), 5u);
}

}  // namespace
}  // namespace quibra::sync

namespace quibra::sync {
namespace {

// A record of `blob_len` characters whose push message is `message_len` bytes.
Record record_with_blob(const std::string& uid, std::size_t blob_len) {
  return Record{uid, "1700000000000-0000-aaaaaaaaaaaa", 0, std::string(blob_len, 'B')};
}

TEST(SyncServer, ARecordTooLargeToBePulledAgainIsNotStoredAndPagesStayWithinTheMessageLimit) {
  FirstDevice f;
  ASSERT_TRUE(f.la);
  ASSERT_TRUE(is<msg::Ok>(f.client.ask(f.la->link, msg::SetupSpace{"s", "b1", "b2", "r", std::nullopt})));
  // A push message of exactly the message limit: its one record would make a `records` answer a few bytes over it.
  msg::Push at_limit;
  at_limit.items.push_back(record_with_blob("big", 0));
  const std::size_t envelope = serialize_msg(at_limit).size();
  at_limit.items[0].blob.assign(kMaxMessageLen - envelope, 'B');
  ASSERT_EQ(serialize_msg(at_limit).size(), kMaxMessageLen);
  at_limit.items.push_back(record_with_blob("small", 8));
  at_limit.items[0].blob.resize(at_limit.items[0].blob.size() - (serialize_msg(at_limit).size() - kMaxMessageLen));
  ASSERT_EQ(serialize_msg(at_limit).size(), kMaxMessageLen);
  auto acks = f.client.ask(f.la->link, at_limit);
  ASSERT_TRUE(is<msg::Acks>(acks));
  const auto& list = std::get<msg::Acks>(*acks).acks;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].uid, "big");
  EXPECT_FALSE(list[0].ok);
  EXPECT_EQ(list[1].uid, "small");
  EXPECT_TRUE(list[1].ok);

  // The largest record that is stored comes back alone in an answer within the limit, and the link stays.
  msg::Push largest;
  largest.items.push_back(record_with_blob("largest", 0));
  largest.items[0].blob.assign(kMaxRecordText - record_text_size(largest.items[0]), 'L');
  ASSERT_EQ(record_text_size(largest.items[0]), kMaxRecordText);
  largest.items.push_back(record_with_blob("after", 8));
  auto stored = f.client.ask(f.la->link, largest);
  ASSERT_TRUE(is<msg::Acks>(stored));
  EXPECT_TRUE(std::get<msg::Acks>(*stored).acks[0].ok);
  std::vector<std::string> uids;
  for (std::uint64_t since = 0;;) {
    auto page = f.client.ask(f.la->link, msg::Pull{since});
    ASSERT_TRUE(is<msg::Records>(page)) << (page ? "another answer" : describe_link_error(page.error()));
    const auto& records = std::get<msg::Records>(*page);
    EXPECT_LE(serialize_msg(*page).size(), kMaxMessageLen);
    for (const auto& r : records.items) {
      uids.push_back(r.uid);
      since = r.seq;
    }
    if (!records.more || records.items.empty()) break;
  }
  EXPECT_EQ(uids, (std::vector<std::string>{"small", "largest", "after"}));
}

}  // namespace
}  // namespace quibra::sync
