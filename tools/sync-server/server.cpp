/*
 * Serves the sync protocol: it accepts plain and TLS web connections, runs a Noise handshake that
 * decides which device is in, then answers that device's sealed requests one at a time from the
 * store. Both accept loops lead to serve_link, which passes a decoded request through
 * answer_request to the answer_one overload for its message type. Links share Impl's waiters,
 * refused attempts and test switches without a lock, so a single thread has to run the io context.
 * start, start_web and start_control each open a listener and spawn its loop; stop closes the
 * listeners.
 */
#include "server.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <deque>
#include <list>
#include <map>

#include <fmt/format.h>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include "hosted_join.h"
#include "sync/conn/base64.h"
#include "hosted_inbox.h"
#include "sync/conn/link.h"
#include "system_text/system_text.h"
#include "test_switches.h"
#include "web_route.h"

namespace quibra::server {
namespace {

using namespace sync;
using asio::ip::tcp;

// Connections served at once; one more is closed at once. With the 8 MiB limit of one message this bounds memory.
constexpr std::size_t kMaxOpenLinks = 256;
// Refused handshakes (not a client, a first message that does not open, a spent invite, an unknown key) from one
// address within the window; past the limit its connections are closed at once until the window has moved on.
constexpr std::size_t kFailureLimit = 20;
// Measured on the steady clock, so a change of the wall clock neither shortens nor lengthens a
// shut-out.
constexpr auto kFailureWindow = std::chrono::seconds(60);
// Sent in two places: in the welcome when a revoked device connects, and as the answer to a
// request when it was revoked with its link open.
constexpr std::string_view kRevokedCode = "revoked";
constexpr std::string_view kRevokedText = "这台电脑已经被移出同步空间，需要重新配对";
// Raw bytes of an attachment's sealed content in one `file_chunk`.
constexpr std::size_t kFileChunkBytes = 262144;

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Two lowercase digits per byte with the leading zero kept, so 0x0a gives "0a" and 16 bytes give
// 32 characters.
std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// A request that is waiting for news. Invariant: listed in Impl::waiters exactly while its coroutine waits.
struct Waiter {
  // Expires at the wait limit; cancelling it early is how wake_waiters resumes the coroutine.
  asio::steady_timer timer;
  // Tells a wake from an expired limit, because answer_wait does not look at the timer's error
  // code.
  bool woken = false;
  bool inbox = false;  // woken by a phone's item rather than by records
};

// The test switches' halt: the whole server stops where it stands (SIGSTOP), to be killed there by the test.
void halt_here() { ::raise(SIGSTOP); }

// One link's standing after its handshake.
struct Session {
  Device device;
  std::uint64_t seen = 0;  // the highest seq this link has been given or asked past
  std::uint64_t inbox_heard = 0;  // Impl::inbox_arrivals when this link last listed the inbox
};

}  // namespace

namespace {

// The full text has 19 characters, and `length` cuts it from the right: 16 keeps "2024-01-02
// 03:04", 10 keeps the date alone. A length over 19 gives the full text.
std::string time_text(const std::tm& tm, std::size_t length) {
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(text).substr(0, length);
}

}  // namespace

std::string utc_time_text(std::int64_t unix_seconds, std::size_t length) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return time_text(tm, length);
}

std::string local_time_text(std::int64_t unix_seconds, std::size_t length) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return time_text(tm, length);
}

// Only builds the invite; the caller has to store it before the token can be redeemed. The token
// is 16 random bytes as 32 hex digits. The expiry goes in twice, as UTC text cut to the minute and
// as the exact Unix second.
NewInvite make_invite(bool new_space, std::int64_t now_unix) {
  std::array<std::uint8_t, 16> random{};
  random_bytes(random);
  std::int64_t expires = now_unix + (new_space ? kNewSpaceInviteSeconds : kPairingInviteSeconds);
  return NewInvite{hex_of(random), utc_time_text(expires, 16), expires, new_space};
}

// Spawned coroutines and the callbacks given to the inbox and the hosted side hold a plain `this`.
// Impl must therefore keep its address and outlive every run of the io context that can still
// resume them.
struct SyncServer::Impl {
  asio::io_context& io;
  Store& store;
  KeyPair key;
  ServerOptions options;
  tcp::acceptor acceptor;
  // Points into the frames of waiting coroutines and owns nothing; answer_wait adds its own entry
  // and takes it out again.
  std::list<Waiter*> waiters;
  tcp::acceptor control{io};
  tcp::acceptor web{io};
  std::size_t open_links = 0;  // connections being served, both routes
  // Refused handshakes by remote address, oldest first; entries older than the window are dropped when looked at.
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> failures;

  // Drops the expired entries first, then compares what is left with the limit. With 20 refusals
  // at seconds 0 to 19, the address is shut out at second 60 and let in at 61, when the entry of
  // second 0 has gone and 19 remain. An address with no entries left is erased from the map.
  bool shut_out(const std::string& address) {
    auto it = failures.find(address);
    if (it == failures.end()) return false;
    auto now = std::chrono::steady_clock::now();
    while (!it->second.empty() && now - it->second.front() > kFailureWindow) it->second.pop_front();
    if (it->second.empty()) {
      failures.erase(it);
      return false;
    }
    return it->second.size() >= kFailureLimit;
  }

  // Keeps the newest 20 entries at most. shut_out needs no more than that to decide, and one
  // address cannot grow its list without bound.
  void count_failure(const std::string& address) {
    auto& list = failures[address];
    list.push_back(std::chrono::steady_clock::now());
    if (list.size() > kFailureLimit) list.pop_front();
  }
  // Set by start_web before its accept loop is spawned; serve_web_link dereferences it for each
  // connection.
  std::shared_ptr<asio::ssl::context> tls;
  std::string control_token;
  // Changed by lines on the control port and read by the links, so a switch acts on links that are
  // already open as well as on new ones.
  TestSwitches switches;
  HostedInbox inbox;
  // Compared with Session::inbox_heard, so an item that arrives while a link is not waiting is
  // still reported at its next wait.
  std::uint64_t inbox_arrivals = 0;  // items phones left since the server started
  // Handed to the web route by address, so that one count covers the requests of all its
  // connections.
  std::size_t pages_in_flight = 0;    // phones' requests being read on the web route
  // The hosted service's side of the space; none on a server a user runs for their own computers.
  std::unique_ptr<HostedSpace> hosted;

  Impl(asio::io_context& io_, Store& store_, const KeyPair& key_, ServerOptions options_)
      : io(io_), store(store_), key(key_), options(std::move(options_)), acceptor(io_),
        inbox(store_, HostedInboxEnv{[this] { return account_info(); }, [this] { inbox_arrived(); }, now_unix}) {
    if (options.hosted)
      hosted = std::make_unique<HostedSpace>(
          store, [this](std::string_view token) { return phone_of(token); }, [this] { return welcome_for(); });
  }

  // The paired phone a token names (only its hash is kept), for the phone join route.
  std::expected<std::optional<std::string>, std::string> phone_of(std::string_view token) {
    // Keeps two failures apart: a storage failure is an error, while a token that names no phone
    // is an empty optional.
    auto phone = inbox.phone_of_token(token);
    if (!phone) return std::unexpected(phone.error());
    if (!*phone) return std::optional<std::string>();
    return std::optional<std::string>((*phone)->id);
  }

  // A phone's request on the web route: the phone join's two routes go to the hosted side (small JSON bodies), the
  // rest to the inbox; a refused token counts as a failed attempt of the address.
  WebAnswer phone_page(const WebRequest& request, const std::string& address) {
    // Checked in the order route, method, size, so a server without a hosted side answers 404
    // whatever the method or body.
    if (request.target.starts_with("/m/join/")) {
      if (!hosted) return WebAnswer{404, "application/json", R"({"error":"没有这个地址"})"};
      if (request.method != "POST") return WebAnswer{405, "application/json", R"({"error":"只接受 POST"})"};
      if (request.body.size() > kMaxJoinRouteBody)
        return WebAnswer{413, "application/json", R"({"error":"内容太大了"})"};
      // The address goes along with the request, as the hosted side answers these routes itself
      // and no failure is counted here for them.
      auto answer = hosted->phone_request(PhoneRequest{request.target, request.body, address});
      return WebAnswer{answer.status, "application/json", std::move(answer.body)};
    }
    WebAnswer answer = inbox.phone_route(request);
    if (answer.status == 401) count_failure(address);
    return answer;
  }

  // The counter goes up before the wake: links waiting now are told by the wake, the others find
  // the higher count when they next wait.
  void inbox_arrived() {
    ++inbox_arrivals;
    wake_waiters(true);
  }

  // Cancelling a timer only queues its completion, so no coroutine resumes inside this loop and
  // the list does not change while it is walked. Each woken coroutine removes its own entry later.
  void wake_waiters(bool for_inbox = false) {
    for (Waiter* w : waiters) {
      w->woken = true;
      // Stays set once set: if records wake the same waiter again before it has resumed, the inbox
      // news is not lost.
      w->inbox = w->inbox || for_inbox;
      w->timer.cancel();
    }
  }

  // After a failed accept (out of descriptors, out of memory) the loop waits before it tries again, 10 ms doubling
  // up to 1 s, so a lasting failure never spins; an accepted connection starts the wait from 10 ms again.
  struct AcceptBackoff {
    std::chrono::milliseconds next{10};
    void reset() { next = std::chrono::milliseconds(10); }
  };

  asio::awaitable<void> back_off(AcceptBackoff& backoff) {
    asio::steady_timer timer(io, backoff.next);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    // The waits run 10, 20, 40 and so on to 640 ms, then 1000, because the doubled 1280 is capped.
    backoff.next = std::min(backoff.next * 2, std::chrono::milliseconds(1000));
  }

  asio::awaitable<void> accept_loop() {
    AcceptBackoff backoff;
    while (acceptor.is_open()) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // Closing the acceptor in stop() completes the pending accept with this error. The loop
        // has to end here instead of treating it as a failure to retry.
        if (ec == asio::error::operation_aborted) co_return;
        co_await back_off(backoff);
        continue;
      }
      backoff.reset();
      if (open_links >= kMaxOpenLinks) continue;  // the socket closes as it goes out of scope
      // Read while the socket is still here; the next steps move it into the stream.
      std::string address = remote_address(socket);
      if (shut_out(address)) continue;
      auto stream = std::make_unique<TcpStream>(std::move(socket));
      // The stream and the address are parameters by value, so they live in the coroutine's frame
      // after this pass of the loop has ended. Spawning it detached lets the loop accept the next
      // connection at once.
      auto run = serve_link(std::move(stream), std::move(address));
      asio::co_spawn(io, std::move(run), asio::detached);
    }
  }

  asio::awaitable<void> web_accept_loop() {
    AcceptBackoff backoff;
    while (web.is_open()) {
      boost::system::error_code ec;
      tcp::socket socket = co_await web.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted) co_return;
        co_await back_off(backoff);
        continue;
      }
      backoff.reset();
      // The same two limits as on the plain route, with the same counters, so refusals on one
      // route also shut the address out of the other.
      if (open_links >= kMaxOpenLinks || shut_out(remote_address(socket))) continue;
      auto run = serve_web_link(std::move(socket));
      asio::co_spawn(io, std::move(run), asio::detached);
    }
  }

  // TLS and the upgrade count against the handshake deadline, with the Noise handshake after them.
  static std::string remote_address(const tcp::socket& socket) {
    // With an error code the call does not throw when the peer has already gone. The result is
    // then an empty string, and all such connections share one entry in `failures`.
    boost::system::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string() : endpoint.address().to_string();
  }

  // TLS and the upgrade have the handshake deadline of their own; the Noise handshake then has its own too.
  asio::awaitable<void> serve_web_link(tcp::socket socket) {
    // Has to come before the socket is moved into accept_web_socket.
    std::string address = remote_address(socket);
    // The exchange hands out a requested ping once and clears the switch in the same step. The
    // page hook keeps its own copy of the address, since the original is moved to serve_link
    // further down.
    WebRouteHooks hooks{[this] { return std::exchange(switches.ws_ping, false); }, [this] { ++switches.ws_pongs; },
                        [this, address](const WebRequest& request) { return phone_page(request, address); },
                        &pages_in_flight};
    auto accepting = accept_web_socket(std::move(socket), *tls, std::move(hooks), options.handshake_limit);
    auto stream = co_await std::move(accepting);
    // Without a stream there is no sync link to serve, and the connection ends here.
    if (!stream) co_return;
    auto run = serve_link(std::move(*stream), std::move(address));
    co_await std::move(run);
  }

  // The welcome for a device that is in: the space's locks when there are any, the store's epoch.
  std::expected<Welcome, std::string> welcome_for() {
    // A failed read from the store or the hosted side turns the whole welcome into an error, and
    // accept_handshake then closes the link without message 2 instead of sending half a welcome.
    Welcome welcome;
    welcome.version = kProtocolVersion;
    welcome.web_url = options.web_url;
    auto epoch = store.epoch();
    if (!epoch) return std::unexpected(epoch.error());
    welcome.epoch = *epoch;
    auto space = store.load_space();
    if (!space) return std::unexpected(space.error());
    // Before a space has been set up the locks stay at their defaults, and the welcome still goes
    // out.
    if (*space) {
      welcome.space.salt = (*space)->salt;
      welcome.space.box1 = (*space)->box1;
      welcome.space.box2 = (*space)->box2;
      if ((*space)->join) welcome.space.box3 = (*space)->join->box3;
    }
    if (hosted) {
      auto account = hosted->account();
      if (!account) return std::unexpected(account.error());
      welcome.account = std::move(*account);
    }
    return welcome;
  }

  struct Accepted {
    // Filled last, after message 2 has been written.
    TransportKeys keys;
    std::optional<Device> device;  // none: the device was refused in its welcome and the link ends
  };

  // Message 1 in, the decision, message 2 out. An error (or nothing acceptable) closes without message 2.
  // `refused` is set when the attempt counts against its address.
  asio::awaitable<std::expected<Accepted, std::string>> accept_handshake(ByteStream& stream, bool& refused,
                                                                         const std::string& address) {
    std::uint8_t magic[4];
    // `refused` is still false here, so a peer that goes away before sending four bytes does not
    // count against its address.
    if (auto r = co_await read_exact(stream, magic); !r) co_return std::unexpected(r.error().detail);
    refused = true;  // until the key is known to be welcome
    if (std::string_view(reinterpret_cast<const char*>(magic), 4) != kMagic)
      co_return std::unexpected(std::string("not a sync client"));
    auto message1 = co_await read_frame(stream);
    if (!message1) co_return std::unexpected(message1.error().detail);
    auto hs = Handshake::responder(key.secret);
    // Opens the first message with the server's secret key. The client's static key, which
    // identifies the device below, comes out of it together with the hello.
    auto payload = hs.read_message1(*message1);
    if (!payload) co_return std::unexpected(payload.error());
    auto hello = parse_hello(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
    if (!hello) co_return std::unexpected(hello.error());

    // The client has shown a readable hello, so an error from here on, such as a failed store
    // read, is not its fault. The branches below set the flag again where the client itself is
    // turned away.
    refused = false;
    if (switches.handshake == TestSwitches::Handshake::Close) co_return std::unexpected(std::string("closed by switch"));
    if (switches.handshake == TestSwitches::Handshake::Silent) {
      // Runs inside serve_link's `within`, so the handshake limit ends this wait if it comes
      // before the hour.
      asio::steady_timer forever(io, std::chrono::hours(1));
      boost::system::error_code ignored;
      co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      co_return std::unexpected(std::string("silent by switch"));
    }
    Accepted accepted;
    Welcome welcome;
    bool welcomed = false;  // the hosted side made the welcome
    // Tried in this order: a hello the hosted side takes, then an invite, then a key the store
    // already knows. The first branch brings its own welcome; for the other two it is made below.
    if (hosted && HostedSpace::takes(*hello)) {
      auto answer = hosted->answer_hello(*hello, hs.remote_static(), *message1, address);
      if (!answer) co_return std::unexpected(answer.error());
      if (!*answer) {
        refused = true;
        co_return std::unexpected(std::string("hosted login refused"));
      }
      accepted.device = std::move((*answer)->device);
      welcome = std::move((*answer)->welcome);
      welcomed = true;
    } else if (hello->invite) {
      auto device = store.redeem_invite(*hello->invite, hs.remote_static(), hello->name, now_unix(),
                                        utc_time_text(now_unix()));
      if (!device) {
        // Only a refused invite counts against the address; other errors of the redeeming do not.
        refused = device.error() == RedeemError::Refused;
        co_return std::unexpected(std::string("invite refused"));
      }
      accepted.device = *device;
    } else {
      auto device = store.find_device(hs.remote_static());
      if (!device) co_return std::unexpected(device.error());
      // A key the store has no device for is closed without a word and counted. A revoked device
      // is known, so it goes on with `device` empty and gets a welcome that tells it why.
      if (!*device) {
        refused = true;
        co_return std::unexpected(std::string("unknown device"));
      }
      if (!(*device)->revoked) accepted.device = **device;
    }
    if (welcomed) {
      if (accepted.device) store.touch_device(accepted.device->id, utc_time_text(now_unix()));
    } else if (accepted.device) {
      auto w = welcome_for();
      if (!w) co_return std::unexpected(w.error());
      welcome = std::move(*w);
      store.touch_device(accepted.device->id, utc_time_text(now_unix()));
    } else {
      // A revoked device is told the version and the reason, and nothing about the space: no
      // locks, no epoch, no account.
      welcome.version = kProtocolVersion;
      welcome.refused = Refusal{std::string(kRevokedCode), std::string(kRevokedText)};
    }
    // The switches change the finished welcome, after the real decision, so an invite has been
    // redeemed or a device touched even when the welcome is altered here.
    if (switches.version) welcome.version = *switches.version;
    if (switches.max_image) {
      // Outside the hosted service there is no account in the welcome, so an empty one is made to
      // carry the limit.
      if (!welcome.account) welcome.account = Account{};
      welcome.account->max_image = switches.max_image;
    }
    if (switches.refuse) {
      welcome.refused = switches.refuse;
      // Without a device serve_link ends the link once this welcome is sent, just as it does for a
      // revoked one.
      accepted.device.reset();
    }
    if (options.test_hooks) ++switches.welcomes;
    auto text = serialize_welcome(welcome);
    auto message2 = hs.write_message2(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!message2) co_return std::unexpected(message2.error());
    // Length prefix with the high byte first: 300 bytes is 0x012c and goes out as 0x01, 0x2c.
    // Noise limits a message to 65535 bytes, which fits in two.
    const std::uint8_t length[2] = {static_cast<std::uint8_t>(message2->size() >> 8),
                                    static_cast<std::uint8_t>(message2->size())};
    if (auto r = co_await stream.write(length); !r) co_return std::unexpected(r.error());
    if (auto r = co_await stream.write(*message2); !r) co_return std::unexpected(r.error());
    if (auto r = co_await stream.flush(); !r) co_return std::unexpected(r.error());
    // The transport keys exist only after both handshake messages have been processed, so the
    // split comes after message 2.
    auto keys = hs.split();
    if (!keys) co_return std::unexpected(keys.error());
    accepted.keys = *keys;
    co_return accepted;
  }

  // Counts a served connection for as long as it lives.
  struct Counted {
    // Refers to the counter in Impl and must not be copied, as a copy would count down twice for
    // one count up.
    std::size_t& count;
    explicit Counted(std::size_t& c) : count(c) { ++count; }
    ~Counted() { --count; }
  };

  asio::awaitable<void> serve_link(std::unique_ptr<ByteStream> stream, std::string address) {
    // Comes first so that every way out below gives the place back, including the destruction of a
    // suspended coroutine.
    Counted counted(open_links);
    bool refused = false;
    auto handshake = accept_handshake(*stream, refused, address);
    auto accepted = co_await within(options.handshake_limit, *stream, std::move(handshake));
    // Three levels: the outer one is empty when the deadline passed, the inner one holds an error
    // when the handshake failed. Only such an error with `refused` set is counted.
    if (accepted && !*accepted && refused) count_failure(address);
    if (!accepted || !*accepted || !(*accepted)->device) {
      // The handshake worked but the device was refused. The stream is shut down in order so that
      // the welcome with the reason can reach the client before the close.
      if (accepted && *accepted) co_await stream->shutdown();
      co_return;
    }
    // Takes over the stream; `stream` is empty from here on, and the loop goes through
    // link.stream.
    Link link{std::move(stream), (*accepted)->keys, {}, {}};
    // `seen` starts at 0, so a link that waits before it has pulled is told of a change at once if
    // the store holds any record.
    Session session{*(*accepted)->device, 0};
    std::uint64_t answered = 0;
    while (true) {
      auto receive = recv_text(link);
      // The idle limit covers only the time until the next request has arrived. Answering is
      // outside it, so a long wait request is not cut off by it.
      auto text = co_await within(options.idle_limit, *link.stream, std::move(receive));
      if (!text || !*text) break;  // idle too long, a broken frame or the end of the stream: nothing applied
      // The next request is read only after this one is answered, so a link has at most one
      // request in work and at most one entry among the waiters.
      auto answer = co_await answer_request(session, **text);
      if (switches.delay_ms > 0) {
        asio::steady_timer delay(io, std::chrono::milliseconds(switches.delay_ms));
        boost::system::error_code ignored;
        co_await delay.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      }
      // Replaces the answer after the request has been carried out: a push answered with a forced
      // error is stored all the same.
      if (switches.answer_kind == "error") answer = msg::Error{switches.answer_msg};
      if (switches.answer_kind == "refused") answer = msg::Refused{switches.answer_code, switches.answer_msg};
      auto sent = co_await send_answer(link, answer);
      if (!sent) break;
      // Counted only while the switch is set, and after the answer has gone out: with 3, the link
      // ends once its third such answer is sent.
      if (switches.drop_after && ++answered >= *switches.drop_after) break;
    }
  }

  // Sends one answer, damaged as the test switches ask. False when the link is to end.
  asio::awaitable<bool> send_answer(Link& link, const Msg& answer) {
    // Taken and cleared in one step, so the damage hits one answer, on whichever link sends next.
    auto damage = std::exchange(switches.next_damage, TestSwitches::Damage::None);
    if (damage == TestSwitches::Damage::None) {
      auto sent = co_await send_msg(link, answer);
      co_return sent.has_value();
    }
    // Sealed here instead of through send_msg, because the damage has to be done to the sealed
    // bytes.
    link.scratch.clear();
    if (!seal_message(link.keys.send, serialize_msg(answer), link.scratch)) co_return false;
    Bytes frames = link.scratch;
    // One flipped bit in the last sealed byte is enough to make the receiver's authentication
    // fail.
    if (damage == TestSwitches::Damage::Tamper) frames.back() ^= 0x01;
    // Repeats the sealed bytes exactly; sealing the message a second time would give different
    // ones.
    if (damage == TestSwitches::Damage::Duplicate) frames.insert(frames.end(), link.scratch.begin(), link.scratch.end());
    // Leaves at most 10 bytes, so an answer of 60 sealed bytes stops in the middle.
    if (damage == TestSwitches::Damage::Cut) frames.resize(std::min<std::size_t>(frames.size(), 2 + 8));
    auto written = co_await link.stream->write(frames);
    if (!written) co_return false;
    auto flushed = co_await link.stream->flush();
    // False after a cut makes serve_link close the link, so the receiver sees the stream end
    // inside a frame.
    co_return flushed && damage != TestSwitches::Damage::Cut;
  }

  // Carries out one control line of the form token, verb, arguments and returns the reply without
  // its line end. A verb with missing or unreadable arguments falls through to "unknown switch".
  std::string apply_switch(std::string_view line) {
    std::vector<std::string> words;
    // Splits at spaces, and a run of spaces gives no empty words: "a  b" becomes "a" and "b".
    for (std::size_t at = 0; at < line.size();) {
      std::size_t end = line.find(' ', at);
      if (end == std::string_view::npos) end = line.size();
      if (end > at) words.emplace_back(line.substr(at, end - at));
      at = end + 1;
    }
    // Joins the words from `from` on with single spaces, so a message loses any doubled spaces it
    // had.
    auto rest = [&](std::size_t from) {
      std::string text;
      for (std::size_t i = from; i < words.size(); ++i) text += (i > from ? " " : "") + words[i];
      return text;
    };
    // A missing word, text that does not start with a number and a value too large all give
    // nullopt. Parsing stops at the first other character, so "12x" gives 12.
    auto number = [&](std::size_t i) -> std::optional<std::uint64_t> {
      if (i >= words.size()) return std::nullopt;
      try {
        return std::stoull(words[i]);
      } catch (...) {
        return std::nullopt;
      }
    };
    // The count is tested first, so words[0] and words[1] exist when they are read, also for an
    // empty line. The token is compared in constant time so that the delay does not tell how much
    // of it matched.
    if (words.size() < 2 || !equal_in_constant_time(std::span(reinterpret_cast<const std::uint8_t*>(words[0].data()), words[0].size()),
                                                    std::span(reinterpret_cast<const std::uint8_t*>(control_token.data()), control_token.size())))
      return "error: token";
    const std::string& verb = words[1];
    if (verb == "handshake" && words.size() == 3) {
      if (words[2] == "normal") switches.handshake = TestSwitches::Handshake::Normal;
      else if (words[2] == "close") switches.handshake = TestSwitches::Handshake::Close;
      else if (words[2] == "silent") switches.handshake = TestSwitches::Handshake::Silent;
      else return "error: handshake";
    } else if (verb == "version" && number(2)) {
      switches.version = static_cast<std::uint32_t>(*number(2));
    } else if (verb == "refuse" && words.size() >= 3) {
      if (words[2] == "off") switches.refuse.reset();
      else switches.refuse = Refusal{words[2], rest(3)};
    } else if (verb == "answer" && words.size() >= 3) {
      if (words[2] == "off") {
        switches.answer_kind.reset();
      } else if (words[2] == "error") {
        switches.answer_kind = "error";
        switches.answer_msg = rest(3);
      } else if (words[2] == "refused" && words.size() >= 4) {
        switches.answer_kind = "refused";
        switches.answer_code = words[3];
        switches.answer_msg = rest(4);
      } else {
        return "error: answer";
      }
    } else if (verb == "page" && number(2) && *number(2) > 0) {
      // Changes the server's own options, so the new page size holds for every link from its next
      // pull. Zero is not taken, since a page without records would never get a client further.
      options.page_records = *number(2);
    } else if (verb == "epoch" && words.size() == 3) {
      // Goes to the store and not to `switches`; welcomes made afterwards carry the new epoch.
      if (auto r = store.set_epoch(words[2]); !r) return "error: " + r.error();
    } else if (verb == "tamper") {
      switches.next_damage = TestSwitches::Damage::Tamper;
    } else if (verb == "duplicate") {
      switches.next_damage = TestSwitches::Damage::Duplicate;
    } else if (verb == "cut") {
      switches.next_damage = TestSwitches::Damage::Cut;
    } else if (verb == "drop-after" && number(2)) {
      switches.drop_after = *number(2);
      // Zero turns the switch off.
      if (*switches.drop_after == 0) switches.drop_after.reset();
    } else if (verb == "ws-ping") {
      switches.ws_ping = true;
    } else if (verb == "ws-pongs") {
      return fmt::format("ok {}", switches.ws_pongs);
    } else if (verb == "halt" && words.size() == 3) {
      // Cleared before the word is looked at, so choosing `acks` or `file` after `commit` does not
      // leave the store's hook armed as well.
      store.before_push_commit = nullptr;
      if (words[2] == "commit") {
        switches.halt = TestSwitches::Halt::Commit;
        store.before_push_commit = [] { halt_here(); };
      } else if (words[2] == "acks") {
        switches.halt = TestSwitches::Halt::Acks;
      } else if (words[2] == "file") {
        switches.halt = TestSwitches::Halt::File;
      } else {
        return "error: halt";
      }
    } else if (verb == "phone" && words.size() == 3) {
      if (auto r = inbox.add_test_phone(words[2]); !r) return "error: " + r.error();
    } else if (verb == "pulls") {
      std::string reply = "ok";
      for (auto since : switches.pulls) reply += fmt::format(" {}", since);
      return reply;
    } else if (verb == "welcomes") {
      return fmt::format("ok {}", switches.welcomes);
    } else if (verb == "max-image" && words.size() >= 3) {
      if (words[2] == "off") switches.max_image.reset();
      else if (number(2)) switches.max_image = *number(2);
      else return "error: unknown switch";
    } else if (verb == "delay" && number(2)) {
      switches.delay_ms = static_cast<std::uint32_t>(*number(2));
    } else {
      return "error: unknown switch";
    }
    return "ok";
  }

  asio::awaitable<void> control_loop() {
    while (control.is_open()) {
      boost::system::error_code ec;
      tcp::socket socket = co_await control.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Holds 4096 bytes at most: a longer line without an end makes the read fail, and the
      // connection is closed.
      asio::streambuf buffer(4096);
      // Lines are answered here until the connection ends, and only then is the next one accepted,
      // so control connections are served one after another.
      while (true) {
        std::size_t n = co_await asio::async_read_until(socket, buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        // n includes the line end, which is left out: "t pulls\n" gives n = 8 and a line of 7
        // characters.
        std::string line(asio::buffers_begin(buffer.data()), asio::buffers_begin(buffer.data()) + n - 1);
        // Removes this line only; the read may already have brought in the start of the next one.
        buffer.consume(n);
        std::string reply = apply_switch(line) + "\n";
        co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
      }
    }
  }

  // A storage failure is an ordinary answer to the request; the link stays open for the next one.
  static Msg storage_error(const std::string& detail) { return msg::Error{fmt::format("服务器存储出错了：{}", detail)}; }

  asio::awaitable<Msg> answer_request(Session& session, const std::string& text) {
    auto request = parse_msg(text);
    if (!request) co_return msg::Error{fmt::format("服务器看不懂这条消息：{}", request.error())};
    // A device revoked while its link was open is refused from its next request on.
    auto device = store.find_device(session.device.key);
    if (!device) co_return storage_error(device.error());
    if (!*device || (*device)->revoked) co_return msg::Refused{std::string(kRevokedCode), std::string(kRevokedText)};
    // Waiting is the one request that suspends. The others run to their end inside answer(), so no
    // other coroutine gets in between their reads and writes of the store.
    if (std::holds_alternative<msg::Wait>(*request)) co_return co_await answer_wait(session);
    co_return answer(session, *request);
  }

  asio::awaitable<Msg> answer_wait(Session& session) {
    // There is no suspension between these two checks and the entry in `waiters`, so news cannot
    // slip through between looking and waiting.
    auto last = store.last_seq();
    if (!last) co_return storage_error(last.error());
    if (*last > session.seen) co_return msg::Changed{};
    if (inbox_arrivals > session.inbox_heard) co_return msg::InboxNotify{};
    Waiter waiter{asio::steady_timer(io, options.wait_limit)};
    waiters.push_back(&waiter);
    boost::system::error_code ec;
    co_await waiter.timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The waiter lives in this frame, so it must leave the list before the function returns,
    // whatever ended the wait.
    waiters.remove(&waiter);
    // Inbox news goes first when both have come. The records are not lost: the link's next wait
    // finds the store's last seq above `seen` and answers Changed at once.
    if (waiter.inbox) co_return msg::InboxNotify{};
    if (waiter.woken) co_return msg::Changed{};
    // The limit passed without news; the client is expected to ask again.
    co_return msg::Pong{};
  }

  Msg answer(Session& session, const Msg& request) {
    // Noted before the list is made: an item that arrives later raises the counter above this
    // value and is reported by the next wait.
    if (std::holds_alternative<msg::InboxList>(request)) session.inbox_heard = inbox_arrivals;
    // The inbox is asked first and returns nothing for requests that are not its own; these go on
    // to the answer_one overloads.
    if (auto hosted = inbox.answer(request)) return std::move(*hosted);
    return std::visit([&](const auto& body) -> Msg { return answer_one(session, body); }, request);
  }

  Msg answer_one(Session&, const msg::Ping&) { return msg::Ok{}; }

  Msg answer_one(Session&, const msg::SetupSpace& m) {
    auto existing = store.load_space();
    if (!existing) return storage_error(existing.error());
    // An existing space is not overwritten by a second setup, since its locks would be replaced;
    // changes go through SetLock and SetRecovery.
    if (*existing) return msg::Error{"这个服务器上已经有同步空间了"};
    if (auto r = store.save_space(hashed_locks(m.salt, m.box1, m.box2, m.recovery, m.join)); !r)
      return storage_error(r.error());
    return msg::Ok{};
  }

  // Loads the space's locks, lets `change` edit them and stores them again.
  template <class Change>
  Msg change_space(Change change) {
    // Two levels: a failed read is an error, an empty value means that no space has been set up.
    // In both cases `change` is not called and nothing is saved.
    auto space = store.load_space();
    if (!space) return storage_error(space.error());
    if (!*space) return msg::Error{"服务器上还没有同步空间"};
    change(**space);
    if (auto r = store.save_space(**space); !r) return storage_error(r.error());
    return msg::Ok{};
  }

  Msg answer_one(Session&, const msg::SetLock& m) {
    // Leaves box2 and the recovery proof alone, so recovery keeps working after a change of
    // password.
    return change_space([&](SpaceLocks& space) {
      space.salt = m.salt;
      space.box1 = m.box1;
      // A new password without a join lock ends joining with the old one: the old join box would still open.
      space.join = hashed_locks({}, {}, {}, {}, m.join).join;
    });
  }

  Msg answer_one(Session&, const msg::SetRecovery& m) {
    return change_space([&](SpaceLocks& space) {
      // The box and its proof are replaced together in one save; only the hash of the proof is
      // kept.
      space.box2 = m.box2;
      space.recovery = proof_hash(m.recovery);
    });
  }

  Msg answer_one(Session&, const msg::InviteNew&) {
    NewInvite invite = make_invite(false, now_unix());
    // Stored before the token is handed out, so a token the client receives is one the store
    // knows.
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

  // Open links of the revoked computer are not closed here. Its next request finds the mark in
  // answer_request, and one that is waiting gets the result of its wait first.
  Msg answer_one(Session&, const msg::PcRevoke& m) {
    auto done = store.revoke_device(m.id);
    if (!done) return storage_error(done.error());
    if (!*done) return msg::Error{"没有这台电脑"};
    return msg::Ok{};
  }

  Msg answer_one(Session&, const msg::AccountGet&) { return account_info(); }

  // Prefers the hosted side's account and sets the contact email in it. Without a hosted side, or
  // when that has no account, the figures are counted from the store. The inbox calls this too,
  // through its environment.
  Msg account_info() {
    auto email = store.hosted().contact_email();
    if (!email) return storage_error(email.error());
    if (hosted) {
      auto account = hosted->account();
      if (!account) return storage_error(account.error());
      if (*account) {
        (*account)->email = *email;
        return msg::AccountInfo{std::move(**account)};
      }
    }
    auto devices = store.list_devices();
    if (!devices) return storage_error(devices.error());
    auto used = store.used_bytes();
    if (!used) return storage_error(used.error());
    Account account;
    account.used = *used;
    // Revoked devices stay in the store's list but do not count.
    for (const auto& d : *devices) account.devices += d.revoked ? 0 : 1;
    account.email = *email;
    return msg::AccountInfo{account};
  }

  // A record too large to be pulled again alone is not stored: its ack says no, the others are stored in order.
  Msg answer_one(Session&, const msg::Push& m) {
    // Runs parallel to m.items, so the acks can be put back in the order of the request.
    std::vector<bool> fits;
    for (const Record& record : m.items) fits.push_back(record_text_size(record) <= kMaxRecordText);
    std::vector<Record> fitting;  // copied only when some record does not fit
    const bool all_fit = std::ranges::all_of(fits, [](bool f) { return f; });
    if (!all_fit)
      for (std::size_t i = 0; i < m.items.size(); ++i)
        if (fits[i]) fitting.push_back(m.items[i]);
    auto stored = store.push(all_fit ? m.items : fitting);
    if (!stored) return storage_error(stored.error());
    // The records are stored but the client has no acks yet, which is the state a test needs to
    // try a repeated push.
    if (switches.halt == TestSwitches::Halt::Acks) halt_here();
    // The pushing link is not among the waiters, as it is busy with this request.
    if (!stored->empty()) wake_waiters();
    std::vector<Ack> acks;
    std::size_t next = 0;
    for (std::size_t i = 0; i < m.items.size(); ++i) {
      // The store returns acks for the fitting records only, so `next` moves on only for those.
      // With three records and the second too large, the result is the store's first ack, a
      // refusal for the second, then the store's second ack.
      if (fits[i] && next < stored->size()) acks.push_back((*stored)[next++]);
      else acks.push_back(Ack{m.items[i].uid, false});
    }
    return msg::Acks{std::move(acks)};
  }

  Msg answer_one(Session& session, const msg::Pull& m) {
    auto page = store.pull(m.since, options.page_records, options.page_bytes);
    if (!page) return storage_error(page.error());
    // The answer is cut by its written size too, so the envelope around a full page never takes it over the
    // message limit; the first record always goes (no stored record is larger than one message may carry).
    std::size_t written = 0;
    // Adds up each record's written size plus one byte. If the limit were 100 and the sizes 60, 30
    // and 20, the sums would be 61, 92 and 113: the third record is cut and two are sent.
    for (std::size_t i = 0; i < page->items.size(); ++i) {
      written += record_text_size(page->items[i]) + 1;
      if (i > 0 && written > kMaxRecordText) {
        page->items.resize(i);
        // Set even if the store said the page was the last, since the records cut here still have
        // to be pulled.
        page->more = true;
        break;
      }
    }
    if (options.test_hooks) switches.pulls.push_back(m.since);
    // Asking from `since` on says the client has everything up to there. The max keeps the mark
    // from falling when a client pulls older records again.
    session.seen = std::max(session.seen, m.since);
    // Uses the page after the cut, so records left out stay above `seen` and the next wait still
    // reports them. It relies on the page being in rising order of seq.
    if (!page->items.empty()) session.seen = std::max(session.seen, page->items.back().seq);
    return msg::Records{std::move(page->items), page->more};
  }

  // The hosted service's requests; a server a user runs answers them as unsupported.
  Msg answer_one(Session&, const msg::JoinSet& m) { return hosted ? hosted->join_set(m) : unsupported(m); }
  Msg answer_one(Session&, const msg::JoinOff& m) { return hosted ? hosted->join_off() : unsupported(m); }
  Msg answer_one(Session&, const msg::SpaceDelete& m) {
    if (!hosted) return unsupported(m);
    bool deleted = false;
    Msg answer = hosted->space_delete(m, deleted);
    // Links that are waiting answer now instead of at their limit, and then come back with a new
    // request.
    if (deleted) wake_waiters();
    return answer;
  }

  Msg answer_one(Session&, const msg::FilePut& m) {
    // Only from the second piece on, so that the server stops with an upload half done.
    if (switches.halt == TestSwitches::Halt::File && m.offset > 0) halt_here();
    auto data = decode_base64_standard(m.data);
    if (!data) return msg::Error{fmt::format("文件内容不是 base64：{}", data.error())};
    auto stored = store.file_put(m.uid, m.offset, *data, m.done);
    if (!stored) return storage_error(stored.error());
    // The piece does not follow on from what is stored, so the client is told to begin again from
    // the start.
    if (*stored == FilePutResult::Gap) return msg::Error{"文件内容缺了一段，请从头重传"};
    return msg::Ok{};
  }

  Msg answer_one(Session&, const msg::FileGet& m) {
    // A full piece of 262144 bytes becomes 349528 characters of base64; `done` in the answer tells
    // the client when to stop asking.
    auto slice = store.file_get(m.uid, m.offset, kFileChunkBytes);
    if (!slice) return storage_error(slice.error());
    if (!*slice) return msg::Error{"这个文件还没传完"};
    return msg::FileChunk{m.uid, m.offset, base64_standard((*slice)->data), (*slice)->done};
  }

  Msg answer_one(Session&, const msg::FileDel& m) {
    if (auto r = store.file_del(m.uid); !r) return storage_error(r.error());
    return msg::Ok{};
  }

  template <class Other>
  static Msg unsupported(const Other&) {
    return msg::Error{fmt::format("这个服务器不支持「{}」", Other::kTag)};
  }

  // Takes every message type without an overload of its own, since std::visit must compile for all
  // of them; an exact overload is preferred to this template. A newly added type therefore builds
  // without a handler and is answered as unsupported.
  template <class Other>
  Msg answer_one(Session&, const Other& m) {
    return unsupported(m);
  }
};

// Opens no port; the listeners come up with the start functions.
SyncServer::SyncServer(asio::io_context& io, Store& store, const KeyPair& key, ServerOptions options)
    : impl_(std::make_unique<Impl>(io, store, key, std::move(options))) {}

// Defined here because the unique_ptr needs the complete Impl to destroy it, and Impl is defined
// only in this file.
SyncServer::~SyncServer() = default;

// Opens the plain route and returns the port in use, which matters when the options ask for port 0
// and the system picks one. No connection is accepted before the io context runs.
std::expected<std::uint16_t, std::string> SyncServer::start() {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(impl_->options.listen_host, ec);
  if (ec) return std::unexpected(fmt::format("监听地址不对：{}", impl_->options.listen_host));
  tcp::endpoint endpoint(address, impl_->options.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only while `ec` is clear, so the message at the end reports the first failure.
  // Reusing the address allows a restart while old connections on the port are still winding down.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("监听 {}:{} 失败：{}", impl_->options.listen_host, impl_->options.port, system_error_text(ec)));
  auto loop = impl_->accept_loop();
  asio::co_spawn(impl_->io, std::move(loop), asio::detached);
  return acceptor.local_endpoint().port();
}

std::expected<std::uint16_t, std::string> SyncServer::start_web() {
  auto config = make_tls_server_config(impl_->options.tls_cert_file, impl_->options.tls_key_file);
  if (!config) return std::unexpected(fmt::format("证书或私钥读不了：{}", config.error()));
  // Must be set before the loop is spawned, as its connections use it.
  impl_->tls = *config;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(impl_->options.listen_host, ec);
  if (ec) return std::unexpected(fmt::format("监听地址不对：{}", impl_->options.listen_host));
  // Without a TLS port in the options the system picks a free one, and the caller learns it from
  // the return value.
  tcp::endpoint endpoint(address, impl_->options.tls_port.value_or(0));
  auto& web = impl_->web;
  web.open(endpoint.protocol(), ec);
  if (!ec) web.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) web.bind(endpoint, ec);
  if (!ec) web.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("监听 TLS 端口失败：{}", system_error_text(ec)));
  auto loop = impl_->web_accept_loop();
  asio::co_spawn(impl_->io, std::move(loop), asio::detached);
  return web.local_endpoint().port();
}

std::expected<std::pair<std::uint16_t, std::string>, std::string> SyncServer::start_control() {
  boost::system::error_code ec;
  // Listens on the loopback address only, at a port the system picks. The caller needs both
  // returned values: the port to connect to and the token that must begin each line.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  auto& control = impl_->control;
  control.open(endpoint.protocol(), ec);
  if (!ec) control.bind(endpoint, ec);
  if (!ec) control.listen(4, ec);
  if (ec) return std::unexpected(fmt::format("测试控制端口开不了：{}", system_error_text(ec)));
  std::array<std::uint8_t, 16> random{};
  random_bytes(random);
  impl_->control_token = hex_of(random);
  auto loop = impl_->control_loop();
  asio::co_spawn(impl_->io, std::move(loop), asio::detached);
  return std::pair{control.local_endpoint().port(), impl_->control_token};
}

// Reaches the clients in the welcome, so links already open keep the address they were given.
void SyncServer::set_web_url(std::string url) { impl_->options.web_url = std::move(url); }

// Ends the accept loops only. Links already being served go on until they close or reach a limit,
// and they keep the io context busy until then.
void SyncServer::stop() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->control.close(ignored);
  impl_->web.close(ignored);
}

}  // namespace quibra::server
