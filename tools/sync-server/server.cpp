#include "server.h"

#include <ctime>
#include <list>

#include <fmt/format.h>

#include "sync/conn/link.h"

namespace quibra::server {
namespace {

using namespace sync;
using asio::ip::tcp;

constexpr std::int64_t kInviteSeconds = 7 * 24 * 3600;
constexpr std::string_view kRevokedCode = "revoked";
constexpr std::string_view kRevokedText = "这台电脑已经被移出同步空间，需要重新配对";

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// A request that is waiting for news. Invariant: listed in Impl::waiters exactly while its coroutine waits.
struct Waiter {
  asio::steady_timer timer;
  bool woken = false;
};

// One link's standing after its handshake.
struct Session {
  Device device;
  std::uint64_t seen = 0;  // the highest seq this link has been given or asked past
};

}  // namespace

std::string local_time_text(std::int64_t unix_seconds, std::size_t length) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(text).substr(0, length);
}

NewInvite make_invite(bool new_space) {
  std::array<std::uint8_t, 16> random{};
  random_bytes(random);
  std::int64_t expires = now_unix() + kInviteSeconds;
  return NewInvite{hex_of(random), local_time_text(expires, 16), expires, new_space};
}

struct SyncServer::Impl {
  asio::io_context& io;
  Store& store;
  KeyPair key;
  ServerOptions options;
  tcp::acceptor acceptor;
  std::list<Waiter*> waiters;

  Impl(asio::io_context& io_, Store& store_, const KeyPair& key_, ServerOptions options_)
      : io(io_), store(store_), key(key_), options(std::move(options_)), acceptor(io_) {}

  void wake_waiters() {
    for (Waiter* w : waiters) {
      w->woken = true;
      w->timer.cancel();
    }
  }

  asio::awaitable<void> accept_loop() {
    while (acceptor.is_open()) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      auto run = serve_link(std::move(socket));
      asio::co_spawn(io, std::move(run), asio::detached);
    }
  }

  // The welcome for a device that is in: the space's locks when there are any, the store's epoch.
  std::expected<Welcome, std::string> welcome_for() {
    Welcome welcome;
    welcome.version = kProtocolVersion;
    auto epoch = store.epoch();
    if (!epoch) return std::unexpected(epoch.error());
    welcome.epoch = *epoch;
    auto space = store.load_space();
    if (!space) return std::unexpected(space.error());
    if (*space) {
      welcome.space.salt = (*space)->salt;
      welcome.space.box1 = (*space)->box1;
      welcome.space.box2 = (*space)->box2;
      if ((*space)->join) welcome.space.box3 = (*space)->join->box3;
    }
    return welcome;
  }

  struct Accepted {
    TransportKeys keys;
    std::optional<Device> device;  // none: the device was refused in its welcome and the link ends
  };

  // Message 1 in, the decision, message 2 out. An error (or nothing acceptable) closes without message 2.
  asio::awaitable<std::expected<Accepted, std::string>> accept_handshake(ByteStream& stream) {
    std::uint8_t magic[4];
    if (auto r = co_await read_exact(stream, magic); !r) co_return std::unexpected(r.error().detail);
    if (std::string_view(reinterpret_cast<const char*>(magic), 4) != kMagic)
      co_return std::unexpected(std::string("not a sync client"));
    auto message1 = co_await read_frame(stream);
    if (!message1) co_return std::unexpected(message1.error().detail);
    auto hs = Handshake::responder(key.secret);
    auto payload = hs.read_message1(*message1);
    if (!payload) co_return std::unexpected(payload.error());
    auto hello = parse_hello(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
    if (!hello) co_return std::unexpected(hello.error());

    Accepted accepted;
    Welcome welcome;
    if (hello->invite) {
      auto device = store.redeem_invite(*hello->invite, hs.remote_static(), hello->name, now_unix(),
                                        local_time_text(now_unix()));
      if (!device) co_return std::unexpected(std::string("invite refused"));
      accepted.device = *device;
    } else {
      auto device = store.find_device(hs.remote_static());
      if (!device) co_return std::unexpected(device.error());
      if (!*device) co_return std::unexpected(std::string("unknown device"));
      if (!(*device)->revoked) accepted.device = **device;
    }
    if (accepted.device) {
      auto w = welcome_for();
      if (!w) co_return std::unexpected(w.error());
      welcome = std::move(*w);
      store.touch_device(accepted.device->id, local_time_text(now_unix()));
    } else {
      welcome.version = kProtocolVersion;
      welcome.refused = Refusal{std::string(kRevokedCode), std::string(kRevokedText)};
    }
    auto text = serialize_welcome(welcome);
    auto message2 = hs.write_message2(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!message2) co_return std::unexpected(message2.error());
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(message2->size() >> 8),
                                    static_cast<std::uint8_t>(message2->size())};
    if (auto r = co_await stream.write(length); !r) co_return std::unexpected(r.error());
    if (auto r = co_await stream.write(*message2); !r) co_return std::unexpected(r.error());
    if (auto r = co_await stream.flush(); !r) co_return std::unexpected(r.error());
    auto keys = hs.split();
    if (!keys) co_return std::unexpected(keys.error());
    accepted.keys = *keys;
    co_return accepted;
  }

  asio::awaitable<void> serve_link(tcp::socket socket) {
    auto stream = std::make_unique<TcpStream>(std::move(socket));
    auto handshake = accept_handshake(*stream);
    auto accepted = co_await within(options.handshake_limit, *stream, std::move(handshake));
    if (!accepted || !*accepted || !(*accepted)->device) {
      if (accepted && *accepted) co_await stream->shutdown();
      co_return;
    }
    Link link{std::move(stream), (*accepted)->keys, {}, {}};
    Session session{*(*accepted)->device, 0};
    while (true) {
      auto receive = recv_text(link);
      auto text = co_await within(options.idle_limit, *link.stream, std::move(receive));
      if (!text || !*text) break;  // idle too long, a broken frame or the end of the stream: nothing applied
      auto answer = co_await answer_request(session, **text);
      auto sent = co_await send_msg(link, answer);
      if (!sent) break;
    }
  }

  static Msg storage_error(const std::string& detail) { return msg::Error{fmt::format("服务器存储出错了：{}", detail)}; }

  asio::awaitable<Msg> answer_request(Session& session, const std::string& text) {
    auto request = parse_msg(text);
    if (!request) co_return msg::Error{fmt::format("服务器看不懂这条消息：{}", request.error())};
    if (std::holds_alternative<msg::Wait>(*request)) co_return co_await answer_wait(session);
    co_return answer(session, *request);
  }

  asio::awaitable<Msg> answer_wait(Session& session) {
    auto last = store.last_seq();
    if (!last) co_return storage_error(last.error());
    if (*last > session.seen) co_return msg::Changed{};
    Waiter waiter{asio::steady_timer(io, options.wait_limit)};
    waiters.push_back(&waiter);
    boost::system::error_code ec;
    co_await waiter.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    waiters.remove(&waiter);
    if (waiter.woken) co_return msg::Changed{};
    co_return msg::Pong{};
  }

  Msg answer(Session& session, const Msg& request) {
    return std::visit([&](const auto& body) -> Msg { return answer_one(session, body); }, request);
  }

  Msg answer_one(Session&, const msg::Ping&) { return msg::Ok{}; }

  Msg answer_one(Session&, const msg::SetupSpace& m) {
    auto existing = store.load_space();
    if (!existing) return storage_error(existing.error());
    if (*existing) return msg::Error{"这个服务器上已经有同步空间了"};
    if (auto r = store.save_space(SpaceLocks{m.salt, m.box1, m.box2, m.recovery, m.join}); !r)
      return storage_error(r.error());
    return msg::Ok{};
  }

  Msg answer_one(Session&, const msg::SetLock& m) {
    auto space = store.load_space();
    if (!space) return storage_error(space.error());
    if (!*space) return msg::Error{"服务器上还没有同步空间"};
    (*space)->salt = m.salt;
    (*space)->box1 = m.box1;
    if (m.join) (*space)->join = m.join;
    if (auto r = store.save_space(**space); !r) return storage_error(r.error());
    return msg::Ok{};
  }

  Msg answer_one(Session&, const msg::SetRecovery& m) {
    auto space = store.load_space();
    if (!space) return storage_error(space.error());
    if (!*space) return msg::Error{"服务器上还没有同步空间"};
    (*space)->box2 = m.box2;
    (*space)->recovery = m.recovery;
    if (auto r = store.save_space(**space); !r) return storage_error(r.error());
    return msg::Ok{};
  }

  Msg answer_one(Session&, const msg::InviteNew&) {
    NewInvite invite = make_invite(false);
    if (auto r = store.add_invite(invite); !r) return storage_error(r.error());
    return msg::Invited{invite.token, invite.expires_at};
  }

  Msg answer_one(Session& session, const msg::PcList&) {
    auto devices = store.list_devices();
    if (!devices) return storage_error(devices.error());
    msg::Pcs pcs;
    for (const auto& d : *devices)
      if (!d.revoked) pcs.pcs.push_back(Pc{d.id, d.name, d.created_at, d.last_seen, d.id == session.device.id});
    return pcs;
  }

  Msg answer_one(Session&, const msg::PcRevoke& m) {
    auto done = store.revoke_device(m.id);
    if (!done) return storage_error(done.error());
    if (!*done) return msg::Error{"没有这台电脑"};
    return msg::Ok{};
  }

  Msg answer_one(Session&, const msg::AccountGet&) {
    auto devices = store.list_devices();
    if (!devices) return storage_error(devices.error());
    auto used = store.used_bytes();
    if (!used) return storage_error(used.error());
    Account account;
    account.used = *used;
    for (const auto& d : *devices) account.devices += d.revoked ? 0 : 1;
    return msg::AccountInfo{account};
  }

  Msg answer_one(Session&, const msg::Push& m) {
    auto acks = store.push(m.items);
    if (!acks) return storage_error(acks.error());
    if (!m.items.empty()) wake_waiters();
    return msg::Acks{std::move(*acks)};
  }

  Msg answer_one(Session& session, const msg::Pull& m) {
    auto page = store.pull(m.since, options.page_records, options.page_bytes);
    if (!page) return storage_error(page.error());
    session.seen = std::max(session.seen, m.since);
    if (!page->items.empty()) session.seen = std::max(session.seen, page->items.back().seq);
    return msg::Records{std::move(page->items), page->more};
  }

  Msg answer_one(Session&, const msg::InboxList&) { return msg::InboxItems{}; }

  template <class Other>
  Msg answer_one(Session&, const Other&) {
    return msg::Error{fmt::format("这个服务器不支持「{}」", Other::kTag)};
  }
};

SyncServer::SyncServer(asio::io_context& io, Store& store, const KeyPair& key, ServerOptions options)
    : impl_(std::make_unique<Impl>(io, store, key, std::move(options))) {}

SyncServer::~SyncServer() = default;

std::expected<std::uint16_t, std::string> SyncServer::start() {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(impl_->options.listen_host, ec);
  if (ec) return std::unexpected(fmt::format("监听地址不对：{}", impl_->options.listen_host));
  tcp::endpoint endpoint(address, impl_->options.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("监听 {}:{} 失败：{}", impl_->options.listen_host, impl_->options.port, ec.message()));
  auto loop = impl_->accept_loop();
  asio::co_spawn(impl_->io, std::move(loop), asio::detached);
  return acceptor.local_endpoint().port();
}

void SyncServer::stop() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

}  // namespace quibra::server
