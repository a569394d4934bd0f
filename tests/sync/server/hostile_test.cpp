// What a hostile or broken client meets at the real server: a replayed first message registers nothing twice,
// garbage and bad lengths are closed, slow senders are cut at the deadlines, and a tampered, duplicated or
// reordered transport frame ends the link with nothing of it applied.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "apps/desktop/platform/proc_stat.h"
#include "support/server_process.h"

namespace quibra::sync {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::ServerProcess;
using testing::TempFolder;
using testing::TestClient;

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

std::string length_of(std::size_t n) {
  return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xff)};
}

// A server with short limits, so that deadlines show within a test's time.
struct Hostile {
  TempFolder data;
  ServerProcess server{data.path(), {"--test-hooks", "--handshake-ms", "600", "--idle-ms", "600"}};
  std::optional<PairingLine> line = server.invite(true);
  TestClient client;

  // The first device, paired, with the space set up.
  std::optional<LinkAndWelcome> first(const KeyPair& key) {
    Hello hello;
    hello.name = "A";
    hello.invite = line->invite;
    auto link = client.connect(line->port, key, line->server_key, hello);
    if (!link) return std::nullopt;
    auto ok = client.ask(link->link, msg::SetupSpace{"s", "b1", "b2", "r", std::nullopt});
    if (!ok || !std::holds_alternative<msg::Ok>(*ok)) return std::nullopt;
    return std::move(*link);
  }

  std::uint64_t stored_records(Link& link) {
    auto page = client.ask(link, msg::Pull{0});
    return page && std::holds_alternative<msg::Records>(*page) ? std::get<msg::Records>(*page).items.size() : 999;
  }
};

TEST(HostileClients, AReplayedFirstMessageRegistersNothingTwice) {
  Hostile h;
  ASSERT_TRUE(h.line);
  auto device = new_noise_keypair();
  Hello hello;
  hello.name = "A";
  hello.invite = h.line->invite;
  auto hs = Handshake::initiator(device.secret, h.line->server_key);
  auto text = serialize_hello(hello);
  auto message1 = hs.write_message1(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  ASSERT_TRUE(message1);
  std::string wire = "QBRA" + length_of(message1->size()) + as_text(*message1);

  RawConnection original(h.line->port);
  ASSERT_TRUE(original.write(wire));
  // The original is answered (and then closed by the deadline, as it never goes on).
  auto answer = original.read_until_closed(5s);
  ASSERT_TRUE(answer);
  EXPECT_GT(answer->first.size(), 2u + 32 + 16);

  for (int i = 0; i < 2; ++i) {
    RawConnection replay(h.line->port);
    ASSERT_TRUE(replay.write(wire));
    auto closed = replay.read_until_closed(5s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->first, "") << "no second message 2 for a replay";
  }

  // One device, and the invite is spent for everybody.
  Hello back;
  back.name = "A";
  auto known = h.client.connect(h.line->port, device, h.line->server_key, back);
  ASSERT_TRUE(known);
  auto pcs = h.client.ask(known->link, msg::PcList{});
  ASSERT_TRUE(pcs);
  EXPECT_EQ(std::get<msg::Pcs>(*pcs).pcs.size(), 1u);
  auto other = new_noise_keypair();
  EXPECT_FALSE(h.client.connect(h.line->port, other, h.line->server_key, hello));
}

TEST(HostileClients, GarbageBadLengthsAndSlowSendersAreClosedWithinTheDeadline) {
  Hostile h;
  ASSERT_TRUE(h.line);
  struct Case {
    std::string name;
    std::string bytes;
  };
  std::string junk(32 + 48 + 16, 'x');
  const Case cases[] = {
      {"not the magic", "GET /sync HTTP/1.1\r\n\r\n"},
      {"magic only, then silence", "QBRA"},
      {"an empty first message", "QBRA" + length_of(0)},
      {"a length of 65535 and a few bytes", "QBRA" + length_of(65535) + std::string(100, 'z')},
      {"half a length", "QBRA\x01"},
      {"a first message of junk", "QBRA" + length_of(junk.size()) + junk},
  };
  for (const auto& c : cases) {
    RawConnection raw(h.line->port);
    ASSERT_TRUE(raw.connected());
    raw.write(c.bytes);
    auto closed = raw.read_until_closed(5s);
    ASSERT_TRUE(closed) << c.name << ": still open";
    EXPECT_EQ(closed->first, "") << c.name;
    EXPECT_LT(closed->second, 3s) << c.name;
  }

  // A sender that dribbles one byte at a time is cut at the handshake deadline, not kept by its trickle.
  RawConnection slow(h.line->port);
  auto start = std::chrono::steady_clock::now();
  bool open = true;
  for (char c : std::string("QBRA") + length_of(200)) {
    open = slow.write(std::string(1, c));
    std::this_thread::sleep_for(100ms);
  }
  for (int i = 0; i < 40 && open; ++i) {
    open = slow.write("y");
    std::this_thread::sleep_for(100ms);
  }
  auto closed = slow.read_until_closed(5s);
  ASSERT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  // The server still serves.
  auto key = new_noise_keypair();
  EXPECT_TRUE(h.first(key));
}

TEST(HostileClients, ABrokenTransportFrameEndsTheLinkWithNothingApplied) {
  Hostile h;
  ASSERT_TRUE(h.line);
  auto key = new_noise_keypair();
  auto a = h.first(key);
  ASSERT_TRUE(a);
  Hello back;
  back.name = "A";

  auto push_text = [](int count, std::size_t blob) {
    std::vector<Record> items;
    for (int i = 0; i < count; ++i) items.push_back(Record{fmt::format("u{}", i), "v", 0, std::string(blob, 'B')});
    return serialize_msg(msg::Push{items});
  };
  struct Case {
    std::string name;
    std::function<Bytes(Link&)> frames;
    std::uint64_t applied;  // records stored afterwards
  };
  const Case cases[] = {
      {"tampered",
       [&](Link& link) {
         Bytes out;
         seal_message(link.keys.send, push_text(3, 10), out);
         out[10] ^= 0x40;
         return out;
       },
       0},
      {"reordered pieces",
       [&](Link& link) {
         Bytes out;
         seal_message(link.keys.send, push_text(2, 40000), out);  // two pieces
         std::size_t first = 2 + (out[0] << 8 | out[1]);
         Bytes swapped(out.begin() + first, out.end());
         swapped.insert(swapped.end(), out.begin(), out.begin() + first);
         return swapped;
       },
       0},
      {"half a frame, then silence",
       [&](Link& link) {
         Bytes out;
         seal_message(link.keys.send, push_text(3, 10), out);
         out.resize(out.size() / 2);
         return out;
       },
       0},
      {"duplicated",
       [&](Link& link) {
         Bytes out;
         seal_message(link.keys.send, push_text(3, 10), out);
         Bytes twice = out;
         twice.insert(twice.end(), out.begin(), out.end());
         return twice;
       },
       3},  // the first copy is a whole, valid message; the copy fails and ends the link
  };
  for (const auto& c : cases) {
    auto link = h.client.connect(h.line->port, key, h.line->server_key, back);
    ASSERT_TRUE(link) << c.name;
    ASSERT_TRUE(h.client.write_bytes(link->link, c.frames(link->link))) << c.name;
    EXPECT_TRUE(h.client.wait_for_close(link->link, 5s)) << c.name;
    auto check = h.client.connect(h.line->port, key, h.line->server_key, back);
    ASSERT_TRUE(check);
    EXPECT_EQ(h.stored_records(check->link), c.applied) << c.name;
  }
}

}  // namespace
}  // namespace quibra::sync

namespace quibra::sync {
namespace {

TEST(HostileClients, AnAddressWithManyRefusedHandshakesIsShutOutForAWhile) {
  Hostile h;
  ASSERT_TRUE(h.line);
  auto key = new_noise_keypair();
  ASSERT_TRUE(h.first(key));
  Hello back;
  back.name = "A";
  ASSERT_TRUE(h.client.connect(h.line->port, key, h.line->server_key, back)) << "known devices are let in";
  for (int i = 0; i < 20; ++i) {
    auto stranger = new_noise_keypair();
    EXPECT_FALSE(h.client.connect(h.line->port, stranger, h.line->server_key, back));
  }
  // Twenty refusals from 127.0.0.1 within the minute: even a known device from there is turned away now.
  auto shut = h.client.connect(h.line->port, key, h.line->server_key, back);
  ASSERT_FALSE(shut);
  EXPECT_EQ(shut.error().kind, LinkError::Kind::Io) << describe_link_error(shut.error());  // closed, or reset
}

}  // namespace
}  // namespace quibra::sync

namespace quibra::sync {
namespace {

TEST(HostileClients, ASilentOrSlowClientOnTheWebRouteIsClosedWithinTheDeadline) {
  const std::string tls = std::string(QUIBRA_SYNC_FIXTURES) + "/fixtures/tls/";
  TempFolder data;
  ServerProcess server(data.path(), {"--tls-port", "0", "--cert", tls + "localhost.pem", "--key", tls + "localhost.key",
                                     "--test-hooks", "--handshake-ms", "600"});
  ASSERT_TRUE(server.running() && server.tls_port());
  for (std::string bytes : {std::string(), std::string("\x16\x03\x01", 3), std::string("GET /sync HTTP/1.1\r\n")}) {
    RawConnection raw(server.tls_port());
    ASSERT_TRUE(raw.connected());
    raw.write(bytes);
    auto closed = raw.read_until_closed(5s);
    ASSERT_TRUE(closed) << bytes.size() << " bytes: still open";
    EXPECT_LT(closed->second, 3s);
  }
}

}  // namespace
}  // namespace quibra::sync

namespace quibra::sync {
namespace {

using namespace std::chrono_literals;

// Seconds of processor time the process has used so far (user and system), from /proc.
double cpu_seconds(pid_t pid) {
  const auto stat = read_proc_stat(pid);
  if (!stat) return -1;
  return static_cast<double>(stat->user_ticks + stat->system_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST(HostileClients, AnAcceptThatKeepsFailingDoesNotSpin) {
  testing::TempFolder data;
  testing::ServerProcess server(data.path());
  ASSERT_TRUE(server.running());
  // The server may open only the descriptors it holds now and one more: connections beyond that cannot be
  // accepted and wait in the queue, so every accept fails at once.
  std::size_t open = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd"))
    ++open;
  rlimit original{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &original), 0) << std::strerror(errno);
  const rlimit few{open + 1, original.rlim_max};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &few, nullptr), 0) << std::strerror(errno);
  std::vector<std::unique_ptr<testing::RawConnection>> waiting;
  for (int i = 0; i < 4; ++i) waiting.push_back(std::make_unique<testing::RawConnection>(server.port()));
  std::this_thread::sleep_for(500ms);  // the failures begin
  const double before = cpu_seconds(server.pid());
  std::this_thread::sleep_for(3s);
  const double used = cpu_seconds(server.pid()) - before;
  EXPECT_LT(used, 0.5) << "the accept loop spun for " << used << " s of processor time in 3 s";
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &original, nullptr), 0) << std::strerror(errno);
  // With descriptors again the server answers as before: a first message of garbage is closed.
  testing::RawConnection fresh(server.port());
  ASSERT_TRUE(fresh.connected());
  ASSERT_TRUE(fresh.write("XXXX"));
  EXPECT_TRUE(fresh.read_until_closed(10s));
}

}  // namespace
}  // namespace quibra::sync
