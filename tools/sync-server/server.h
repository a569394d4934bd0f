// The sync server's network side: it accepts links over plain TCP, runs the responder's half of the handshake,
// identifies the device by its static key (registering it when the Hello presents a valid invite), answers with
// the Welcome, then answers every request with exactly one message, in order, and never sends one unasked.
//
// Thread-safety: everything runs on one single-threaded io_context; the Store is used only from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "store.h"
#include "sync/conn/asio.h"

#include <boost/asio/io_context.hpp>
#include "sync/conn/noise.h"

namespace quibra::server {

struct ServerOptions {
  std::string listen_host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  // The limits a client is held to.
  std::chrono::milliseconds handshake_limit{10000};  // from accept to the end of message 1
  std::chrono::milliseconds idle_limit{300000};      // for each whole request after the handshake
  std::chrono::milliseconds wait_limit{25000};       // `wait` answers `pong` after this (below the client's 30 s)
  std::size_t page_records = 100;                    // records in one `records` answer
  std::size_t page_bytes = 4 * 1024 * 1024;          // blob text in one `records` answer, past the first record
  bool test_hooks = false;                           // the control port of test_switches.h
  // The web route (TLS + WebSocket "/sync") on its own port, when a certificate is given.
  std::optional<std::uint16_t> tls_port;
  std::string tls_cert_file;  // PEM chain
  std::string tls_key_file;   // PEM private key
  std::string web_url;        // what Welcome.web_url says ("" without the web route)
  // The hosted service: welcomes carry the space's account, and joining by account code, recovery logins, phone
  // joins, the join switch and deleting the space are answered (hosted_join.h).
  bool hosted = false;
};

class SyncServer {
 public:
  SyncServer(boost::asio::io_context& io, Store& store, const sync::KeyPair& key, ServerOptions options);
  ~SyncServer();

  // Binds and starts accepting; gives the bound port.
  std::expected<std::uint16_t, std::string> start();
  // With a TLS port in the options: binds the web route; gives its port.
  std::expected<std::uint16_t, std::string> start_web();
  // With test hooks: binds the control port on 127.0.0.1; gives the port and the control token.
  std::expected<std::pair<std::uint16_t, std::string>, std::string> start_control();
  void stop();
  // What later welcomes carry as `web_url`.
  void set_web_url(std::string url);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// UTC as "%Y-%m-%d %H:%M:%S" (or the first `length` characters of it): every time the server writes into its
// answers and its store (expiries, when a device was paired and last seen), whatever zone its machine is set to;
// the pages show them in the user's own zone.
std::string utc_time_text(std::int64_t unix_seconds, std::size_t length = 19);

// The same in this machine's own zone, for what the console prints to the server's owner.
std::string local_time_text(std::int64_t unix_seconds, std::size_t length = 19);

// How long an invite made at the console for a new space lives: its owner may pass it on days later.
inline constexpr std::int64_t kNewSpaceInviteSeconds = 7 * 24 * 3600;
// How long any other invite (a pairing code from a computer of the space or from the console) lives.
inline constexpr std::int64_t kPairingInviteSeconds = 24 * 3600;

// A new single-use invite made at `now_unix`: 32 random lowercase hex characters, living kNewSpaceInviteSeconds
// when it sets a new space up, else kPairingInviteSeconds.
NewInvite make_invite(bool new_space, std::int64_t now_unix);

}  // namespace quibra::server
