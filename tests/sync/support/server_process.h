// The real quibra-server for the tests: a temporary data folder, `serve` on an ephemeral loopback port started as
// a child process, the console's `invite`, and a raw client link driven to completion on a private io_context.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sync/conn/link.h"
#include "sync/conn/pairing_line.h"

namespace quibra::sync::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ProcessResult {
  int status = -1;  // the exit code, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the server binary with `args` to its end (for `invite`).
ProcessResult run_server_command(const std::vector<std::string>& args);

class ServerProcess {
 public:
  // Starts `serve --data DIR --port 0` plus `extra`, and waits (up to 10 s) for the line that names its port.
  explicit ServerProcess(const std::filesystem::path& data, std::vector<std::string> extra = {});
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool running() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // The web route's port, when started with --tls-port.
  std::uint16_t tls_port() const { return tls_port_; }
  pid_t pid() const { return pid_; }
  // A pairing line from the console (`invite`, with `--new-space` when asked).
  std::optional<PairingLine> invite(bool new_space) const;
  // Sends one test-switch line (needs --test-hooks); gives the server's reply line.
  std::string control(std::string_view command) const;
  // SIGKILL and reap.
  void kill_now();
  // Waits up to `limit` for the server to stop itself (the `halt` switch); true once it has.
  bool wait_halted(std::chrono::milliseconds limit);
  // SIGTERM and reap; gives the exit status.
  int stop();

 private:
  std::filesystem::path data_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::uint16_t control_port_ = 0;
  std::uint16_t tls_port_ = 0;
  std::string control_token_;
};

// A plain blocking TCP connection to 127.0.0.1 for hostile bytes before any handshake.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  bool connected() const { return connected_; }
  bool write(std::string_view bytes);
  // Reads whatever arrives until the peer closes; gives the bytes and how long it took, or none when the
  // connection stayed open for `limit`.
  std::optional<std::pair<std::string, std::chrono::milliseconds>> read_until_closed(std::chrono::milliseconds limit);

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  bool connected_ = false;
};

// Runs one coroutine to its end on a private io_context and gives its value.
template <class T>
T run_coroutine_value(asio::awaitable<T> op) {
  asio::io_context io;
  std::optional<T> result;
  asio::co_spawn(io, std::move(op), [&](std::exception_ptr, T value) { result = std::move(value); });
  io.run();
  return std::move(*result);
}

inline void run_coroutine(asio::awaitable<void> op) {
  asio::io_context io;
  asio::co_spawn(io, std::move(op), asio::detached);
  io.run();
}

// A client of the tests: its links live on one io_context, and each call runs its operation there to the end, so
// that tests read top to bottom (the server is another process, so nothing needs to run meanwhile).
class TestClient {
 public:
  std::expected<LinkAndWelcome, LinkError> connect(std::uint16_t port, const KeyPair& device, const Key32& server_key,
                                                   const Hello& hello);
  std::expected<Msg, LinkError> ask(Link& link, const Msg& message);
  std::expected<void, LinkError> send(Link& link, const Msg& message);
  std::expected<void, LinkError> send_raw(Link& link, std::string_view text);
  std::expected<Msg, LinkError> receive(Link& link);
  // Writes bytes as they are (frames made by the test).
  bool write_bytes(Link& link, const Bytes& bytes);
  // Reads until the peer closes; gives how long that took, or none when it stayed open for `limit`.
  std::optional<std::chrono::milliseconds> wait_for_close(Link& link, std::chrono::milliseconds limit);
  // Runs any operation on this client's io_context, so that the links it makes stay usable.
  template <class T>
  T run(asio::awaitable<T> op) {
    std::optional<T> result;
    io_.restart();
    asio::co_spawn(io_, std::move(op), [&](std::exception_ptr, T value) { result = std::move(value); });
    io_.run();
    return std::move(*result);
  }

 private:
  asio::io_context io_;
};

}  // namespace quibra::sync::testing
