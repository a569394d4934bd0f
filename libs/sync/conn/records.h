// The records of the link: the handshake's Hello and Welcome, the records of a space and of this device's standing
// in it (Space, JoinLock, Account, Refusal, PhoneJoin), and the records inside transfer messages (Record, Ack, Pc,
// Phone, InboxItem). Reading and writing follow wire_record.h; each record says below which keys may be absent.
// Byte fields stay base64 text here: the code that uses them decodes them.
//
// Thread-safety: plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/conn/wire_record.h"

namespace quibra::sync {

inline constexpr std::uint32_t kProtocolVersion = 7;
inline constexpr std::uint32_t kOldestServerVersion = 4;

// The space as the server holds it. No key is required; null and absence both mean none.
struct Space {
  static constexpr std::string_view kName = "Space";
  std::optional<std::string> salt;  // the salt text of the password key
  std::optional<std::string> box1;  // standard base64: the data key under the lock key
  std::optional<std::string> box2;  // standard base64: data key (‖ space key) under the recovery key
  std::optional<std::string> box3;  // standard base64: the space key under the box3 key
  template <class V>
  void visit(V& v) {
    v("salt", salt);
    v("box1", box1);
    v("box2", box2);
    v("box3", box3);
  }
  bool empty() const { return !salt && !box1 && !box2 && !box3; }
};

// What a computer needs to join by account code and sync password. No key is required.
struct JoinLock {
  static constexpr std::string_view kName = "JoinLock";
  std::string box3;   // standard base64 of the space key under the box3 key
  std::string proof;  // URL-safe base64 without padding of the 32-byte join proof
  template <class V>
  void visit(V& v) {
    v("box3", box3, Absent::Default);
    v("proof", proof, Absent::Default);
  }
};

// The hosted-service account of the space. No key is required; numbers are bytes or counts.
struct Account {
  static constexpr std::string_view kName = "Account";
  std::string space;
  bool official = false;
  std::uint64_t used = 0;
  std::optional<std::uint64_t> quota;  // none: no limit
  std::string storage;                 // "full", "near_full", or any other word for neither
  std::uint32_t devices = 0;
  std::optional<std::uint32_t> max_devices;
  std::optional<std::uint64_t> max_image;
  std::optional<std::uint64_t> max_file;
  std::optional<std::string> email;
  bool join = false;
  bool join_off = false;
  template <class V>
  void visit(V& v) {
    v("space", space, Absent::Default);
    v("official", official, Absent::Default);
    v("used", used, Absent::Default);
    v("quota", quota);
    v("storage", storage, Absent::Default);
    v("devices", devices, Absent::Default);
    v("max_devices", max_devices);
    v("max_image", max_image);
    v("max_file", max_file);
    v("email", email);
    v("join", join, Absent::Default);
    v("join_off", join_off, Absent::Default);
  }
};

// Why the server refuses this device: `code` a word for programs, `msg` one sentence for the user.
struct Refusal {
  static constexpr std::string_view kName = "Refusal";
  std::string code;
  std::string msg;
  template <class V>
  void visit(V& v) {
    v("code", code, Absent::Default);
    v("msg", msg, Absent::Default);
  }
};

// The state of a phone join this computer started; answered once both `invite` and `sealed` are present.
struct PhoneJoin {
  static constexpr std::string_view kName = "PhoneJoin";
  std::string code;
  std::string expires_at;  // UTC "YYYY-MM-DD HH:MM"
  std::optional<std::string> invite;
  std::optional<std::string> sealed;
  template <class V>
  void visit(V& v) {
    v("code", code, Absent::Default);
    v("expires_at", expires_at, Absent::Default);
    v("invite", invite);
    v("sealed", sealed);
  }
};

// The server's handshake reply. No key is required; null is accepted only for the optional records and
// `join_salt`, and a `space` of null is refused.
struct Welcome {
  static constexpr std::string_view kName = "Welcome";
  std::uint32_t version = 0;
  Space space;
  std::string ca_fingerprint;
  std::string web_url;
  std::string epoch;  // the generation of the server's store; "" leaves the client's stored one alone
  std::optional<Account> account;
  std::optional<Refusal> refused;
  std::optional<std::string> join_salt;
  std::optional<PhoneJoin> phone;
  template <class V>
  void visit(V& v) {
    v("version", version, Absent::Default);
    v("space", space, Absent::Default);
    v("ca_fingerprint", ca_fingerprint, Absent::Default);
    v("web_url", web_url, Absent::Default);
    v("epoch", epoch, Absent::Default);
    v("account", account);
    v("refused", refused);
    v("join_salt", join_salt);
    v("phone", phone);
  }
};

// The welcome as the server writes it: compact, keys in order, none left out, and `space` left out when all its
// parts are none (which the client reads the same way).
std::string serialize_welcome(const Welcome& welcome);

// Reads the second handshake payload.
std::expected<Welcome, std::string> parse_welcome(std::string_view text);

struct JoinProof {
  static constexpr std::string_view kName = "JoinProof";
  std::string code;
  std::string proof;
  template <class V>
  void visit(V& v) {
    v("code", code, Absent::Default);
    v("proof", proof, Absent::Default);
  }
};

struct PhoneAsk {
  static constexpr std::string_view kName = "PhoneAsk";
  std::string key;   // standard base64 of a one-time X25519 public key
  std::string name;  // this computer's name when asking; empty when polling
  std::string code;  // empty when asking; the code the user typed when polling
  template <class V>
  void visit(V& v) {
    v("key", key, Absent::Default);
    v("name", name, Absent::Default);
    v("code", code, Absent::Default);
  }
};

// The client's handshake record, written with every key in this order and none as null. The server reads it with
// every key optional.
struct Hello {
  static constexpr std::string_view kName = "Hello";
  std::uint32_t version = kProtocolVersion;
  std::string name;
  std::optional<std::string> invite;
  std::optional<std::string> recovery;
  std::optional<std::string> terms;
  std::optional<std::string> email;
  std::optional<std::string> join_ask;
  std::optional<JoinProof> join;
  std::optional<PhoneAsk> phone_ask;
  std::optional<PhoneAsk> phone_poll;
  template <class V>
  void visit(V& v) {
    v("version", version, Absent::Default);
    v("name", name, Absent::Default);
    v("invite", invite);
    v("recovery", recovery);
    v("terms", terms);
    v("email", email);
    v("join_ask", join_ask);
    v("join", join);
    v("phone_ask", phone_ask);
    v("phone_poll", phone_poll);
  }
};

std::string serialize_hello(const Hello& hello);
std::expected<Hello, std::string> parse_hello(std::string_view text);

// One synced row: `blob` is the standard base64 of its sealed payload; `seq` the server's position in the space's
// log (0 when the client writes it, 0 when absent).
struct Record {
  static constexpr std::string_view kName = "Record";
  std::string uid;
  std::string ver;
  std::uint64_t seq = 0;
  std::string blob;
  template <class V>
  void visit(V& v) {
    v("uid", uid);
    v("ver", ver);
    v("seq", seq, Absent::Default);
    v("blob", blob);
  }
};

// The largest record, written as JSON, that one message may carry: a message of that one record with its
// envelope (the tag, the list, a full `seq`, "more") stays inside the 8 MiB message limit with room to spare.
// A push is cut so that its records together stay within it, and the server stores no record over it, so every
// stored record can be pulled again.
inline constexpr std::size_t kMaxRecordText = 8 * 1024 * 1024 - 64 * 1024;

// The size of `record` as it is written inside a message.
std::size_t record_text_size(const Record& record);

struct Ack {
  static constexpr std::string_view kName = "Ack";
  std::string uid;
  bool ok = false;
  template <class V>
  void visit(V& v) {
    v("uid", uid);
    v("ok", ok);
  }
};

// One computer (`Pc`, with `me`: the entry of the computer whose link asked) or phone (`Phone`, without it) of
// the space; times are UTC "YYYY-MM-DD HH:MM[:SS]" texts, `last_seen` none when never seen.
template <Literal Name, bool kWithMe>
struct SpaceMember {
  static constexpr std::string_view kName = Name.view();
  std::string id;
  std::string name;
  std::string created_at;
  std::optional<std::string> last_seen;
  bool me = false;  // read and written only for computers
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("name", name);
    v("created_at", created_at);
    v("last_seen", last_seen);
    if constexpr (kWithMe) v("me", me);
  }
};

using Pc = SpaceMember<"Pc", true>;
using Phone = SpaceMember<"Phone", false>;

struct InboxItem {
  static constexpr std::string_view kName = "InboxItem";
  std::string id;
  std::string phone;
  std::uint64_t size = 0;  // bytes of the stored content
  std::string created_at;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("phone", phone);
    v("size", size);
    v("created_at", created_at);
  }
};

}  // namespace quibra::sync
