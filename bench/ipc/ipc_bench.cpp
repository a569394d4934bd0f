// Round trip of a small command through the loopback host, from 1 and from 16 concurrent clients, and the
// start-up time from exec to the host answering. Prints median and p99; beside the round trips, the floor measured
// in the same run (the same request and a small answer over loopback TCP to a bare server that only finds the end
// of the request, one thread per connection) and the ratio to it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../support/bench_support.h"
#include "support/running_app.h"

using Clock = std::chrono::steady_clock;
using quibra::testing::RunningApp;

namespace {

using quibra::bench::percentile;

void report(const char* name, const std::vector<double>& us) {
  std::printf("%-34s n=%zu  median %8.1f us  p99 %8.1f us\n", name, us.size(), percentile(us, 0.5),
              percentile(us, 0.99));
}

void report_against(const char* name, const std::vector<double>& us, const std::vector<double>& floor) {
  report(name, us);
  std::printf("%-34s floor: median %8.1f us  p99 %8.1f us  ratio %5.2f (medians)\n", "", percentile(floor, 0.5),
              percentile(floor, 0.99), percentile(us, 0.5) / percentile(floor, 0.5));
}

// The floor: a loopback server that answers every request with a fixed small answer, one thread a connection.
class BareServer {
 public:
  BareServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accepting_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        int one = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serving_.emplace_back([c] { serve(c); });
      }
    });
  }
  ~BareServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    accepting_.join();
    for (auto& t : serving_) t.join();
  }
  int port() const { return port_; }

 private:
  static void serve(int c) {
    static const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfalse";
    std::string buf;
    char tmp[4096];
    for (;;) {
      auto end = buf.find("\r\n\r\n");
      if (end != std::string::npos && buf.size() >= end + 6) {
        buf.erase(0, end + 6);
        if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) <= 0) break;
        continue;
      }
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    ::close(c);
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread accepting_;
  std::vector<std::thread> serving_;
};

std::vector<double> round_trips(int port, const std::string& token, int clients, int per_client) {
  std::vector<std::vector<double>> each(clients);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      quibra::bench::HttpConnection conn(port);
      std::string body;
      for (int i = 0; i < 50; ++i) conn.call(token, "is_test_copy", "{}", body);  // warm-up
      for (int i = 0; i < per_client; ++i) {
        auto t0 = Clock::now();
        if (conn.call(token, "is_test_copy", "{}", body) != 200) return;
        each[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : each) all.insert(all.end(), v.begin(), v.end());
  return all;
}

}  // namespace

int main() {
  {
    RunningApp app;
    app.open("main");
    std::string token = app.token_of("main");
    std::vector<double> floor1, floor16;
    {
      BareServer bare;
      floor1 = round_trips(bare.port(), token, 1, 5000);
      floor16 = round_trips(bare.port(), token, 16, 1000);
    }
    report_against("is_test_copy, 1 client", round_trips(app.port(), token, 1, 5000), floor1);
    report_against("is_test_copy, 16 clients", round_trips(app.port(), token, 16, 1000), floor16);
  }
  std::vector<double> starts;
  for (int i = 0; i < 10; ++i) {
    auto t0 = Clock::now();
    RunningApp app;  // returns once the runtime file names this process
    while (quibra::testing::http_request(app.port(), "GET", "/index.html").status != 200) {
    }
    starts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() * 1000.0);
  }
  report("start-up: exec to host answering", starts);
  return 0;
}
