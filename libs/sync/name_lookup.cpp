#include "sync/name_lookup.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>

namespace quibra::sync {
namespace {

std::atomic<int> left_behind{0};

// What the helper thread and the waiting coroutine share. Invariant: once `given_up` is set, the lookup counts in
// `left_behind` until its thread has stored its answer.
struct Shared {
  std::mutex mutex;
  bool done = false;                                                // guarded by mutex
  bool given_up = false;                                            // guarded by mutex
  std::optional<std::expected<Endpoints, boost::system::error_code>> answer;  // guarded by mutex
};

// Gives the lookup up unless it is done, when the waiting coroutine leaves (returns, or is destroyed with its
// io_context while it waits).
struct GiveUpOnLeaving {
  std::shared_ptr<Shared> shared;
  ~GiveUpOnLeaving() {
    std::lock_guard lock(shared->mutex);
    if (shared->done || shared->given_up) return;
    shared->given_up = true;
    left_behind.fetch_add(1);
  }
};

// A descriptor closed when its holder goes.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<Endpoints, boost::system::error_code> system_name_lookup(const std::string& host,
                                                                      const std::string& service) {
  // A blocking resolve runs getaddrinfo on the calling thread; this io_context never runs anything.
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, service, ec);
  if (ec) return std::unexpected(ec);
  Endpoints out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  return out;
}

int lookups_left_behind() { return left_behind.load(); }

void NameLookupWait::cancel() {
  cancelled_ = true;
  boost::system::error_code ignored;
  reader_.close(ignored);
}

asio::awaitable<std::expected<Endpoints, boost::system::error_code>> NameLookupWait::run(NameLookup lookup,
                                                                                         std::string host,
                                                                                         std::string service) {
  if (cancelled_) co_return std::unexpected(make_error_code(asio::error::operation_aborted));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    co_return std::unexpected(boost::system::error_code(errno, boost::system::system_category()));
  boost::system::error_code ec;
  reader_.assign(asio::local::stream_protocol(), pair[0], ec);
  if (ec) {
    ::close(pair[0]);
    ::close(pair[1]);
    co_return std::unexpected(ec);
  }
  auto shared = std::make_shared<Shared>();
  GiveUpOnLeaving leaving{shared};
  // Too many lookups hang already: none is started, and this wait ends only with its deadline.
  OwnedFd kept_open;
  if (left_behind.load() >= kMostLookupsLeftBehind) {
    kept_open.fd = pair[1];
  } else {
    try {
      std::thread([shared, lookup = std::move(lookup), host = std::move(host), service = std::move(service),
                   writer = pair[1]] {
        auto answer = lookup(host, service);
        {
          std::lock_guard lock(shared->mutex);
          shared->answer = std::move(answer);
          shared->done = true;
          if (shared->given_up) left_behind.fetch_sub(1);
        }
        // Wakes the waiting coroutine; nobody reads when it has given up (and the send fails quietly).
        const char done = 1;
        (void)::send(writer, &done, 1, MSG_NOSIGNAL);
        ::close(writer);
      }).detach();
    } catch (const std::system_error& e) {
      ::close(pair[1]);
      co_return std::unexpected(boost::system::error_code(e.code().value(), boost::system::system_category()));
    }
  }
  char byte = 0;
  co_await asio::async_read(reader_, asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ec));
  std::expected<Endpoints, boost::system::error_code> out =
      std::unexpected(make_error_code(asio::error::operation_aborted));
  {
    std::lock_guard lock(shared->mutex);
    if (!cancelled_ && shared->done) out = std::move(*shared->answer);
  }
  co_return out;
}

}  // namespace quibra::sync
