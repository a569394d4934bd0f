// A host name's addresses looked up by the system's resolver on a thread of its own, awaited by a coroutine that can
// give up on it. The resolver has no limit a caller sets and cannot be stopped once it runs (a name server that
// never answers holds it for as long as its own configuration says); Asio's resolver runs it on a thread of the
// io_context that a cancel does not end and that destroying the io_context waits for. Here the coroutine waits on a
// socket pair: `cancel` ends the wait at once, and the lookup is left behind, its thread ending when the resolver
// does, its answer dropped; that thread never touches the caller's executor, so the io_context may go meanwhile.
//
// Thread-safety: a NameLookupWait is used by one coroutine and its deadline, on the same executor. The count of
// lookups left behind is shared by the process (atomic).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/local/stream_protocol.hpp>

#include "sync/conn/asio.h"

namespace quibra::sync {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

// The addresses of `host` for the decimal `service`, or the resolver's error. May take long; runs on the helper
// thread.
using NameLookup = std::function<std::expected<Endpoints, boost::system::error_code>(const std::string& host,
                                                                                     const std::string& service)>;

// The system's resolver (getaddrinfo, through Asio's blocking resolve).
std::expected<Endpoints, boost::system::error_code> system_name_lookup(const std::string& host,
                                                                      const std::string& service);

// At most this many lookups given up on may still run; past that no new helper thread is started, and the wait lasts
// until it is cancelled.
inline constexpr int kMostLookupsLeftBehind = 8;

// Lookups given up on whose threads still run.
int lookups_left_behind();

class NameLookupWait {
 public:
  explicit NameLookupWait(asio::any_io_executor ex) : reader_(std::move(ex)) {}
  // Runs `lookup` on a helper thread and waits for its answer; operation_aborted once `cancel` was called.
  asio::awaitable<std::expected<Endpoints, boost::system::error_code>> run(NameLookup lookup, std::string host,
                                                                           std::string service);
  // Ends the wait; the lookup runs on by itself.
  void cancel();

 private:
  asio::local::stream_protocol::socket reader_;
  bool cancelled_ = false;
};

}  // namespace quibra::sync
