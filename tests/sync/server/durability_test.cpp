// A server killed with SIGKILL at random moments in the middle of pushes: no acknowledged record is lost and no
// seq is ever given to two records.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "support/server_process.h"

namespace quibra::sync {
namespace {

using testing::ServerProcess;
using testing::TempFolder;
using testing::TestClient;

TEST(ServerDurability, FiftyKillsDuringPushLoseNoAcknowledgedRecordAndReuseNoSeq) {
  TempFolder data;
  // The same device key is used in all rounds, so the server knows the client again after each
  // restart.
  auto device = new_noise_keypair();
  Key32 server_key{};
  {
    // This first server sets the space up and is gone at the end of the block, before another one
    // opens the same folder.
    ServerProcess server(data.path());
    auto line = server.invite(true);
    ASSERT_TRUE(line);
    server_key = line->server_key;
    TestClient client;
    Hello hello;
    hello.name = "A";
    hello.invite = line->invite;
    auto link = client.connect(line->port, device, server_key, hello);
    ASSERT_TRUE(link);
    ASSERT_TRUE(client.ask(link->link, msg::SetupSpace{"s", "b1", "b2", "r", std::nullopt}));
  }
  // No invite this time: the device was admitted in the setup and is recognised by its key.
  Hello hello;
  hello.name = "A";

  // The fixed seed repeats the delays, though where a kill lands in the server's work still varies
  // with timing.
  std::mt19937 random(20261214);
  std::set<std::string> acked;              // uids the server acknowledged
  std::map<std::uint64_t, std::string> by_seq;  // every seq seen so far and its record
  // Keeps counting across rounds, so no uid is pushed twice and a duplicate in the log cannot come
  // from this client.
  int next_uid = 0;

  // Reads the whole log from the start, page by page, and compares it with what earlier rounds saw
  // and what was acknowledged.
  auto check_log = [&](TestClient& client, Link& link) {
    std::uint64_t since = 0;
    std::set<std::string> stored;
    while (true) {
      auto page = client.ask(link, msg::Pull{since});
      if (!page || !std::holds_alternative<msg::Records>(*page)) return ::testing::AssertionFailure() << "pull failed";
      for (const auto& r : std::get<msg::Records>(*page).items) {
        // The log must have no gaps: after seq 41 only 42 is accepted, and the first record has
        // seq 1.
        if (r.seq != since + 1) return ::testing::AssertionFailure() << "seq " << r.seq << " after " << since;
        since = r.seq;
        // emplace keeps an existing entry, so a seq seen in an earlier round still names its old
        // record, even if that record was never acknowledged.
        auto [at, fresh] = by_seq.emplace(r.seq, r.uid);
        if (!fresh && at->second != r.uid)
          return ::testing::AssertionFailure() << "seq " << r.seq << " held " << at->second << ", now " << r.uid;
        if (!stored.insert(r.uid).second) return ::testing::AssertionFailure() << r.uid << " stored twice";
      }
      if (!std::get<msg::Records>(*page).more) break;
    }
    for (const auto& uid : acked)
      if (!stored.contains(uid)) return ::testing::AssertionFailure() << "acknowledged " << uid << " is lost";
    return ::testing::AssertionSuccess();
  };

  for (int round = 0; round < 50; ++round) {
    ServerProcess server(data.path());
    ASSERT_TRUE(server.running()) << "round " << round;
    TestClient client;
    auto link = client.connect(server.port(), device, server_key, hello);
    ASSERT_TRUE(link) << "round " << round;
    ASSERT_TRUE(check_log(client, link->link)) << "round " << round;

    int delay_us = std::uniform_int_distribution<int>(0, 30000)(random);
    // Started before the pushes so that the kill falls among them. No ASSERT may stand between
    // here and join: it would return with the thread still joinable, which ends the whole test
    // program.
    std::thread killer([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      server.kill_now();
    });
    // Push until the link breaks (or a bounded number of batches went through).
    for (int batch = 0; batch < 200; ++batch) {
      std::vector<Record> items;
      for (int i = 0; i < 10; ++i)
        items.push_back(Record{fmt::format("u{:06}", next_uid++), "1800000000000-0000-aaaaaaaaaaaa", 0, "c2VhbGVk"});
      auto acks = client.ask(link->link, msg::Push{items});
      // Without a reply it is unknown whether the batch was stored, so none of its uids are
      // counted as acknowledged.
      if (!acks || !std::holds_alternative<msg::Acks>(*acks)) break;
      for (const auto& ack : std::get<msg::Acks>(*acks).acks)
        if (ack.ok) acked.insert(ack.uid);
    }
    // The thread uses server by reference, so it must finish before the round's server is
    // destroyed.
    killer.join();
  }
  // One more start checks the log after the last kill.
  ServerProcess server(data.path());
  TestClient client;
  auto link = client.connect(server.port(), device, server_key, hello);
  ASSERT_TRUE(link);
  EXPECT_TRUE(check_log(client, link->link));
  // If nothing had been acknowledged, the check for lost records would have passed without testing
  // anything.
  EXPECT_GT(acked.size(), 0u);
}

}  // namespace
}  // namespace quibra::sync
