/*
 * Serves two sides of one inbox. Computers send messages to `answer`, which reads or changes the
 * store and returns a reply, while phones post sealed items to `phone_route`, which checks and
 * stores them and then wakes the computers. A phone is known by the hash of its token: `phone_add`
 * stores it, and later lookups hash the token they are given and search for that. A store failure
 * becomes an error reply on both sides.
 */
#include "hosted_inbox.h"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "server.h"
#include "sync/conn/base64.h"
#include "sync/conn/crypto.h"

namespace quibra::server {
namespace {

using namespace sync;

constexpr std::string_view kBearer = "Bearer ";
// The symbols of a support code: no 0/O or 1/I to mix up when it is read out.
constexpr std::string_view kSupportSymbols = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

Msg storage_error(const std::string& detail) { return msg::Error{fmt::format("服务器存储出错了：{}", detail)}; }

// Gives two lower-case digits per byte, so `random_hex<6>()` is 12 characters long and
// `random_hex<16>()` 32.
template <std::size_t N>
std::string random_hex() {
  std::array<std::uint8_t, N> random{};
  random_bytes(random);
  return fmt::format("{:02x}", fmt::join(random, ""));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Key32 token_hash(std::string_view token) { return blake2s({bytes_of(token)}); }

// Key and value are inserted without JSON escaping, so they must not contain quotes, backslashes
// or control characters. Callers here pass fixed texts and hexadecimal ids.
WebAnswer json_answer(unsigned status, std::string_view key, std::string_view value) {
  return WebAnswer{status, "application/json", fmt::format(R"({{"{}":"{}"}})", key, value)};
}

// Bytes from 0x80 up are accepted, so an address may contain UTF-8 text.
bool is_blank_or_control(unsigned char c) { return c <= 0x20 || c == 0x7f; }

}  // namespace

bool plausible_email(std::string_view email) {
  if (email.empty() || email.size() > 100) return false;
  const auto at = email.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return false;
  for (unsigned char c : email)
    if (is_blank_or_control(c)) return false;
  return true;
}

// An empty result means only that the request belongs to another family, and the caller can go on
// looking. A failed request of this family is still answered, with an `Error`.
std::optional<Msg> HostedInbox::answer(const Msg& request) {
  if (auto* m = std::get_if<msg::PhoneAdd>(&request)) return phone_add(*m);
  if (std::holds_alternative<msg::PhoneList>(request)) {
    auto phones = store_.hosted().list_phones();
    if (!phones) return storage_error(phones.error());
    msg::Phones out;
    for (auto& p : *phones) out.phones.push_back(Phone{p.id, p.name, p.created_at, p.last_seen, false});
    return out;
  }
  if (auto* m = std::get_if<msg::PhoneRevoke>(&request)) {
    // Three outcomes: the store failed, no such phone (false), or revoked (true).
    auto revoked = store_.hosted().revoke_phone(m->id);
    if (!revoked) return storage_error(revoked.error());
    if (!*revoked) return msg::Error{"没有这部手机"};
    return msg::Ok{};
  }
  if (std::holds_alternative<msg::InboxList>(request)) {
    auto items = store_.hosted().list_inbox(kInboxListLimit);
    if (!items) return storage_error(items.error());
    msg::InboxItems out;
    for (auto& i : *items) out.items.push_back(InboxItem{i.id, i.phone, i.size, i.created_at});
    return out;
  }
  if (auto* m = std::get_if<msg::InboxGet>(&request)) return inbox_get(*m);
  if (auto* m = std::get_if<msg::InboxDel>(&request)) {
    if (auto r = store_.hosted().delete_inbox_item(m->id); !r) return storage_error(r.error());
    return msg::Ok{};
  }
  if (std::holds_alternative<msg::SupportNew>(request)) return support_new();
  if (auto* m = std::get_if<msg::EmailSet>(&request)) return email_set(*m);
  if (std::holds_alternative<msg::EmailDel>(request)) {
    if (auto r = store_.hosted().set_contact_email(std::nullopt); !r) return storage_error(r.error());
    return env_.account_info();
  }
  return std::nullopt;
}

Msg HostedInbox::phone_add(const msg::PhoneAdd& m) {
  // Counts bytes, not characters: at three bytes each, 66 Chinese characters fit.
  if (m.name.size() > 200) return msg::Error{"手机的名字太长了"};
  std::array<std::uint8_t, 32> secret{};
  random_bytes(secret);
  // 32 random bytes become 43 characters. The store gets only their hash, so this reply is the one
  // chance to hand the token over.
  const std::string token = base64_url_nopad(secret);
  wipe(secret);
  PhoneRow phone{random_hex<6>(), m.name.empty() ? std::string("iPhone") : m.name,
                 utc_time_text(env_.now_unix()), std::nullopt};
  if (auto r = store_.hosted().add_phone(phone, token_hash(token)); !r) return storage_error(r.error());
  return msg::PhoneAdded{phone.id, token};
}

Msg HostedInbox::inbox_get(const msg::InboxGet& m) {
  auto slice = store_.hosted().inbox_slice(m.id, m.offset, kInboxChunkBytes);
  if (!slice) return storage_error(slice.error());
  if (!*slice) return msg::Error{"收件箱里没有这一条了"};
  return msg::InboxChunk{m.id, m.offset, base64_standard((*slice)->first), (*slice)->second};
}

Msg HostedInbox::support_new() {
  std::array<std::uint8_t, 10> random{};
  random_bytes(random);
  std::string code;
  // 256 is a multiple of the 32 symbols, so each is equally likely; byte 200 gives index 8, "A".
  // Ten symbols make 50 bits.
  for (std::uint8_t b : random) code += kSupportSymbols[b % kSupportSymbols.size()];
  const std::int64_t expires = env_.now_unix() + kSupportCodeSeconds;
  const std::string expires_at = utc_time_text(expires, 16);
  if (auto r = store_.hosted().add_support_code(code, expires, expires_at); !r) return storage_error(r.error());
  return msg::Support{code, expires_at};
}

Msg HostedInbox::email_set(const msg::EmailSet& m) {
  if (!plausible_email(m.email)) return msg::Error{"邮箱的格式不对"};
  if (auto r = store_.hosted().set_contact_email(m.email); !r) return storage_error(r.error());
  return env_.account_info();
}

std::expected<std::optional<PhoneRow>, std::string> HostedInbox::phone_of_token(std::string_view token) {
  return store_.hosted().phone_by_token(token_hash(token));
}

std::expected<void, std::string> HostedInbox::add_test_phone(std::string_view token) {
  PhoneRow phone{random_hex<6>(), "测试手机", utc_time_text(env_.now_unix()), std::nullopt};
  return store_.hosted().add_phone(phone, token_hash(token));
}

WebAnswer HostedInbox::phone_route(const WebRequest& request) {
  if (request.target != "/m/inbox") return json_answer(404, "error", "没有这个地址");
  if (request.method != "POST") return json_answer(405, "error", "只接受 POST");
  return take_item(request);
}

WebAnswer HostedInbox::take_item(const WebRequest& request) {
  std::string_view auth = request.authorization;
  // A missing header, an unknown token and a revoked phone get the same answer. The token is
  // checked before the body's length, so a stranger learns nothing about the limits.
  if (!auth.starts_with(kBearer)) return json_answer(401, "error", "手机没有配对，或者已经被移除了");
  auth.remove_prefix(kBearer.size());
  auto phone = store_.hosted().phone_by_token(token_hash(auth));
  // Unlike `storage_error`, the phone's answer leaves out the store's own message.
  if (!phone) return json_answer(500, "error", "服务器存储出错了");
  if (!*phone) return json_answer(401, "error", "手机没有配对，或者已经被移除了");
  if (request.body.size() < kMinInboxItemBytes) return json_answer(400, "error", "内容不完整");
  if (request.body.size() > kMaxInboxItemBytes) return json_answer(413, "error", "内容太大了");
  auto held = store_.hosted().inbox_bytes();
  if (!held) return json_answer(500, "error", "服务器存储出错了");
  // Filling the inbox exactly to 1 GiB is allowed. With 1,073,741,800 bytes held, an item of 72
  // would pass 1,073,741,824 and is refused.
  if (*held + request.body.size() > kInboxCapacity) return json_answer(507, "error", "收件箱满了，等电脑取走再发");
  const std::string now = utc_time_text(env_.now_unix());
  InboxRow item{random_hex<16>(), (*phone)->id, request.body.size(), now};
  if (auto r = store_.hosted().add_inbox_item(item, bytes_of(request.body)); !r)
    return json_answer(500, "error", "服务器存储出错了");
  (void)store_.hosted().touch_phone((*phone)->id, now);
  // Comes after the item is stored, so a computer that asks at once finds it. A failed
  // `touch_phone` does not undo the delivery.
  env_.notify_computers();
  return json_answer(200, "id", item.id);
}

}  // namespace quibra::server
