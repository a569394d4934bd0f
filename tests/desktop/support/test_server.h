// A small HTTP/1.1 server on 127.0.0.1 for the outside endpoints of the program in tests: the update manifest,
// installers, the terms feed and a chat-completions endpoint. It answers each path from a table the test sets and
// records every request it receives (method, target, headers, body). One request per connection.
//
// Thread-safety: `route`, `requests` and `clear` may be called from the test's thread while the server runs.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quibra::testing {

struct ServedRequest {
  std::string method;
  std::string target;                          // as sent, query included
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

struct ServedResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added unless `no_length`
  std::shared_ptr<const std::string> body = std::make_shared<std::string>();
  bool no_length = false;  // the body ends with the connection instead
};

class TestServer {
 public:
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path.
  std::string url(const std::string& path) const;

  // Answers requests for `path` (the target without its query) with the response; a path without a route
  // answers 404.
  void route(const std::string& path, ServedResponse response);
  void route(const std::string& path, int status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {});

  std::vector<ServedRequest> requests() const;
  std::vector<ServedRequest> requests_for(const std::string& path) const;
  void clear();

 private:
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, ServedResponse> routes_;  // guarded by mutex_
  std::vector<ServedRequest> requests_;           // guarded by mutex_
  std::vector<std::thread> workers_;              // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace quibra::testing
