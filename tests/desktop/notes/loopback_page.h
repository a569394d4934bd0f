// A web server on 127.0.0.1 for the link-title tests: each path answers as its route says (status, headers,
// body, an optional delay, an optional missing length), and every request's path and user agent are recorded.
// Serves one connection at a time on a thread of its own; stops (and joins) on destruction.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quibra::testing {

struct PageRoute {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  std::string body;
  bool declare_length = true;                                // false: no Content-Length, the close ends the body
  std::chrono::milliseconds delay{0};                        // before the answer
};

class LoopbackPage {
 public:
  LoopbackPage() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPage() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  LoopbackPage(const LoopbackPage&) = delete;
  LoopbackPage& operator=(const LoopbackPage&) = delete;

  void route(const std::string& path, PageRoute answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }
  // Paths requested so far, in order.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string last_user_agent() {
    std::lock_guard lock(mutex_);
    return user_agent_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char buffer[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    auto start = request.find(' ');
    auto end = request.find(' ', start + 1);
    if (start == std::string::npos || end == std::string::npos) return;
    std::string path = request.substr(start + 1, end - start - 1);
    PageRoute route;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
      auto ua = request.find("User-Agent: ");
      if (ua != std::string::npos) user_agent_ = request.substr(ua + 12, request.find("\r\n", ua) - ua - 12);
      auto found = routes_.find(path);
      if (found == routes_.end()) route.status = 404;
      else route = found->second;
    }
    for (auto waited = std::chrono::milliseconds(0); waited < route.delay && !stop_; waited += std::chrono::milliseconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " X\r\nConnection: close\r\n";
    for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
    if (route.declare_length) head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    head += "\r\n";
    send_all(client, head);
    send_all(client, route.body);
  }

  static void send_all(int client, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(client, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client stopped reading
      at += static_cast<std::size_t>(n);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, PageRoute> routes_;  // guarded by mutex_
  std::vector<std::string> requests_;        // guarded by mutex_
  std::string user_agent_;                   // guarded by mutex_
};

}  // namespace quibra::testing
