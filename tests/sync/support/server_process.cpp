/*
 * Starts the server binary as a child process, learns its ports by reading what it prints, and
 * talks to it over loopback TCP. The long-lived server and the one-shot commands share one spawn
 * helper; pid_ above zero means there is still a child to signal and reap. Client calls wrap an
 * operation in a coroutine and block until it is done, all on the client's one io_context, so a
 * link must be used with the client that opened it.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <random>
#include <regex>
#include <thread>

#include <boost/asio/read.hpp>

extern char** environ;

namespace quibra::sync::testing {
namespace {

// Starts the binary with stdout and stderr on pipes; gives the pid and the two read ends.
pid_t spawn(const std::vector<std::string>& args, int& out_fd, int& err_fd) {
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of children; the copies that dup2 puts on 1 and 2 lose
  // the flag and survive the exec.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> all{QUIBRA_SERVER_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `all`, which must not change or go away before
  // posix_spawn returns.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, QUIBRA_SERVER_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or its own reads would never see the end of the output.
  close(out[1]);
  close(err[1]);
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

// Returns once every writer has closed the pipe, and closes `fd` itself.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

}  // namespace

TempFolder::TempFolder() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / ("quibra-sync-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  // The overload with an error code reports a failed removal there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ProcessResult run_server_command(const std::vector<std::string>& args) {
  int out = -1, err = -1;
  pid_t pid = spawn(args, out, err);
  ProcessResult result;
  if (pid < 0) return result;
  // Output is drained before waitpid, because a child blocked on a full pipe would never exit.
  result.out = read_all(out);
  result.err = read_all(err);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ServerProcess::ServerProcess(const std::filesystem::path& data, std::vector<std::string> extra) : data_(data) {
  std::vector<std::string> args{"serve", "--data", data.string(), "--port", "0"};
  args.insert(args.end(), extra.begin(), extra.end());
  int out = -1, err = -1;
  pid_ = spawn(args, out, err);
  if (pid_ < 0) return;
  close(err);
  bool hooks = std::find(extra.begin(), extra.end(), "--test-hooks") != extra.end();
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Output arrives in arbitrary pieces, so with the test hooks the newline after "token" must be
  // there too: a piece ending in "token 3f" may hold only part of the token, and reading goes on.
  auto complete = [&] {
    return line.find("等待同步连接") != std::string::npos &&
           (!hooks || (line.find("token") != std::string::npos && line.find('\n', line.find("token")) != std::string::npos));
  };
  while (!complete() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out, POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop check its deadline while the server prints
    // nothing.
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out);
  std::smatch m;
  static const std::regex kPort(R"(127\.0\.0\.1:(\d+) 上等待)");
  if (std::regex_search(line, m, kPort)) port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
  static const std::regex kTlsPort(R"(127\.0\.0\.1:(\d+) 上接受 TLS)");
  if (std::regex_search(line, m, kTlsPort)) tls_port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
  static const std::regex kControl(R"(test control 127\.0\.0\.1:(\d+) token ([0-9a-f]+))");
  if (std::regex_search(line, m, kControl)) {
    control_port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    control_token_ = m[2];
  }
}

// Each call makes its own connection and sends the token, a space and the command as one line. A
// failed connect gives "error: " and the reason; a connection lost later gives whatever part of
// the reply had arrived, possibly nothing.
std::string ServerProcess::control(std::string_view command) const {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), control_port_}, ec);
  if (ec) return "error: " + ec.message();
  std::string line = control_token_ + " " + std::string(command) + "\n";
  asio::write(socket, asio::buffer(line), ec);
  std::string reply;
  char c;
  while (!ec && asio::read(socket, asio::buffer(&c, 1), ec) == 1 && c != '\n') reply += c;
  return reply;
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) stop();
}

// Runs a second process on the same data folder while the server is up. The line breaks at the end
// are cut off before parsing; a non-zero exit or a line that does not parse gives none.
std::optional<PairingLine> ServerProcess::invite(bool new_space) const {
  std::vector<std::string> args{"invite", "--data", data_.string()};
  if (new_space) args.push_back("--new-space");
  auto result = run_server_command(args);
  if (result.status != 0) return std::nullopt;
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  auto line = parse_pairing_line(result.out);
  if (!line) return std::nullopt;
  return *line;
}

void ServerProcess::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  // Once reaped, the number may be given to another process, so it is forgotten and later calls
  // and the destructor leave it alone.
  pid_ = -1;
}

bool ServerProcess::wait_halted(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WUNTRACED makes waitpid report a stopped child as well as an ended one, and WNOHANG returns
    // at once so that the limit holds. A stopped child is not reaped, so pid_ stays valid for it.
    const pid_t seen = waitpid(pid_, &status, WUNTRACED | WNOHANG);
    if (seen == pid_ && WIFSTOPPED(status)) return true;
    if (seen == pid_) {  // it ended instead
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Gives -1 when there is no child or a signal ended it. The wait has no limit, and SIGTERM stays
// pending in a stopped process, so after a halt the server must be continued or killed with
// kill_now first.
int ServerProcess::stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

template <class T>
T run_on(asio::io_context& io, asio::awaitable<T> op) {
  std::optional<T> result;
  // An earlier run() that ran out of work leaves the io_context stopped; without the restart the
  // next run() would return at once and `result` would stay empty.
  io.restart();
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr, T value) { result = std::move(value); });
  io.run();
  return std::move(*result);
}

// The arguments are taken by value so that the coroutine owns them across its suspensions.
asio::awaitable<std::expected<LinkAndWelcome, LinkError>> open_link(std::uint16_t port, KeyPair device,
                                                                    Key32 server_key, Hello hello) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  // redirect_error puts a failed connect into `ec` instead of throwing, so it can be returned as a
  // LinkError.
  co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(io_error(ec.message()));
  auto stream = std::make_unique<TcpStream>(std::move(socket));
  co_return co_await noise_handshake(std::move(stream), device.secret, server_key, hello);
}

// Takes the next message on the link as the answer, so earlier messages must have been received
// already.
asio::awaitable<std::expected<Msg, LinkError>> ask_on(Link& link, Msg message) {
  if (auto r = co_await send_msg(link, message); !r) co_return std::unexpected(r.error());
  co_return co_await recv_msg(link);
}

asio::awaitable<std::expected<void, LinkError>> send_on(Link& link, Msg message) {
  co_return co_await send_msg(link, message);
}

asio::awaitable<std::expected<void, LinkError>> send_raw_on(Link& link, std::string text) {
  co_return co_await send_text(link, text);
}

}  // namespace

std::expected<LinkAndWelcome, LinkError> TestClient::connect(std::uint16_t port, const KeyPair& device,
                                                            const Key32& server_key, const Hello& hello) {
  return run_on(io_, open_link(port, device, server_key, hello));
}

std::expected<Msg, LinkError> TestClient::ask(Link& link, const Msg& message) { return run_on(io_, ask_on(link, message)); }

std::expected<void, LinkError> TestClient::send(Link& link, const Msg& message) {
  return run_on(io_, send_on(link, message));
}

std::expected<void, LinkError> TestClient::send_raw(Link& link, std::string_view text) {
  return run_on(io_, send_raw_on(link, std::string(text)));
}

std::expected<Msg, LinkError> TestClient::receive(Link& link) { return run_on(io_, recv_msg(link)); }

namespace {

asio::awaitable<bool> write_bytes_on(Link& link, Bytes bytes) {
  auto written = co_await link.stream->write(bytes);
  if (!written) co_return false;
  auto flushed = co_await link.stream->flush();
  co_return flushed.has_value();
}

// An error counts as the end just like a read of zero bytes, since a peer may reset the
// connection; the data read is thrown away.
asio::awaitable<bool> read_to_end(Link& link) {
  std::uint8_t buffer[4096];
  while (true) {
    auto n = co_await link.stream->read_some(buffer);
    if (!n || *n == 0) co_return true;
  }
}

}  // namespace

bool TestClient::write_bytes(Link& link, const Bytes& bytes) { return run_on(io_, write_bytes_on(link, bytes)); }

std::optional<std::chrono::milliseconds> TestClient::wait_for_close(Link& link, std::chrono::milliseconds limit) {
  auto start = std::chrono::steady_clock::now();
  // An empty result means that the limit passed before the reading ended.
  auto closed = run_on(io_, within(limit, *link.stream, read_to_end(link)));
  if (!closed) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

RawConnection::RawConnection(std::uint16_t port) {
  boost::system::error_code ec;
  socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  connected_ = !ec;
}

bool RawConnection::write(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

std::optional<std::pair<std::string, std::chrono::milliseconds>> RawConnection::read_until_closed(
    std::chrono::milliseconds limit) {
  auto start = std::chrono::steady_clock::now();
  std::string got;
  while (true) {
    // The time left is worked out anew each round, so the limit covers the whole wait: with a
    // limit of 1000 ms and 300 ms gone, poll waits at most 700 ms. A peer that keeps sending
    // cannot extend it.
    auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (left.count() <= 0) return std::nullopt;
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::read(socket_.native_handle(), buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return std::pair{got, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)};
}

}  // namespace quibra::sync::testing
