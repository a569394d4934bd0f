/*
 * Speaks the D-Bus wire protocol over a Unix socket. `connect` opens the socket, authenticates
 * with blocking reads and writes, starts the loop thread and says Hello; after that only the loop
 * thread touches the socket. Other threads put encoded messages in `outgoing` and write a byte to
 * the wake pipe. Incoming bytes gather in `input` until a message is whole, and `dispatch` then
 * runs a method handler, the signal listener, or fills the slot of the `call` waiting for that
 * serial.
 */
#include "platform/dbus_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

namespace quibra {

namespace {

using Clock = std::chrono::steady_clock;

// Undoes the %XX escapes of D-Bus address values: "/tmp/a%20b" becomes "/tmp/a b". A '%' with
// fewer than two characters after it is copied as it stands.
std::string unescape(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && i + 2 < v.size()) {
      out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return out;
}

// A Unix socket address from a D-Bus address; the first usable entry wins.
std::optional<std::pair<sockaddr_un, socklen_t>> socket_address(std::string_view address) {
  // Entries are separated by ';' and the key=value pairs in one by ','. In
  // "tcp:host=x;unix:path=/run/user/1000/bus,guid=ab" the first entry is skipped for its transport
  // and the second yields the path; "guid" is never reached.
  while (!address.empty()) {
    const auto semi = address.find(';');
    std::string_view entry = address.substr(0, semi);
    address = semi == std::string_view::npos ? std::string_view{} : address.substr(semi + 1);
    if (!entry.starts_with("unix:")) continue;
    entry.remove_prefix(5);
    while (!entry.empty()) {
      const auto comma = entry.find(',');
      std::string_view pair = entry.substr(0, comma);
      entry = comma == std::string_view::npos ? std::string_view{} : entry.substr(comma + 1);
      const auto eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view key = pair.substr(0, eq);
      const std::string value = unescape(pair.substr(eq + 1));
      if (key != "path" && key != "abstract") continue;
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      const std::size_t skip = key == "abstract" ? 1 : 0;  // an abstract name starts with a zero byte
      // Strictly shorter than the field, so a path keeps its ending zero byte from the zeroed
      // struct. A value that does not fit is passed over, not cut.
      if (value.size() + skip >= sizeof sa.sun_path) continue;
      std::memcpy(sa.sun_path + skip, value.data(), value.size());
      // A path counts its ending zero, an abstract name its leading one. For 18 characters both
      // give 2 + 18 + 1 = 21 on Linux. An abstract name is compared over its full length, so an
      // extra zero at the end would name a different socket.
      const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + skip + value.size() +
                                                      (skip ? 0 : 1));
      return std::pair{sa, length};
    }
  }
  return std::nullopt;
}

bool write_all_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the program. `send` may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line of the authentication exchange, read byte by byte (at most 2 s).
std::optional<std::string> read_line(int fd) {
  std::string line;
  const auto end = Clock::now() + std::chrono::seconds(2);
  // Waiting in slices of 100 ms lets the 2 s limit be checked while nothing arrives. The size
  // bound ends a line that never closes.
  while (Clock::now() < end && line.size() < 4096) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    // One byte at a time, so nothing beyond the line end is taken from the socket; later bytes
    // belong to the next reader.
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) return std::nullopt;
    line += c;
    if (line.ends_with("\r\n")) return line.substr(0, line.size() - 2);
  }
  return std::nullopt;
}

}  // namespace

// Invariants: `fd` is the connected socket, read and written on the thread only once it runs (sends from other
// threads are queued in `outgoing`); `waiting` maps the serial of each call awaiting its answer to that answer's
// slot. Each lock guards the fields named beside it.
struct DBusConnection::Loop {
  int fd = -1;
  // A pipe that interrupts the loop's poll: [0] is polled by the thread, [1] is written by whoever
  // queues a message or stops the loop.
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stop{false};
  // Starts at 1 because D-Bus does not allow 0 as a serial.
  std::atomic<std::uint32_t> next_serial{1};

  std::mutex out_mutex;
  std::deque<std::string> outgoing;  // guarded by out_mutex

  // Shared by the caller in `call` and the `waiting` map, so the slot outlives its removal from
  // the map.
  struct Waiter {
    std::optional<DBusMessage> answer;
  };
  std::mutex wait_mutex;
  std::condition_variable wait_cv;
  std::map<std::uint32_t, std::shared_ptr<Waiter>> waiting;  // guarded by wait_mutex

  std::mutex handler_mutex;
  std::map<std::tuple<std::string, std::string, std::string>, MethodHandler> methods;  // guarded by handler_mutex
  std::function<void(const DBusMessage&)> on_signal;                                    // guarded by handler_mutex

  std::string input;  // thread only: bytes read and not yet a whole message

  ~Loop() {
    // The order matters: the flag, then the byte that ends the poll, then the join, and the
    // descriptors are closed only once the thread no longer uses them. This also cleans up after a
    // `connect` that failed halfway, when the thread or the pipe may not exist yet.
    stop.store(true);
    char c = 0;
    if (wake[1] >= 0) (void)!::write(wake[1], &c, 1);
    if (thread.joinable()) thread.join();
    for (int f : {fd, wake[0], wake[1]})
      if (f >= 0) ::close(f);
  }

  // Gives the message its serial and hands it to the thread without waiting. The encoding happens
  // after the serial is set, since the serial is part of the encoded header.
  std::uint32_t queue(DBusMessage& m) {
    m.serial = next_serial.fetch_add(1);
    {
      std::lock_guard lock(out_mutex);
      outgoing.push_back(encode_dbus_message(m));
    }
    char c = 1;
    (void)!::write(wake[1], &c, 1);
    return m.serial;
  }

  void answer_call(const DBusMessage& call) {
    // The handler is copied under the lock and run without it, so it may call `add_method`. It
    // runs on the loop thread, so a handler that used `call` would block the very thread that has
    // to deliver its answer.
    MethodHandler handler;
    {
      std::lock_guard lock(handler_mutex);
      auto found = methods.find({call.path, call.interface, call.member});
      // D-Bus lets a call leave out the interface. Path and member decide then, and if several
      // interfaces offer the member, the last in map order is taken.
      if (found == methods.end() && call.interface.empty()) {
        for (auto& [key, h] : methods)
          if (std::get<0>(key) == call.path && std::get<2>(key) == call.member) handler = h;
      } else if (found != methods.end()) {
        handler = found->second;
      }
    }
    DBusReply reply;
    if (handler) {
      reply = handler(call);
    } else {
      reply.error_name = "org.freedesktop.DBus.Error.UnknownMethod";
      reply.error_text = "No such method " + call.member;
    }
    // The flag suppresses only the reply; the handler has run by now.
    if (call.flags & 1) return;  // no reply expected
    DBusMessage out;
    // The reply goes back to the caller's bus name and carries the call's serial, by which the
    // caller finds its waiting request.
    out.destination = call.sender;
    out.reply_serial = call.serial;
    if (reply.error_name.empty()) {
      out.type = DBusType::MethodReturn;
      out.signature = reply.signature;
      out.body = std::move(reply.body);
    } else {
      out.type = DBusType::Error;
      out.error_name = reply.error_name;
      out.signature = "s";
      out.body = dbus_string_body(reply.error_text);
    }
    queue(out);
  }

  // What is neither a call nor a signal is taken as an answer, normal or error, if it names a
  // serial. One whose caller has given up finds no waiter and is dropped.
  void dispatch(DBusMessage m) {
    if (m.type == DBusType::MethodCall) {
      answer_call(m);
    } else if (m.type == DBusType::Signal) {
      std::function<void(const DBusMessage&)> listener;
      {
        std::lock_guard lock(handler_mutex);
        listener = on_signal;
      }
      if (listener) listener(m);
    } else if (m.reply_serial) {
      std::lock_guard lock(wait_mutex);
      auto found = waiting.find(*m.reply_serial);
      if (found != waiting.end()) {
        found->second->answer = std::move(m);
        waiting.erase(found);
        wait_cv.notify_all();
      }
    }
  }

  void main() {
    while (!stop.load()) {
      std::deque<std::string> todo;
      {
        std::lock_guard lock(out_mutex);
        // The whole queue is taken at once, so the lock is not held during socket writes and other
        // threads can go on queuing.
        todo.swap(outgoing);
      }
      for (const std::string& bytes : todo)
        if (!write_all_to(fd, bytes)) stop.store(true);
      std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake[0], POLLIN, 0}}};
      ::poll(fds.data(), fds.size(), 200);
      if (fds[1].revents & POLLIN) {
        char drain[64];
        // The read end does not block, so this stops when the pipe is empty. Many wake bytes
        // collapse into one round, which is enough because each round takes the entire queue.
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) break;
      if (!(fds[0].revents & POLLIN)) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) break;
      if (n < 0) continue;
      input.append(buffer, static_cast<std::size_t>(n));
      while (true) {
        // No result means the bytes cannot be a message and the stream has lost its framing, so
        // the loop stops. An empty size means the header is still incomplete. With 300 bytes read
        // and a first message of 180, that one is handled and 120 stay; if the next needs 200,
        // they wait for more input.
        auto size = dbus_message_size(input);
        if (!size) {
          stop.store(true);
          break;
        }
        if (!*size || input.size() < **size) break;
        auto message = decode_dbus_message(std::string_view(input).substr(0, **size));
        // Removed before the decoding result is looked at, so a message that fails to decode is
        // skipped and the following one starts at the right byte.
        input.erase(0, **size);
        if (message) dispatch(std::move(*message));
      }
    }
    std::lock_guard lock(wait_mutex);
    waiting.clear();
    wait_cv.notify_all();
  }
};

// Each early return destroys `self`, and with it the socket, the pipe and the thread as far as
// they exist.
std::expected<std::unique_ptr<DBusConnection>, std::string> DBusConnection::connect(const std::string& address) {
  std::string where = address;
  if (where.empty()) {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!env || !*env) return std::unexpected(std::string("没有会话总线（D-Bus）"));
    where = env;
  }
  auto sa = socket_address(where);
  if (!sa) return std::unexpected(std::string("会话总线的地址读不懂"));
  std::unique_ptr<DBusConnection> self(new DBusConnection());
  self->loop_ = std::make_unique<Loop>();
  Loop& loop = *self->loop_;
  loop.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (loop.fd < 0 || ::connect(loop.fd, reinterpret_cast<sockaddr*>(&sa->first), sa->second) != 0)
    return std::unexpected(std::string("连不上会话总线"));
  // Neither end blocks: the loop can drain the pipe dry, and a writer facing a full pipe moves on,
  // as the unread bytes already wake the poll.
  if (::pipe2(loop.wake, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(std::string("会话总线的线程没能启动"));
  // EXTERNAL: the bus knows us by the socket's credentials; we name our user id in hex digits of its decimal text.
  std::string uid_hex;
  // User id 1000 is the text "1000", whose characters 0x31 0x30 0x30 0x30 are sent as "31303030".
  for (char c : std::to_string(::getuid())) {
    static constexpr char kHex[] = "0123456789abcdef";
    uid_hex += kHex[static_cast<unsigned char>(c) >> 4];
    uid_hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  // The protocol demands a single zero byte ahead of the first authentication line.
  if (!write_all_to(loop.fd, std::string(1, '\0') + "AUTH EXTERNAL " + uid_hex + "\r\n"))
    return std::unexpected(std::string("会话总线拒绝了认证"));
  auto ok = read_line(loop.fd);
  if (!ok || !ok->starts_with("OK ")) return std::unexpected(std::string("会话总线拒绝了认证"));
  if (!write_all_to(loop.fd, "BEGIN\r\n")) return std::unexpected(std::string("会话总线拒绝了认证"));
  // The text exchange is over after BEGIN, so the thread can take over the socket. It must run
  // before Hello, because `call` relies on it to send the message and deliver the answer.
  loop.thread = std::thread([&loop] { loop.main(); });
  // The bus expects Hello as the first message of a connection and answers with the unique name it
  // assigned.
  auto hello = self->call(dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello"));
  if (!hello || hello->type != DBusType::MethodReturn) return std::unexpected(std::string("会话总线没有回应"));
  auto name = read_dbus_values(hello->body, "s");
  if (!name) return std::unexpected(std::string("会话总线没有回应"));
  self->unique_name_ = (*name)[0].text;
  return self;
}

DBusConnection::~DBusConnection() = default;

// Blocks the caller until the answer arrives, the loop is stopped or `limit` has passed. An error
// reply from the other side also comes back as a message, so callers have to check its type.
std::expected<DBusMessage, std::string> DBusConnection::call(DBusMessage message, std::chrono::milliseconds limit) {
  auto waiter = std::make_shared<Loop::Waiter>();
  message.type = DBusType::MethodCall;
  {
    // The serial is taken and the waiter listed before the message can go out.
    std::unique_lock lock(loop_->wait_mutex);
    message.serial = loop_->next_serial.fetch_add(1);
    loop_->waiting[message.serial] = waiter;
  }
  {
    std::lock_guard lock(loop_->out_mutex);
    loop_->outgoing.push_back(encode_dbus_message(message));
  }
  char c = 1;
  (void)!::write(loop_->wake[1], &c, 1);
  std::unique_lock lock(loop_->wait_mutex);
  const bool answered = loop_->wait_cv.wait_for(lock, limit, [&] { return waiter->answer.has_value() || loop_->stop.load(); });
  // After a timeout this drops the slot, so a late answer is ignored. After an answer `dispatch`
  // has already removed it and the erase does nothing.
  loop_->waiting.erase(message.serial);
  if (!answered || !waiter->answer) return std::unexpected(std::string("会话总线没有回应"));
  return std::move(*waiter->answer);
}

void DBusConnection::send(DBusMessage message) { loop_->queue(message); }

void DBusConnection::add_method(const std::string& path, const std::string& interface, const std::string& member,
                                MethodHandler handler) {
  std::lock_guard lock(loop_->handler_mutex);
  loop_->methods[{path, interface, member}] = std::move(handler);
}

void DBusConnection::set_signal_listener(std::function<void(const DBusMessage&)> listener) {
  std::lock_guard lock(loop_->handler_mutex);
  loop_->on_signal = std::move(listener);
}

// Asks the bus for a well-known name and waits for the result. False covers both a name held by
// another connection and a bus that did not answer.
bool DBusConnection::request_name(const std::string& name) {
  DBusWriter body;
  body.string(name);
  body.uint32(4);  // do not queue
  auto answer = call(dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", "su", body.take()));
  if (!answer || answer->type != DBusType::MethodReturn) return false;
  auto code = read_dbus_values(answer->body, "u");
  return code && ((*code)[0].number == 1 || (*code)[0].number == 4);  // primary owner, or already owner
}

bool DBusConnection::add_match(const std::string& rule) {
  auto answer = call(dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
                               "s", dbus_string_body(rule)));
  // True means the bus has accepted the rule. Matching signals then reach the one listener set
  // with `set_signal_listener`, whichever rule let them through.
  return answer && answer->type == DBusType::MethodReturn;
}

// Fills in a method call without a serial; `call` or `queue` assigns that when the message is
// sent. `signature` must describe the values encoded in `body`.
DBusMessage dbus_call(std::string destination, std::string path, std::string interface, std::string member,
                      std::string signature, std::string body) {
  DBusMessage m;
  m.type = DBusType::MethodCall;
  m.destination = std::move(destination);
  m.path = std::move(path);
  m.interface = std::move(interface);
  m.member = std::move(member);
  m.signature = std::move(signature);
  m.body = std::move(body);
  return m;
}

// Encodes a message body of one string, to go with the signature "s".
std::string dbus_string_body(std::string_view text) {
  DBusWriter w;
  w.string(text);
  return w.take();
}

}  // namespace quibra
