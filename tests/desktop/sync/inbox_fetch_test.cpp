// The fetch pass against a scripted server on a loopback link: what it asks for, what it stores and what it skips
// (bad ids, items listed twice, items stored before, oversized items, items that do not open, bad pieces), and
// the replies that end the pass.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "db/schema.h"
#include "db/sqlite.h"
#include "support/temp_folder.h"
#include "sync/conn/base64.h"
#include "sync/inbox.h"
#include "sync/keys.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;

const SecretBytes kDataKey(std::string(32, '\x5a'));

std::string id_of(char c) { return std::string(32, c); }

// An item as a phone seals it: a one-time key, a nonce, the tag, then the ciphertext of `plaintext`.
std::string seal_for_inbox(std::string_view plaintext) {
  const SecretBytes secret = inbox_key(kDataKey);
  unsigned char inbox_public[crypto_box_PUBLICKEYBYTES];
  crypto_scalarmult_base(inbox_public, reinterpret_cast<const unsigned char*>(secret.str().data()));
  unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES], nonce[crypto_box_NONCEBYTES],
      mac[crypto_box_MACBYTES];
  crypto_box_keypair(pk, sk);
  randombytes_buf(nonce, sizeof nonce);
  std::string cipher(plaintext.size(), '\0');
  if (crypto_box_detached(reinterpret_cast<unsigned char*>(cipher.data()), mac,
                          reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(), nonce,
                          inbox_public, sk) != 0)
    return {};
  return std::string(reinterpret_cast<char*>(pk), sizeof pk) + std::string(reinterpret_cast<char*>(nonce), sizeof nonce) +
         std::string(reinterpret_cast<char*>(mac), sizeof mac) + cipher;
}

std::string plaintext_of(const std::string& head, const std::string& body = {}) {
  const auto n = static_cast<std::uint32_t>(head.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         head + body;
}

std::string b64(std::string_view bytes) {
  return sync::base64_standard({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A computer's database and data folder, and a scripted server on the other end of a loopback link: `answer`
// gives the reply to each request, which is recorded.
struct ScriptedFetch {
  testing::TempFolder folder{"quibra-inbox"};
  fs::path data = folder.path / "data";
  Locked<Database> db;
  std::vector<sync::Msg> asked;
  std::function<sync::Msg(const sync::Msg&)> answer;

  ScriptedFetch() {
    fs::create_directories(data);
    auto opened = open_database(data);
    if (!opened) throw std::runtime_error(opened.error());
    db.with([&](Database& d) { d = std::move(*opened); });
  }

  std::expected<InboxOutcome, std::string> run(InboxMemory& memory) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket near(io), far(io);
    near.connect(acceptor.local_endpoint());
    acceptor.accept(far);
    // Fixed transport keys in place of a handshake (frames carry a tag, as on every link).
    const sync::CipherState up{sync::Key32{1}, true, 0}, down{sync::Key32{2}, true, 0};
    sync::Link client{std::make_unique<sync::TcpStream>(std::move(near)), {up, down, {}}, {}, {}};
    sync::Link server{std::make_unique<sync::TcpStream>(std::move(far)), {down, up, {}}, {}, {}};
    auto serve = [&]() -> asio::awaitable<void> {
      for (;;) {
        auto request = co_await sync::recv_msg(server);
        if (!request) co_return;
        asked.push_back(*request);
        const sync::Msg reply = answer(*request);  // named: g++ 12 destroys a co_await's temporaries twice
        if (auto sent = co_await sync::send_msg(server, reply); !sent) co_return;
      }
    };
    std::optional<std::expected<InboxOutcome, std::string>> result;
    auto fetch = [&]() -> asio::awaitable<void> {
      result = co_await fetch_inbox(client, kDataKey, db, data, memory);
      client.stream->abort();
      server.stream->abort();
    };
    asio::co_spawn(io, serve(), asio::detached);
    asio::co_spawn(io, fetch(), asio::detached);
    io.run();
    return std::move(*result);
  }

  // The `t` tags of the requests, with the id they named where they named one.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& m : asked) {
      if (auto* get = std::get_if<sync::msg::InboxGet>(&m)) out.push_back("get " + get->id.substr(0, 1));
      else if (auto* del = std::get_if<sync::msg::InboxDel>(&m)) out.push_back("del " + del->id.substr(0, 1));
      else out.push_back("list");
    }
    return out;
  }

  std::vector<std::string> stored_uids() {
    return db.with([](Database& d) {
      std::vector<std::string> uids;
      auto q = d.prepare("SELECT uid FROM inbox ORDER BY id");
      (void)q->for_each_row([&](Statement& row) { uids.push_back(row.column_text(0)); });
      return uids;
    });
  }
};

TEST(InboxFetch, TakesGoodItemsOnceAndSkipsWhatCannotBeTaken) {
  ScriptedFetch f;
  // Item "b" was stored before (another computer's pass, synced here).
  (void)f.db.with([](Database& d) {
    return d.exec("INSERT INTO inbox(uid, phone, received_at, text, ver) VALUES('" + id_of('b') +
                  "', 'p', '2030-01-01 09:00:00', 'old', '1900000000000-0000-aaaaaaaaaaaa')");
  });
  std::string files_head = R"({"text":"  十一张  ","images":[)";
  std::string body;
  for (int i = 0; i < 11; ++i) {
    files_head += fmt::format(R"({}{{"mime":"image/png","size":2,"name":"IMG_{}.PNG"}})", i ? "," : "", i);
    body += fmt::format("{:02}", i);
  }
  files_head += "]}";
  std::map<std::string, std::string> sealed = {
      {id_of('a'), seal_for_inbox(plaintext_of(files_head, body))},
      {id_of('c'), std::string(72, '\x01')},                      // does not open
      {id_of('d'), seal_for_inbox(plaintext_of(R"({"images":[{"mime":"image/png","size":9}]})", "short"))},
      {id_of('e'), seal_for_inbox(plaintext_of(R"(["",null,[]])"))},  // empty: stored with no text and no files
  };
  std::vector<sync::InboxItem> listed = {
      {"not-an-id", "p", 10, ""},
      {id_of('a'), "p1", sealed[id_of('a')].size(), ""},
      {id_of('a'), "p1", sealed[id_of('a')].size(), ""},
      {id_of('b'), "p", 100, ""},
      {id_of('f'), "p", kMaxInboxItemBytes + 1, ""},
      {id_of('c'), "p", 72, ""},
      {id_of('d'), "p", sealed[id_of('d')].size(), ""},
      {id_of('e'), "p", sealed[id_of('e')].size(), ""},
  };
  f.answer = [&](const sync::Msg& m) -> sync::Msg {
    if (std::holds_alternative<sync::msg::InboxList>(m)) return sync::msg::InboxItems{listed};
    if (auto* get = std::get_if<sync::msg::InboxGet>(&m)) {
      // Pieces of at most 100 bytes, as a server may choose.
      const std::string& all = sealed[get->id];
      const std::string piece = all.substr(std::min<std::size_t>(get->offset, all.size()), 100);
      return sync::msg::InboxChunk{get->id, get->offset, b64(piece), get->offset + piece.size() >= all.size()};
    }
    return sync::msg::Ok{};
  };
  std::set<std::string> logged;
  InboxMemory memory{{}, &logged};
  auto outcome = f.run(memory);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->stored, 2);
  EXPECT_TRUE(outcome->held.empty());
  // The second listing of "a" and the stored "b" are only deleted again; "f" is never downloaded.
  const auto requests = f.requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "del a"), 2);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "del b"), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "get b"), 0);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "get f"), 0);
  for (const char* kept : {"del c", "del d", "del f"}) EXPECT_EQ(std::count(requests.begin(), requests.end(), kept), 0);
  EXPECT_EQ(memory.skip, (std::set<std::string>{"not-an-id", id_of('c'), id_of('d'), id_of('f')}));
  EXPECT_EQ(f.stored_uids(), (std::vector<std::string>{id_of('b'), id_of('a'), id_of('e')}));

  auto row = f.db.with([](Database& d) {
    auto q = d.prepare("SELECT phone, text, images, sent_at IS NULL, status, dirty FROM inbox WHERE uid=?1");
    q->bind(1, id_of('a'));
    (void)q->step();
    return std::vector<std::string>{q->column_text(0), q->column_text(1), q->column_text(2),
                                    std::to_string(q->column_int64(3)), std::to_string(q->column_int64(4)),
                                    std::to_string(q->column_int64(5))};
  });
  EXPECT_EQ(row[0], "p1");
  EXPECT_EQ(row[1], "十一张");
  EXPECT_EQ(row[3], "1");
  EXPECT_EQ(row[4], "0");
  EXPECT_EQ(row[5], "1");
  std::string images = "[";
  for (int i = 0; i < 11; ++i) images += fmt::format("{}\"{}-{:02}.png\"", i ? "," : "", id_of('a'), i);
  EXPECT_EQ(row[2], images + "]");
  std::ifstream tenth(f.data / "attachments" / (id_of('a') + "-10.png"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(tenth), {}), "10");

  // A second pass with the same memory looks at none of the skipped items again.
  f.asked.clear();
  listed = {{id_of('c'), "p", 72, ""}, {id_of('d'), "p", sealed[id_of('d')].size(), ""}};
  auto again = f.run(memory);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->stored, 0);
  EXPECT_EQ(f.requests(), std::vector<std::string>{"list"});
}

TEST(InboxFetch, BadPiecesSkipTheItemAndFailedRequestsEndThePass) {
  struct Case {
    std::string name;
    std::function<sync::Msg(const sync::Msg&)> answer;
    std::optional<std::string> error;  // none: the pass succeeds and the item is skipped
  };
  const sync::InboxItem item{id_of('a'), "p", 500, ""};
  auto listing = [item](const sync::Msg& m, sync::Msg other) -> sync::Msg {
    if (std::holds_alternative<sync::msg::InboxList>(m)) return sync::msg::InboxItems{{item}};
    return other;
  };
  const Case cases[] = {
      {"not base64", [&](const sync::Msg& m) { return listing(m, sync::msg::InboxChunk{item.id, 0, "***", false}); }},
      {"empty piece", [&](const sync::Msg& m) { return listing(m, sync::msg::InboxChunk{item.id, 0, "", false}); }},
      {"another kind", [&](const sync::Msg& m) { return listing(m, sync::msg::Pong{}); }},
      {"error on get", [&](const sync::Msg& m) { return listing(m, sync::msg::Error{"出错了"}); }, "出错了"},
      {"refused list", [](const sync::Msg&) -> sync::Msg { return sync::msg::Refused{"revoked", "不要了"}; }, "不要了"},
      {"wrong list", [](const sync::Msg&) -> sync::Msg { return sync::msg::Pong{}; }, "服务器回的内容不对"},
  };
  for (const auto& c : cases) {
    ScriptedFetch f;
    f.answer = c.answer;
    InboxMemory memory;
    auto outcome = f.run(memory);
    if (c.error) {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    EXPECT_EQ(outcome->stored, 0) << c.name;
    EXPECT_TRUE(memory.skip.contains(item.id)) << c.name;
    EXPECT_TRUE(f.stored_uids().empty()) << c.name;
  }
}

}  // namespace
}  // namespace quibra
