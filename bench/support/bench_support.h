// What the benchmarks share: percentiles, the report line with the floor and the ratio to it, and a keep-alive
// loopback HTTP connection that times a call up to the last byte of the answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quibra::bench {

using Clock = std::chrono::steady_clock;

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

inline double micros_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// "name  n=…  median … us  p99 … us"
inline void report(const std::string& name, const std::vector<double>& us) {
  std::printf("%-52s n=%zu  median %9.1f us  p99 %9.1f us\n", name.c_str(), us.size(), percentile(us, 0.5),
              percentile(us, 0.99));
}

// The same line, then the floor's median and the ratio of the medians.
inline void report_against(const std::string& name, const std::vector<double>& us, double floor_us) {
  report(name, us);
  std::printf("%-52s floor %9.1f us  ratio %6.2f\n", "", floor_us, percentile(us, 0.5) / floor_us);
}

template <typename F>
std::vector<double> measure(int n, F&& f) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    if (!f(i)) return {};
    us.push_back(micros_since(t0));
  }
  return us;
}

// One keep-alive connection to the host on 127.0.0.1. One request at a time; the answer is read to its last
// byte (Content-Length) before `call` returns; `first_byte()` is when its first byte came.
class HttpConnection {
 public:
  explicit HttpConnection(int port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~HttpConnection() { ::close(fd_); }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // POST <route><command> (a page's command under "/ipc/", a control verb under "/control/") with a JSON body; the
  // status, and the answer's body in `body`.
  int call(const std::string& token, const std::string& command, std::string_view json, std::string& body,
           std::string_view route = "/ipc/") {
    if (!ok_) return 0;
    std::string req = "POST " + std::string(route) + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                      "\r\nx-quibra-token: " + token +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size()) +
                      "\r\n\r\n";
    req.append(json);
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return 0;
    buf_.clear();
    first_byte_ = {};
    std::size_t head_end = std::string::npos, length = 0;
    for (;;) {
      if (head_end == std::string::npos) {
        head_end = buf_.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          length = content_length(std::string_view(buf_).substr(0, head_end));
          buf_.reserve(head_end + 4 + length);
        }
      }
      if (head_end != std::string::npos && buf_.size() >= head_end + 4 + length) break;
      char tmp[65536];
      ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
      if (n <= 0) return 0;
      if (buf_.empty()) first_byte_ = Clock::now();
      buf_.append(tmp, static_cast<std::size_t>(n));
    }
    body.assign(buf_, head_end + 4, length);
    return buf_.size() > 12 ? std::atoi(buf_.c_str() + 9) : 0;
  }
  Clock::time_point first_byte() const { return first_byte_; }

 private:
  static std::size_t content_length(std::string_view head) {
    std::string lower(head);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  }

  int fd_ = -1;
  int port_;
  bool ok_ = false;
  std::string buf_;
  Clock::time_point first_byte_{};
};

}  // namespace quibra::bench
