// The hosted service's side of a space: its account code, joining by account code (`join_ask` gives the join salt,
// `join` lets a new computer in by its join proof), recovery logins (a new computer let in by the recovery proof),
// phone joins (a computer asks with `phone_ask`, a phone of the space approves through the phone route, the
// computer collects the answer with `phone_poll`), the join switch (`join_set`, `join_off`) and `space_delete`.
//
// Hardening, all of it here:
// - Proofs are kept only as BLAKE2s hashes (`proof_hash`) and compared in constant time.
// - Failed attempts (a wrong code or proof, a spent first message, an unknown phone token or join number) count
//   per address and, when they name this space, per space; past either limit the next attempts are refused
//   unread until the window has moved on.
// - A first message that changes something (join, recovery, phone ask) is claimed by its ephemeral key in the
//   store before anything is done, so the same message sent again is refused and registers nothing.
// - A join or recovery never registers a key the server knows already (every computer makes a fresh one).
//
// One space per server, as everywhere in this server: the account code names it.
//
// Thread-safety: everything runs on the server's single-threaded event loop, like the Store it uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store.h"
#include "sync/conn/messages.h"
#include "sync/conn/records.h"

namespace quibra::server {

// What the server keeps of a login proof: the lower-case hex of its BLAKE2s hash.
std::string proof_hash(std::string_view proof);

// The space's locks as a device sent them, with the proofs replaced by their hashes.
SpaceLocks hashed_locks(std::string salt, std::string box1, std::string box2, std::string_view recovery,
                        const std::optional<sync::JoinLock>& join);

// The phone of the space a phone token names: its id; none when no paired phone has that token.
using PhoneLookup = std::function<std::expected<std::optional<std::string>, std::string>(std::string_view token)>;

// The answer to a hello only the hosted service takes.
struct HostedHello {
  std::optional<Device> device;  // a computer let in: its link goes on as a session
  sync::Welcome welcome;         // what goes back (a refusal, the join salt, the phone join, or the space)
};

// One plain request of the phone route and its answer.
struct PhoneRequest {
  std::string target;  // the path, e.g. "/m/join/ask"
  std::string body;    // JSON
  std::string address;  // the phone's address
};
struct PhoneAnswer {
  unsigned status = 200;
  std::string body;  // JSON: the answer, or {"error": one sentence}
};

class HostedSpace {
 public:
  // `welcome_for` builds the welcome of a device that is in (space, epoch, web address, account).
  HostedSpace(Store& store, PhoneLookup phones, std::function<std::expected<sync::Welcome, std::string>()> welcome_for);

  // True for a hello that asks for a join salt, a join, a recovery login or a phone join.
  static bool takes(const sync::Hello& hello);

  // Answers such a hello. `device_key` is the static key of message 1, `message1` its bytes (the ephemeral key
  // leads it). An error or none closes the link without a welcome (an unknown recovery proof: the client then
  // shows its own sentence); the attempt has been counted.
  std::expected<std::optional<HostedHello>, std::string> answer_hello(const sync::Hello& hello,
                                                                      const sync::Key32& device_key,
                                                                      std::span<const std::uint8_t> message1,
                                                                      const std::string& address);

  // The account of the space as welcomes and `account_get` give it (before the space is set up: official, with
  // no code yet).
  std::expected<std::optional<sync::Account>, std::string> account();

  sync::Msg join_set(const sync::msg::JoinSet& request);
  sync::Msg join_off();
  // True in `deleted` when the space is gone (the caller wakes the waiting links).
  sync::Msg space_delete(const sync::msg::SpaceDelete& request, bool& deleted);

  // "/m/join/ask" {"token","code"}: the asking computer's key and name; "/m/join/approve" {"token","code",
  // "sealed"}: the phone's answer (the space key sealed to that key), an invite is made for the computer.
  PhoneAnswer phone_request(const PhoneRequest& request);

 private:
  struct PendingPhoneJoin {
    sync::Key32 key{};  // the computer's phone-join public key
    std::string name;
    std::int64_t expires_unix = 0;
    std::string expires_at;  // UTC "%Y-%m-%d %H:%M"
    std::optional<std::string> invite;
    std::optional<std::string> sealed;
  };
  using Clock = std::chrono::steady_clock;

  bool limited(const std::string& address);
  void count_failure(const std::string& address, bool names_space);
  std::expected<bool, std::string> claim(std::span<const std::uint8_t> message1);
  std::expected<std::string, std::string> account_code();
  void drop_expired();

  // The space when the typed account code names it and joining by code is on; else the welcome's refusal (an
  // unknown code counted against the address).
  struct Joinable {
    std::optional<SpaceLocks> space;
    std::optional<sync::Welcome> refusal;
  };
  std::expected<Joinable, std::string> joinable(std::string_view typed, const std::string& address);

  std::expected<std::optional<HostedHello>, std::string> answer_join_ask(const sync::Hello& hello,
                                                                         const std::string& address);
  std::expected<std::optional<HostedHello>, std::string> answer_join(const sync::Hello& hello,
                                                                     const sync::Key32& device_key,
                                                                     std::span<const std::uint8_t> message1,
                                                                     const std::string& address);
  std::expected<std::optional<HostedHello>, std::string> answer_recovery(const sync::Hello& hello,
                                                                         const sync::Key32& device_key,
                                                                         std::span<const std::uint8_t> message1,
                                                                         const std::string& address);
  std::expected<std::optional<HostedHello>, std::string> answer_phone_ask(const sync::Hello& hello,
                                                                          std::span<const std::uint8_t> message1);
  std::expected<std::optional<HostedHello>, std::string> answer_phone_poll(const sync::Hello& hello,
                                                                           const std::string& address);
  // Claims the first message, then registers the key: a message sent again, or a key known already, is refused.
  std::expected<std::optional<HostedHello>, std::string> let_in(const sync::Key32& device_key, const std::string& name,
                                                                std::span<const std::uint8_t> message1,
                                                                const std::string& address);

  Store& store_;
  PhoneLookup phones_;
  std::function<std::expected<sync::Welcome, std::string>()> welcome_for_;
  // Failed attempts by address, and those against the space, oldest first; older than the window dropped.
  std::map<std::string, std::deque<Clock::time_point>> failures_;
  std::deque<Clock::time_point> space_failures_;
  // Phone joins waiting or answered, by their number; dropped when expired. At most kMaxPendingPhoneJoins.
  std::map<std::string, PendingPhoneJoin> pending_;
};

}  // namespace quibra::server
