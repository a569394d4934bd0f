/*
 * Lets new computers into a space by account code and password proof, by recovery proof, or by a
 * number approved on a paired phone. `answer_hello` picks the path: the first two end in `let_in`,
 * which adds the device, while the phone path keeps a waiting entry in `pending_` that
 * `phone_request` fills with an invite and the computer fetches by polling. Failures are counted
 * per address and for the space, and the paths share those counts. Pending entries and failure
 * counts live in memory; the space, its locks, code and invites are in the store.
 */
#include "hosted_join.h"

#include <ctime>

#include <fmt/format.h>

#include "server.h"
#include "sync/conn/base64.h"
#include "sync/conn/crypto.h"
#include "sync/conn/wire_record.h"

namespace quibra::server {
namespace {

using namespace sync;

constexpr std::string_view kTooMany = "试得太多了，请过一会儿再试";
constexpr std::string_view kNoSuchCode = "没有这个账户码，看看是不是输错了";
constexpr std::string_view kJoinClosed =
    "这个空间现在不接受用账户码加入：在已经同步的电脑上打开「用账户码加入」后再试";
constexpr std::string_view kWrongJoin = "账户码或同步密码不对";
constexpr std::string_view kSpent = "这个请求已经用过了，请重新操作一次";
constexpr std::string_view kNoSpace = "这个服务器上还没有同步空间";
constexpr std::string_view kBadPhoneAsk = "手机加入的请求不对";
constexpr std::string_view kPhoneExpired = "这个数字已经过期了，请在电脑上重新开始";
constexpr std::string_view kTooManyPending = "现在等着手机允许的电脑太多了，请过一会儿再试";

// Failed attempts allowed in the window: from one address, and against the space from anywhere.
constexpr std::size_t kAddressLimit = 10;
// Only failures counted with `names_space` set add to this one, so mistyped account codes cannot
// use it up.
constexpr std::size_t kSpaceLimit = 50;
constexpr auto kFailureWindow = std::chrono::minutes(15);
// How long a phone join waits for the phone, and how many may wait at once.
constexpr std::int64_t kPhoneJoinSeconds = 15 * 60;
constexpr std::size_t kMaxPendingPhoneJoins = 100;
// The largest body of a phone request and of a sealed answer.
constexpr std::size_t kMaxSealedText = 1024;

// Symbols of the account code: no 0, 1, I or O, which people mistake for each other.
constexpr std::string_view kCodeSymbols = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

std::int64_t now_unix() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Used for codes and proofs, so that the time taken does not show how much of a guess was right.
bool same_text(std::string_view a, std::string_view b) { return equal_in_constant_time(bytes_of(a), bytes_of(b)); }

std::string hex_of(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Upper case, without blanks and "-": how a typed account code is compared.
std::string normal_code(std::string_view code) {
  // "abcd-2345 efgh" becomes "ABCD2345EFGH". Other characters are kept, so a wrong symbol makes
  // the comparison fail instead of being skipped.
  std::string out;
  for (char c : code) {
    if (c == '-' || c == ' ' || c == '\t') continue;
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// A new account code: twelve symbols (60 bits) in three groups of four.
std::string make_account_code() {
  std::array<std::uint8_t, 12> random{};
  random_bytes(random);
  std::string out;
  for (std::size_t i = 0; i < random.size(); ++i) {
    // Dashes go in before symbols 4 and 8, so the text is 14 characters long.
    if (i > 0 && i % 4 == 0) out += '-';
    out += kCodeSymbols[random[i] % kCodeSymbols.size()];  // 256 is a multiple of 32: no bias
  }
  return out;
}

Welcome refusal(std::string_view code, std::string_view msg) {
  Welcome welcome;
  welcome.version = kProtocolVersion;
  welcome.refused = Refusal{std::string(code), std::string(msg)};
  return welcome;
}

// A refusal is still a welcome sent to the client, only without a device. That differs from an
// empty optional, which ends the handshake without one.
std::optional<HostedHello> refused(std::string_view code, std::string_view msg) {
  return HostedHello{std::nullopt, refusal(code, msg)};
}

// The body of both phone requests: the phone's token, the join number the user typed on it, and (to approve) the
// space key sealed to the computer's phone-join key, standard base64.
struct PhoneJoinBody {
  static constexpr std::string_view kName = "PhoneJoinBody";
  std::string token;
  std::string code;
  std::string sealed;
  template <class V>
  void visit(V& v) {
    v("token", token);
    v("code", code);
    // May be absent: the ask request has nothing sealed to send, and only approving needs it.
    v("sealed", sealed, Absent::Default);
  }
};

struct PhoneAskAnswer {
  static constexpr std::string_view kName = "PhoneAskAnswer";
  std::string key;   // standard base64 of the computer's phone-join public key
  std::string name;  // the computer's name
  std::string expires_at;
  template <class V>
  void visit(V& v) {
    v("key", key);
    v("name", name);
    v("expires_at", expires_at);
  }
};

struct PhoneFailure {
  static constexpr std::string_view kName = "PhoneFailure";
  std::string error;
  template <class V>
  void visit(V& v) {
    v("error", error);
  }
};

PhoneAnswer phone_failure(unsigned status, std::string_view text) {
  return PhoneAnswer{status, write_wire_record(PhoneFailure{std::string(text)})};
}

}  // namespace

// The form in which proofs are stored and compared: 64 hexadecimal digits. The store never
// receives the proof itself from here.
std::string proof_hash(std::string_view proof) { return hex_of(blake2s({bytes_of(proof)})); }

SpaceLocks hashed_locks(std::string salt, std::string box1, std::string box2, std::string_view recovery,
                        const std::optional<JoinLock>& join) {
  // Salt and boxes are kept as they came; only the recovery proof and the join proof are hashed.
  SpaceLocks locks{std::move(salt), std::move(box1), std::move(box2), proof_hash(recovery), std::nullopt};
  if (join) locks.join = JoinLock{join->box3, proof_hash(join->proof)};
  return locks;
}

HostedSpace::HostedSpace(Store& store, PhoneLookup phones,
                         std::function<std::expected<Welcome, std::string>()> welcome_for)
    : store_(store), phones_(std::move(phones)), welcome_for_(std::move(welcome_for)) {}

bool HostedSpace::takes(const Hello& hello) {
  // An invite takes precedence, so a hello that carries one is left to the caller even if it has
  // other fields too. `answer_hello` relies on this check: its last branch uses `phone_poll`
  // without testing it.
  return !hello.invite && (hello.join_ask || hello.join || hello.recovery || hello.phone_ask || hello.phone_poll);
}

bool HostedSpace::limited(const std::string& address) {
  const auto now = Clock::now();
  // Times are appended in order, so the oldest are at the front and trimming can stop at the first
  // one still inside the window.
  auto trim = [&](std::deque<Clock::time_point>& list) {
    while (!list.empty() && now - list.front() > kFailureWindow) list.pop_front();
  };
  trim(space_failures_);
  auto it = failures_.find(address);
  if (it != failures_.end()) {
    trim(it->second);
    if (it->second.empty()) {
      // An address whose failures have all aged out loses its entry, so the map does not keep it
      // for good.
      failures_.erase(it);
      it = failures_.end();
    }
  }
  // The tenth failure from an address within 15 minutes shuts it out, so the eleventh attempt is
  // refused unseen. Fifty against the space shut out everyone until enough of them have aged.
  return space_failures_.size() >= kSpaceLimit || (it != failures_.end() && it->second.size() >= kAddressLimit);
}

// Pass true for `names_space` when the attempt was aimed at the space itself, such as a wrong
// proof. A wrong account code passes false, because otherwise strangers' guesses could lock the
// space's own users out.
void HostedSpace::count_failure(const std::string& address, bool names_space) {
  auto& list = failures_[address];
  list.push_back(Clock::now());
  // The newest ten are enough to decide, so the list never grows past the limit.
  if (list.size() > kAddressLimit) list.pop_front();
  if (names_space) {
    space_failures_.push_back(Clock::now());
    if (space_failures_.size() > kSpaceLimit) space_failures_.pop_front();
  }
}

std::expected<bool, std::string> HostedSpace::claim(std::span<const std::uint8_t> message1) {
  // The initiator's ephemeral public key leads message 1: a message sent again carries the same one.
  if (message1.size() < 32) return false;
  // The store keeps a hash of that key with the time and says whether it is new. False, also for a
  // message that is too short, makes the callers answer `spent`.
  return store_.claim_first_message(blake2s({message1.first(32)}), now_unix());
}

std::expected<std::string, std::string> HostedSpace::account_code() {
  auto stored = store_.setting("account_code");
  if (!stored) return std::unexpected(stored.error());
  // An empty code counts as none, because `space_delete` clears the setting by writing "". The
  // next call then makes and stores a new one.
  if (*stored && !(*stored)->empty()) return **stored;
  std::string code = make_account_code();
  if (auto r = store_.set_setting("account_code", code); !r) return std::unexpected(r.error());
  return code;
}

std::expected<std::optional<sync::Account>, std::string> HostedSpace::account() {
  auto space = store_.load_space();
  if (!space) return std::unexpected(space.error());
  // Before the space is set up the account is the hosted service's all the same, without a code yet.
  std::string code;
  // `account_code` creates a code when there is none, so it must not be called before the space
  // exists.
  if (*space) {
    auto made = account_code();
    if (!made) return std::unexpected(made.error());
    code = std::move(*made);
  }
  auto off = store_.setting("join_off");
  if (!off) return std::unexpected(off.error());
  auto devices = store_.list_devices();
  if (!devices) return std::unexpected(devices.error());
  auto used = store_.used_bytes();
  if (!used) return std::unexpected(used.error());
  Account account;
  account.space = std::move(code);
  account.official = true;
  account.used = *used;
  for (const auto& d : *devices) account.devices += d.revoked ? 0 : 1;
  account.join = *space && (*space)->join.has_value();
  // A setting that was never written, or is "0" or "", leaves joining on; only "1" turns it off.
  account.join_off = *off == std::optional<std::string>("1");
  return std::optional<Account>(std::move(account));
}

std::expected<std::optional<HostedHello>, std::string> HostedSpace::answer_hello(const Hello& hello,
                                                                                 const Key32& device_key,
                                                                                 std::span<const std::uint8_t> message1,
                                                                                 const std::string& address) {
  // Recovery goes first because it does its own limit check. When a hello has several fields,
  // `join` wins over `join_ask`, and that over the phone fields.
  if (hello.recovery) return answer_recovery(hello, device_key, message1, address);
  if (limited(address)) return refused("too_many", kTooMany);
  if (hello.join) return answer_join(hello, device_key, message1, address);
  if (hello.join_ask) return answer_join_ask(hello, address);
  if (hello.phone_ask) return answer_phone_ask(hello, message1);
  return answer_phone_poll(hello, address);
}

// The result holds either the space or a refusal, never both. A returned space has its join lock
// set, which `answer_join` relies on when it reads the proof.
std::expected<HostedSpace::Joinable, std::string> HostedSpace::joinable(std::string_view typed,
                                                                       const std::string& address) {
  auto space = store_.load_space();
  if (!space) return std::unexpected(space.error());
  if (!*space) {
    count_failure(address, false);
    // A missing space and a wrong code give the same refusal, so the reply does not tell them
    // apart.
    return Joinable{std::nullopt, refusal("no_account", kNoSuchCode)};
  }
  auto code = account_code();
  if (!code) return std::unexpected(code.error());
  if (!same_text(normal_code(typed), normal_code(*code))) {
    count_failure(address, false);
    return Joinable{std::nullopt, refusal("no_account", kNoSuchCode)};
  }
  auto off = store_.setting("join_off");
  if (!off) return std::unexpected(off.error());
  // Not counted as a failure: the code was right, and the user can try again once joining is
  // turned on.
  if (!(*space)->join || *off == std::optional<std::string>("1"))
    return Joinable{std::nullopt, refusal("join_off", kJoinClosed)};
  return Joinable{std::move(**space), std::nullopt};
}

std::expected<std::optional<HostedHello>, std::string> HostedSpace::answer_join_ask(const Hello& hello,
                                                                                    const std::string& address) {
  auto checked = joinable(*hello.join_ask, address);
  if (!checked) return std::unexpected(checked.error());
  if (!checked->space) return HostedHello{std::nullopt, std::move(*checked->refusal)};
  Welcome welcome;
  welcome.version = kProtocolVersion;
  // The joining computer needs the salt to derive its proof from the sync password, so this answer
  // comes before the `join` hello.
  welcome.join_salt = checked->space->salt;
  return HostedHello{std::nullopt, std::move(welcome)};
}

std::expected<std::optional<HostedHello>, std::string> HostedSpace::answer_join(const Hello& hello,
                                                                                const Key32& device_key,
                                                                                std::span<const std::uint8_t> message1,
                                                                                const std::string& address) {
  auto checked = joinable(hello.join->code, address);
  if (!checked) return std::unexpected(checked.error());
  if (!checked->space) return HostedHello{std::nullopt, std::move(*checked->refusal)};
  // The account code was right by now, so a wrong proof is an attempt against the space and counts
  // towards both limits.
  if (!same_text(proof_hash(hello.join->proof), checked->space->join->proof)) {
    count_failure(address, true);
    return refused("wrong_password", kWrongJoin);
  }
  return let_in(device_key, hello.name, message1, address);
}

std::expected<std::optional<HostedHello>, std::string> HostedSpace::answer_recovery(
    const Hello& hello, const Key32& device_key, std::span<const std::uint8_t> message1, const std::string& address) {
  if (limited(address)) return refused("too_many", kTooMany);
  auto space = store_.load_space();
  if (!space) return std::unexpected(space.error());
  // An unknown proof ends the handshake without a welcome: the client says the code is not known.
  if (!*space || (*space)->recovery.empty() || !same_text(proof_hash(*hello.recovery), (*space)->recovery)) {
    count_failure(address, true);
    // Success with nothing in it: the store worked, so this must not be reported as an error.
    return std::optional<HostedHello>();
  }
  return let_in(device_key, hello.name, message1, address);
}

std::expected<std::optional<HostedHello>, std::string> HostedSpace::let_in(const Key32& device_key,
                                                                           const std::string& name,
                                                                           std::span<const std::uint8_t> message1,
                                                                           const std::string& address) {
  // Runs only after the proof was accepted, so failed attempts use up nothing in the store. A
  // repeated first message stops here, before a second device could be added from it.
  auto fresh = claim(message1);
  if (!fresh) return std::unexpected(fresh.error());
  if (!*fresh) {
    count_failure(address, true);
    return refused("spent", kSpent);
  }
  auto added = store_.add_device(device_key, name, utc_time_text(now_unix()));
  if (!added) return std::unexpected(added.error());
  if (!*added) return refused("spent", kSpent);
  // Asked for only after the device was added, so the welcome is built from a store that already
  // contains it.
  auto welcome = welcome_for_();
  if (!welcome) return std::unexpected(welcome.error());
  return HostedHello{std::move(**added), std::move(*welcome)};
}

void HostedSpace::drop_expired() {
  const auto now = now_unix();
  // An entry is gone in the very second it expires. Callers run this before they look at
  // `pending_`, so a number they find is still valid.
  std::erase_if(pending_, [&](const auto& entry) { return entry.second.expires_unix <= now; });
}

std::expected<std::optional<HostedHello>, std::string> HostedSpace::answer_phone_ask(
    const Hello& hello, std::span<const std::uint8_t> message1) {
  auto space = store_.load_space();
  if (!space) return std::unexpected(space.error());
  if (!*space) return refused("no_space", kNoSpace);
  // The key must decode to exactly 32 bytes, as it is copied into a fixed-size array below. This
  // and the busy check come before `claim`, so a request refused for either reason has not used up
  // its message.
  auto key = decode_base64_standard(hello.phone_ask->key);
  if (!key || key->size() != 32) return refused("bad_request", kBadPhoneAsk);
  drop_expired();
  if (pending_.size() >= kMaxPendingPhoneJoins) return refused("busy", kTooManyPending);
  auto fresh = claim(message1);
  if (!fresh) return std::unexpected(fresh.error());
  if (!*fresh) return refused("spent", kSpent);
  // Eight digits, each value equally likely: draws at or above the largest multiple of 10^8 are drawn again.
  constexpr std::uint32_t kCodes = 100'000'000;
  constexpr std::uint32_t kFair = 4'200'000'000u;  // 42 × 10^8, the largest multiple below 2^32
  std::string number;
  do {
    // Starting at `kFair` makes the loop run at least once. A draw of 4,250,000,000 is thrown
    // away; 4,199,999,999 is kept and gives 99,999,999.
    std::uint32_t value = kFair;
    while (value >= kFair) {
      std::array<std::uint8_t, 4> random{};
      random_bytes(random);
      value = std::uint32_t{random[0]} << 24 | std::uint32_t{random[1]} << 16 | std::uint32_t{random[2]} << 8 | random[3];
    }
    // Padded with zeros, so 1234 becomes "00001234" and the map key has eight digits. A number
    // already waiting is drawn again; with at most 100 waiting out of 10^8 that is rare.
    number = fmt::format("{:08}", value % kCodes);
  } while (pending_.contains(number));
  PendingPhoneJoin join;
  std::copy(key->begin(), key->end(), join.key.begin());
  join.name = hello.phone_ask->name;
  join.expires_unix = now_unix() + kPhoneJoinSeconds;
  join.expires_at = utc_time_text(join.expires_unix, 16);
  Welcome welcome;
  welcome.version = kProtocolVersion;
  // Reads `join.expires_at`, so it has to come before `join` is moved into the map.
  welcome.phone = PhoneJoin{number, join.expires_at, std::nullopt, std::nullopt};
  pending_.emplace(number, std::move(join));
  return HostedHello{std::nullopt, std::move(welcome)};
}

std::expected<std::optional<HostedHello>, std::string> HostedSpace::answer_phone_poll(const Hello& hello,
                                                                                     const std::string& address) {
  drop_expired();
  auto key = decode_base64_standard(hello.phone_poll->key);
  auto it = pending_.find(hello.phone_poll->code);
  // The number alone is not enough: the poll must also bring the key the number was given out for.
  // An unknown number, a broken key and another computer's key look the same to the sender.
  if (!key || key->size() != 32 || it == pending_.end() || !equal_in_constant_time(*key, it->second.key)) {
    count_failure(address, false);
    return refused("expired", kPhoneExpired);
  }
  Welcome welcome;
  welcome.version = kProtocolVersion;
  // Invite and sealed key stay empty until the phone approves. Polling does not remove the entry,
  // so the computer can ask again, even after approval, until it expires.
  welcome.phone = PhoneJoin{it->first, it->second.expires_at, it->second.invite, it->second.sealed};
  return HostedHello{std::nullopt, std::move(welcome)};
}

sync::Msg HostedSpace::join_set(const msg::JoinSet& request) {
  auto space = store_.load_space();
  if (!space) return msg::Error{fmt::format("服务器存储出错了：{}", space.error())};
  if (!*space) return msg::Error{std::string(kNoSpace)};
  // A lock made under another salt would never open for a joining computer.
  if (request.salt && *request.salt != (*space)->salt)
    return msg::Error{"同步密码刚换过，请在这台电脑上重新输入同步密码再试"};
  (*space)->join = JoinLock{request.join.box3, proof_hash(request.join.proof)};
  // The lock is saved before joining is turned on. If the second write fails, the new lock is
  // stored and the switch stays as it was.
  if (auto r = store_.save_space(**space); !r) return msg::Error{fmt::format("服务器存储出错了：{}", r.error())};
  if (auto r = store_.set_setting("join_off", "0"); !r) return msg::Error{fmt::format("服务器存储出错了：{}", r.error())};
  return msg::Ok{};
}

sync::Msg HostedSpace::join_off() {
  auto space = store_.load_space();
  if (!space) return msg::Error{fmt::format("服务器存储出错了：{}", space.error())};
  if (!*space) return msg::Error{std::string(kNoSpace)};
  // The lock stays: its proof is what a deletion is checked against.
  if (auto r = store_.set_setting("join_off", "1"); !r) return msg::Error{fmt::format("服务器存储出错了：{}", r.error())};
  return msg::Ok{};
}

// `deleted` is set only once the store has removed the space, so the caller can tell this `Ok`
// from the other replies without looking into the message.
sync::Msg HostedSpace::space_delete(const msg::SpaceDelete& request, bool& deleted) {
  deleted = false;
  auto space = store_.load_space();
  if (!space) return msg::Error{fmt::format("服务器存储出错了：{}", space.error())};
  if (!*space) return msg::Error{std::string(kNoSpace)};
  // With a join lock its proof (the same derivation from the sync password) must match; without one the
  // device's own link is the authority.
  if ((*space)->join && (!request.proof || !same_text(proof_hash(*request.proof), (*space)->join->proof)))
    return msg::Refused{"wrong_password", "同步密码不对"};
  if (auto r = store_.delete_space(); !r) return msg::Error{fmt::format("服务器存储出错了：{}", r.error())};
  // Empty values read as unset: a later space gets a new code and starts with joining not switched
  // off. The results are ignored because the space is already gone.
  for (const char* key : {"account_code", "join_off"}) (void)store_.set_setting(key, "");
  // Computers still waiting asked to join the space that was just deleted, so their numbers must
  // not work for a later one.
  pending_.clear();
  deleted = true;
  return msg::Ok{};
}

PhoneAnswer HostedSpace::phone_request(const PhoneRequest& request) {
  const bool ask = request.target == "/m/join/ask";
  if (!ask && request.target != "/m/join/approve") return phone_failure(404, "没有这个地址");
  // Comes before the body is parsed and the token looked up, so a blocked address costs no store
  // access.
  if (limited(request.address)) return phone_failure(429, kTooMany);
  auto body = read_wire_record<PhoneJoinBody>(request.body);
  if (!body) return phone_failure(400, "请求的格式不对");
  // Without a lookup function no phone is known, and each request ends in the 403 below.
  auto phone = phones_ ? phones_(body->token) : std::expected<std::optional<std::string>, std::string>(std::nullopt);
  if (!phone) return phone_failure(500, fmt::format("服务器存储出错了：{}", phone.error()));
  if (!*phone) {
    count_failure(request.address, true);
    return phone_failure(403, "这台手机没有配对，或者已经被移除了");
  }
  drop_expired();
  auto it = pending_.find(body->code);
  if (it == pending_.end()) {
    // A paired phone that sends a wrong number is counted too, which limits guessing at the
    // numbers of waiting computers.
    count_failure(request.address, true);
    return phone_failure(404, "没有这个数字，或者已经过期了");
  }
  PendingPhoneJoin& join = it->second;
  // Asking changes nothing, so the phone can show the computer's name and key, and repeat the
  // request, before the user approves.
  if (ask) {
    PhoneAskAnswer answer{base64_standard(join.key), join.name, join.expires_at};
    return PhoneAnswer{200, write_wire_record(answer)};
  }
  // The first approval stands: a second one would replace the invite and sealed key that the
  // computer may already have fetched.
  if (join.invite) return phone_failure(409, "这台电脑已经允许过了");
  auto bytes = decode_base64_standard(body->sealed);
  // The first 72 bytes are the sender's key, the nonce and the tag, so a sealed key must be longer
  // than that.
  if (body->sealed.size() > kMaxSealedText || !bytes || bytes->size() <= 72) return phone_failure(400, "请求的格式不对");
  std::array<std::uint8_t, 16> random{};
  random_bytes(random);
  // The token is 32 hexadecimal digits, and it expires together with the number it was approved
  // for.
  NewInvite invite{hex_of(random), join.expires_at, join.expires_unix, false};
  if (auto r = store_.add_invite(invite); !r) return phone_failure(500, fmt::format("服务器存储出错了：{}", r.error()));
  // Set only after the store has accepted the invite, so a polling computer never gets a token the
  // store does not know. If storing fails, the entry stays unapproved and the phone can try again.
  join.invite = invite.token;
  join.sealed = std::move(body->sealed);
  return PhoneAnswer{200, R"({"ok":true})"};
}

}  // namespace quibra::server
