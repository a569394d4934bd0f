/*
 * Serves set answers over HTTP on a loopback port and remembers the requests that came in. One
 * thread accepts connections and gives each a worker thread, which reads the request, records it,
 * looks up its path among the routes, answers and closes. mutex_ guards the routes, the requests
 * and the worker list, and is not held while a worker reads or sends. A path without a route gets
 * a 404.
 */
#include "support/test_server.h"

#include "support/running_app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace quibra::testing {

TestServer::TestServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // loopback only, ever
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("the test server cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestServer::~TestServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  // With the acceptor joined, no worker can be added any more. The list is moved out before the
  // joins, because a worker needs mutex_ to record its request and would wait forever on a lock
  // held here.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::route(const std::string& path, ServedResponse response) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(response);
}

void TestServer::route(const std::string& path, int status, std::string body,
                       std::vector<std::pair<std::string, std::string>> headers) {
  ServedResponse r;
  r.status = status;
  r.body = std::make_shared<std::string>(std::move(body));
  r.headers = std::move(headers);
  route(path, std::move(r));
}

std::vector<ServedRequest> TestServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<ServedRequest> TestServer::requests_for(const std::string& path) const {
  std::vector<ServedRequest> out;
  for (auto& r : requests())
    if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
  return out;
}

void TestServer::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void TestServer::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Waits at most 100 ms, so that stopping_ is looked at again even when nobody connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

bool recv_some(int fd, std::string& into) {
  pollfd p{fd, POLLIN, 0};
  // Ten seconds of silence count as the end, so that a silent peer does not hold up the worker,
  // and the destructor joining it, for good.
  if (::poll(&p, 1, 10000) <= 0) return false;
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // One send may take only a part: with 60 of 100 bytes taken, the next round sends 40 from
    // offset 60. MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

void TestServer::serve(int fd) {
  std::string raw;
  std::size_t head_end;
  while ((head_end = raw.find("\r\n\r\n")) == std::string::npos)
    if (!recv_some(fd, raw)) return (void)::close(fd);
  ServedRequest req;
  auto [line, headers] = parse_http_head(raw.substr(0, head_end));
  std::istringstream first(line);
  first >> req.method >> req.target;
  req.headers = std::move(headers);
  std::size_t length =
      req.headers.contains("content-length") ? std::strtoull(req.headers["content-length"].c_str(), nullptr, 10) : 0;
  // The reads may have gone past the blank line: with a length of 5 and "he" already there, three
  // more bytes are awaited. When the peer stops early, the short body is recorded and answered all
  // the same.
  req.body = raw.substr(head_end + 4);
  while (req.body.size() < length)
    if (!recv_some(fd, req.body)) break;
  ServedResponse res;
  res.status = 404;
  {
    std::lock_guard lock(mutex_);
    // Recorded before anything is sent, so a client that has its answer finds its request in
    // requests().
    requests_.push_back(req);
    auto it = routes_.find(req.target.substr(0, req.target.find('?')));
    if (it != routes_.end()) res = it->second;
  }
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
  for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
  if (!res.no_length) out += "Content-Length: " + std::to_string(res.body->size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (send_all(fd, out.data(), out.size()) && req.method != "HEAD") send_all(fd, res.body->data(), res.body->size());
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

}  // namespace quibra::testing
