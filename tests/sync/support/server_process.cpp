#include "support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>

extern char** environ;

namespace quibra::sync::testing {
namespace {

// Starts the binary with stdout and stderr on pipes; gives the pid and the two read ends.
pid_t spawn(const std::vector<std::string>& args, int& out_fd, int& err_fd) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> all{QUIBRA_SERVER_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, QUIBRA_SERVER_BINARY, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  out_fd = out[0];
  err_fd = err[0];
  return pid;
}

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
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ProcessResult run_server_command(const std::vector<std::string>& args) {
  int out = -1, err = -1;
  pid_t pid = spawn(args, out, err);
  ProcessResult result;
  if (pid < 0) return result;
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
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(out, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  close(out);
  std::smatch m;
  static const std::regex kPort(R"(127\.0\.0\.1:(\d+) )");
  if (std::regex_search(line, m, kPort)) port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) stop();
}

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
  pid_ = -1;
}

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
  io.restart();
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr, T value) { result = std::move(value); });
  io.run();
  return std::move(*result);
}

asio::awaitable<std::expected<LinkAndWelcome, LinkError>> open_link(std::uint16_t port, KeyPair device,
                                                                    Key32 server_key, Hello hello) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(io_error(ec.message()));
  auto stream = std::make_unique<TcpStream>(std::move(socket));
  co_return co_await noise_handshake(std::move(stream), device.secret, server_key, hello);
}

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

}  // namespace quibra::sync::testing
