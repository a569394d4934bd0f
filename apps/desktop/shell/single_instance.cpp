/*
 * Keeps one running copy per socket path. A starting copy first tries to greet whoever listens
 * there; an acknowledged greeting means it hands over and gets no guard. Otherwise it binds the
 * socket itself and becomes the primary, whose guard runs a thread that answers later copies until
 * the guard is destroyed.
 */
#include "single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quibra {

namespace {

constexpr char kHello[] = "show\n";

std::expected<sockaddr_un, std::string> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  // The terminating zero must fit too, so a path exactly as long as sun_path is already too long.
  if (p.size() >= sizeof(addr.sun_path)) return std::unexpected(std::string("套接字路径太长：") + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

// True when a running copy answered and was told to come forward.
bool tell_running_copy(const sockaddr_un& addr) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
            ::write(fd, kHello, sizeof kHello - 1) == static_cast<ssize_t>(sizeof kHello - 1);
  if (ok) {
    char ack = 0;  // wait until the running copy has taken the message
    // A connection closed without the byte reads as 0 and counts as no answer.
    ok = ::read(fd, &ack, 1) == 1;
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::expected<std::pair<InstanceGuard::Outcome, std::unique_ptr<InstanceGuard>>, std::string> InstanceGuard::acquire(
    const std::filesystem::path& socket_path, std::function<void()> on_second) {
  auto addr = address_of(socket_path);
  if (!addr) return std::unexpected(addr.error());
  std::error_code ec;
  std::filesystem::create_directories(socket_path.parent_path(), ec);
  // Each round greets before it binds, so a copy that loses the race to bind finds the winner on
  // its next round.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (tell_running_copy(*addr)) return std::pair{Outcome::HandedOver, std::unique_ptr<InstanceGuard>()};
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(std::strerror(errno));
    // Nobody answered: a file left by a copy that ended is stale.
    ::unlink(socket_path.c_str());
    // bind creates the socket file under the umask: 0177 leaves 0600 at most, so other accounts
    // cannot connect. The umask belongs to the whole process, hence the restore right after.
    mode_t old = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    ::umask(old);
    if (bound == 0 && ::listen(fd, 8) == 0)
      return std::pair{Outcome::Primary,
                       std::unique_ptr<InstanceGuard>(new InstanceGuard(fd, socket_path, std::move(on_second)))};
    ::close(fd);  // another copy bound first: ask it again
  }
  return std::unexpected(std::string("单实例套接字建不起来：") + socket_path.string());
}

InstanceGuard::InstanceGuard(int fd, std::filesystem::path path, std::function<void()> on_second)
    : fd_(fd), path_(std::move(path)), on_second_(std::move(on_second)) {
  // Started in the body, once the members the loop reads are set.
  thread_ = std::thread([this] { accept_loop(); });
}

// The order matters: shutdown makes the blocked accept fail, which ends the loop; the join then
// ensures that the thread no longer uses the descriptor when it is closed.
InstanceGuard::~InstanceGuard() {
  ::shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::unlink(path_.c_str());
}

void InstanceGuard::accept_loop() {
  for (;;) {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    pollfd p{client, POLLIN, 0};
    char buf[16] = {};
    // A client that sends nothing holds the loop for two seconds at most. Four bytes are compared,
    // so "show" is enough without the newline. The callback runs on this thread before the
    // acknowledgement, so the second copy waits until it returns.
    if (::poll(&p, 1, 2000) > 0 && ::read(client, buf, sizeof buf) > 0 && std::strncmp(buf, kHello, 4) == 0) {
      if (on_second_) on_second_();
      (void)::write(client, "k", 1);
    }
    ::close(client);
  }
}

}  // namespace quibra
