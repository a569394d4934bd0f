// Switches that make the server misbehave on purpose, so that the client's error paths can be tested against the
// real program. They exist only in a server started with --test-hooks, which then also listens on a second
// loopback port for one-line commands that carry a random control token:
//
//   <token> handshake normal|close|silent   after message 1: answer, close without message 2, or never answer
//   <token> version N                       the Welcome's version
//   <token> refuse CODE MSG... | refuse off every Welcome carries this refusal
//   <token> answer error MSG... | answer refused CODE MSG... | answer off   every request is answered so
//   <token> page N                          records in one `records` answer
//   <token> epoch TEXT                      the store's epoch (as after a restore)
//   <token> tamper | duplicate | cut        the next answer: one byte altered, its frames sent twice, or cut in
//                                           the middle of its first frame and the link closed
//   <token> drop-after N                    each link closes after N more answers
//   <token> delay MS                        every answer waits MS milliseconds first
//   <token> max-image N | max-image off     every Welcome's account gives this picture limit (bytes)
//   <token> ws-ping                         on the web route, a WebSocket ping goes before the next answer
//   <token> ws-pongs                        replies "ok N": the WebSocket pongs received so far
//   <token> halt commit|acks|file           the server stops itself (SIGSTOP) for the test to kill it: inside the
//                                           next push's transaction before its commit, after that commit before
//                                           the acks, or at the next piece of an upload past the first
//   <token> pulls                           replies "ok S1 S2 …": the `since` of every pull answered so far
//   <token> welcomes                        replies "ok N": the links welcomed so far (handshakes answered)
//   <token> phone TOKEN                     registers a phone with this token (the hosted service's phone routes)
//
// The reply is "ok" or "error: …" on one line.
//
// Thread-safety: read and changed only on the server's event loop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/conn/records.h"

namespace quibra::server {

struct TestSwitches {
  enum class Handshake { Normal, Close, Silent };
  Handshake handshake = Handshake::Normal;
  std::optional<std::uint32_t> version;
  std::optional<sync::Refusal> refuse;
  // The forced answer: kind "error" (msg in `answer_msg`) or "refused" (`answer_code`, `answer_msg`).
  std::optional<std::string> answer_kind;
  std::string answer_code;
  std::string answer_msg;
  std::optional<std::size_t> page_records;
  enum class Damage { None, Tamper, Duplicate, Cut };
  Damage next_damage = Damage::None;
  std::optional<std::uint64_t> drop_after;
  std::uint32_t delay_ms = 0;
  std::optional<std::uint64_t> max_image;
  bool ws_ping = false;
  std::uint64_t ws_pongs = 0;
  enum class Halt { None, Commit, Acks, File };
  Halt halt = Halt::None;
  std::vector<std::uint64_t> pulls;  // the `since` of every pull answered, in order
  std::uint64_t welcomes = 0;        // handshakes answered with a welcome
//   <token> phone TOKEN                     registers a phone with this token (the hosted service's phone routes)
};

}  // namespace quibra::server
