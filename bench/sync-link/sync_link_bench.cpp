// The sync link on loopback against the real quibra-server: 10,000 records of 700-byte sealed payloads pushed
// and acknowledged over one link, then pulled into another device's link; TCP connect + handshake + Welcome, and
// the same through TLS and the WebSocket; and, beside them, the raw ChaCha20-Poly1305 throughput of this machine.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "bench_support.h"
#include "support/server_process.h"
#include "sync/conn/base64.h"
#include "sync/connect.h"

using namespace quibra::sync;
using quibra::bench::Clock;
using quibra::bench::percentile;

namespace {

// Reads the whole file in one go. A path that can't be opened gives an empty string instead of an
// error.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The target is free text printed beside the figure and is never compared with it, so a missed
// target still leaves the exit code at 0.
void line(const std::string& what, double value, const std::string& unit, const std::string& target) {
  std::printf("%-58s %12.1f %-6s %s\n", what.c_str(), value, unit.c_str(), target.c_str());
}

}  // namespace

int main() {
  const std::string tls_dir = std::string(QUIBRA_SYNC_FIXTURES) + "/fixtures/tls/";
  testing::TempFolder data;
  testing::ServerProcess server(data.path(), {"--tls-port", "0", "--cert", tls_dir + "localhost.pem", "--key",
                                              tls_dir + "localhost.key", "--public-host", "localhost"});
  // The console invite also carries the port and server key that every later connect in this run
  // uses.
  auto line1 = server.invite(true);
  if (!server.running() || !line1) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  testing::TestClient client;
  auto a = new_noise_keypair();
  auto b = new_noise_keypair();
  Hello hello;
  hello.name = "A";
  hello.invite = line1->invite;
  auto la = client.connect(line1->port, a, line1->server_key, hello);
  if (!la) return 1;
  // A sets the space up first, then asks for a fresh invite on the same link. B joins with that
  // one, not with the console's.
  client.ask(la->link, msg::SetupSpace{"s", "b1", "b2", "r", std::nullopt});
  auto invited = client.ask(la->link, msg::InviteNew{});
  hello.name = "B";
  hello.invite = std::get<msg::Invited>(*invited).token;
  auto lb = client.connect(line1->port, b, line1->server_key, hello);
  if (!lb) return 1;

  // 10,000 records, 700 random bytes each as the sealed payload.
  constexpr int kRecords = 10000;
  std::vector<msg::Push> batches;
  // Makes 100 pushes of 100 records before the clock starts, so random bytes and Base64 stay out
  // of the push rate.
  for (int first = 0; first < kRecords; first += 100) {
    msg::Push push;
    for (int i = first; i < first + 100; ++i) {
      std::uint8_t sealed[700];
      random_bytes(sealed);
      // Record 42 gets an id ending in 000000000042 and the counter 0042. The counter wraps at
      // 10,000, so a larger kRecords would repeat counters while ids stay distinct. The 700 sealed
      // bytes become 936 Base64 characters.
      push.items.push_back(Record{fmt::format("018f3c2a-0000-7000-8000-{:012}", i),
                                  fmt::format("1800000000000-{:04}-aaaaaaaaaaaa", i % 10000), 0, base64_standard(sealed)});
    }
    batches.push_back(std::move(push));
  }
  auto t0 = Clock::now();
  // The next push waits for the acks of the one before, so the rate includes a round trip for
  // every 100 records.
  for (const auto& push : batches) {
    auto acks = client.ask(la->link, push);
    if (!acks || !std::holds_alternative<msg::Acks>(*acks)) return 1;
  }
  double push_rate = kRecords / seconds_since(t0);

  t0 = Clock::now();
  // The cursor is the seq of the last record received, and each pull asks from there. The loop
  // ends when a page says there are no more, not when a page is empty.
  std::uint64_t since = 0;
  std::size_t pulled = 0;
  while (true) {
    auto page = client.ask(lb->link, msg::Pull{since});
    if (!page || !std::holds_alternative<msg::Records>(*page)) return 1;
    auto& records = std::get<msg::Records>(*page);
    pulled += records.items.size();
    if (!records.items.empty()) since = records.items.back().seq;
    if (!records.more) break;
  }
  double pull_rate = static_cast<double>(pulled) / seconds_since(t0);

  LinkEnvironment env;
  env.tls = make_tls_client_config(file_text(tls_dir + "test-ca.pem")).value();
  env.hosted_host = "sync.quibra.app";
  // Carries no invite, because A's key already joined with the first link.
  Hello back;
  back.name = "A";
  // Returns one time in microseconds per connect. The sample is taken before the link goes out of
  // scope, so closing it isn't counted. A single failure drops all samples and returns an empty
  // list.
  auto connect_times = [&](ServerAddress address, int n) {
    std::vector<double> us;
    for (int i = 0; i < n; ++i) {
      auto start = Clock::now();
      auto linked = client.run(connect_server(address, a.secret, line1->server_key, "refused", back, env));
      if (!linked) return std::vector<double>{};
      us.push_back(quibra::bench::micros_since(start));
    }
    return us;
  };
  // Both runs use the same key and Hello, so they differ only in address: the plain port by IP,
  // then the TLS port by the name given as --public-host.
  auto tcp = connect_times({"127.0.0.1", line1->port, ""}, 300);
  auto web = connect_times({"localhost", server.tls_port(), ""}, 100);

  // Raw ChaCha20-Poly1305: 64 KiB messages for about half a second.
  Key32 key{};
  random_bytes(key);
  Bytes plain(65536, 0x42), sealed;
  std::uint64_t bytes = 0;
  t0 = Clock::now();
  // The counter n is passed along with the key, giving every message its own number. The clock is
  // read after each 64 KiB message, so the loop overruns half a second by at most about one
  // message.
  for (std::uint64_t n = 0; seconds_since(t0) < 0.5; ++n) {
    chachapoly_seal(key, n, {}, plain, sealed);
    bytes += plain.size();
  }
  // Counts plaintext bytes only: 16 messages make 1 MiB. The time is read again here, so the
  // overrun is included.
  double cipher_mib = static_cast<double>(bytes) / (1 << 20) / seconds_since(t0);

  line("push 10,000 records (700-byte sealed), acked, one link", push_rate, "rec/s", "(at least 20,000)");
  line(fmt::format("pull {} records into another device's link", pulled), pull_rate, "rec/s", "(at least 30,000)");
  // Samples are in microseconds, so 1500 prints as 1.5 ms.
  line("TCP connect + handshake + Welcome p50", percentile(tcp, 0.5) / 1000, "ms", "(at most 1)");
  line("TCP connect + handshake + Welcome p99", percentile(tcp, 0.99) / 1000, "ms", "(at most 3)");
  line("TLS + WebSocket + handshake + Welcome p50", percentile(web, 0.5) / 1000, "ms", "(at most 4)");
  line("TLS + WebSocket + handshake + Welcome p99", percentile(web, 0.99) / 1000, "ms", "");
  line("raw ChaCha20-Poly1305, 64 KiB messages", cipher_mib, "MiB/s", "");
  return 0;
}
