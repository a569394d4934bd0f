#include "app/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "platform/private_files.h"
#include "platform/signal_stack.h"
#include "platform/thread_name.h"
#include "system_text/system_text.h"

namespace quibra {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHello = "show\n";

std::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) return std::unexpected(std::string("套接字路径太长：") + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// Milliseconds left until `deadline` (0 when it has passed), for poll.
int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until `fd` is ready for `events` or the deadline passes; false at the deadline or on an error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, millis_until(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

enum class Reply {
  Answered,  // a running copy took the message
  NoCopy,    // nobody listens on the socket
  Silent,    // something listens but did not answer in time
};

Reply tell_running_copy(const sockaddr_un& addr) {
  const auto deadline = Clock::now() + InstanceGuard::kAnswerDeadline;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Reply::NoCopy;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // A full backlog makes a non-blocking connect fail with EAGAIN: the listener is there but busy.
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return Reply::NoCopy;
    if (Clock::now() >= deadline) return Reply::Silent;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string_view rest = kHello;
  while (!rest.empty()) {
    ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n > 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_for(fd, POLLOUT, deadline)) return Reply::Silent;
    } else {
      return Reply::NoCopy;  // the listener went away meanwhile
    }
  }
  for (;;) {
    if (!wait_for(fd, POLLIN, deadline)) return Reply::Silent;
    char ack = 0;
    ssize_t n = ::read(fd, &ack, 1);
    if (n == 1) return Reply::Answered;
    if (n == 0) return Reply::NoCopy;  // closed without an answer: that copy is ending
    if (errno != EAGAIN && errno != EINTR) return Reply::NoCopy;
  }
}

// A connection that has not said its whole line yet.
struct Waiting {
  int fd;
  Clock::time_point deadline;
  std::string said;
};

}  // namespace

std::expected<std::pair<InstanceGuard::Outcome, std::unique_ptr<InstanceGuard>>, std::string> InstanceGuard::acquire(
    const std::filesystem::path& socket_path, std::function<void()> on_second) {
  auto addr = address_of(socket_path);
  if (!addr) return std::unexpected(addr.error());
  (void)create_private_folder(socket_path.parent_path());
  for (int attempt = 0; attempt < 3; ++attempt) {
    switch (tell_running_copy(*addr)) {
      case Reply::Answered:
        return std::pair{Outcome::HandedOver, std::unique_ptr<InstanceGuard>()};
      case Reply::Silent:
        return std::unexpected(std::string("已经有一个趣布在运行，但它 5 秒内没有回应"));
      case Reply::NoCopy:
        break;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(system_error_text(errno));
    // Nobody listens: a file left by a copy that ended is stale.
    ::unlink(socket_path.c_str());
    mode_t old = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    ::umask(old);
    if (bound == 0 && ::listen(fd, 8) == 0) {
      int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (stop_fd < 0) {
        ::close(fd);
        ::unlink(socket_path.c_str());
        return std::unexpected(system_error_text(errno));
      }
      return std::pair{Outcome::Primary, std::unique_ptr<InstanceGuard>(
                                             new InstanceGuard(fd, stop_fd, socket_path, std::move(on_second)))};
    }
    ::close(fd);  // another copy bound first: ask it again
  }
  return std::unexpected(std::string("单实例套接字建不起来：") + socket_path.string());
}

InstanceGuard::InstanceGuard(int fd, int stop_fd, std::filesystem::path path, std::function<void()> on_second)
    : fd_(fd), stop_fd_(stop_fd), path_(std::move(path)), on_second_(std::move(on_second)) {
  thread_ = std::thread([this] { serve(); });
}

InstanceGuard::~InstanceGuard() {
  std::uint64_t one = 1;
  (void)::write(stop_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(stop_fd_);
  if (!left_.load()) ::unlink(path_.c_str());
}

void InstanceGuard::leave_to_successor() {
  if (!left_.exchange(true)) ::unlink(path_.c_str());
}

// One thread serves every connection: all of them are polled together, each with its own deadline, so a
// connection that says nothing holds up no other.
void InstanceGuard::serve() {
  prepare_fatal_signal_stack();
  name_this_thread("instance");
  std::deque<Waiting> waiting;  // oldest first
  auto drop = [&waiting](std::size_t i) {
    ::close(waiting[i].fd);
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
  };
  for (;;) {
    std::vector<pollfd> fds = {{stop_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    Clock::time_point next_deadline = Clock::time_point::max();
    for (const Waiting& w : waiting) {
      fds.push_back({w.fd, POLLIN, 0});
      next_deadline = std::min(next_deadline, w.deadline);
    }
    int timeout = waiting.empty() ? -1 : millis_until(next_deadline);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;  // the guard is being destroyed

    // Connections that spoke, from the newest so that indexes stay valid while dropping.
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (!fds[2 + i].revents) continue;
      Waiting& w = waiting[i];
      char buf[16];
      ssize_t n = ::read(w.fd, buf, sizeof buf);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n > 0) w.said.append(buf, static_cast<std::size_t>(n));
      if (n > 0 && w.said.size() < kHello.size() && kHello.starts_with(w.said)) continue;  // the rest is to come
      if (w.said.starts_with(kHello)) {
        if (on_second_) on_second_();
        (void)::send(w.fd, "k", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      drop(i);  // answered, closed by the peer, or said something else
    }
    const auto now = Clock::now();
    for (std::size_t i = waiting.size(); i-- > 0;)
      if (waiting[i].deadline <= now) drop(i);

    if (fds[1].revents) {
      for (;;) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          // Out of descriptors or memory: wait a little instead of spinning on a socket that stays readable.
          if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(100));
          break;
        }
        waiting.push_back({client, Clock::now() + kHelloDeadline, {}});
        if (waiting.size() > kMaxWaiting) drop(0);
      }
    }
  }
  for (const Waiting& w : waiting) ::close(w.fd);
}

}  // namespace quibra
