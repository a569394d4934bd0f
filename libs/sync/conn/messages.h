// The message catalogue of an open link. A message is one JSON object whose member "t" holds the tag and whose
// other members are the body's keys. The variants stand in catalogue order; that order is also the order of the
// tags in the unknown-tag error. Body keys without a value for absence are required ("missing field `k`"); an
// optional body key is left out when none.
//
// Thread-safety: plain values and pure functions; any thread.
#pragma once

#include <algorithm>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sync/conn/records.h"

namespace quibra::sync::msg {

// A body naming one item by its `id` (a phone, a computer, an inbox item).
template <Literal Tag, Literal Name>
struct IdBody {
  // Name and tag are template arguments, so PhoneRevoke, PcRevoke and InboxDel are distinct types
  // that share one body. In the variant they can therefore be told apart by type.
  static constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kTag = Tag.view();
  std::string id;
  template <class V>
  void visit(V& v) {
    // The visitor gets the JSON key together with the field. Writing and reading share this list,
    // so changing a key here changes both, and peers must agree on it.
    v("id", id);
  }
};

// One piece of an attachment file's sealed content, either way; `data` is standard base64.
template <Literal Tag, Literal Name>
struct FilePiece {
  static constexpr std::string_view kName = Name.view();
  static constexpr std::string_view kTag = Tag.view();
  std::string uid;
  // The default serves messages built in code; on reading, a missing offset is an error and does
  // not become 0.
  std::uint64_t offset = 0;
  std::string data;
  bool done = false;
  template <class V>
  void visit(V& v) {
    // The order of the calls is the order of the keys in the text:
    // {"t":"file_put","uid":"a","offset":0,"data":"QUJD","done":true} carries the three bytes ABC.
    v("uid", uid);
    v("offset", offset);
    v("data", data);
    v("done", done);
  }
};

// Makes a body for a message that is its tag alone: visit() names no keys, so Ping is written as
// {"t":"ping"}. The closing semicolon is left to the place of use.
#define QUIBRA_UNIT_MSG(Name, tag_text)                    \
  struct Name {                                            \
    static constexpr std::string_view kName = #Name;       \
    static constexpr std::string_view kTag = tag_text;     \
    template <class V>                                     \
    void visit(V&) {}                                      \
  }

QUIBRA_UNIT_MSG(Ping, "ping");
QUIBRA_UNIT_MSG(Pong, "pong");

// Holds the keys of SetLock and SetRecovery together: salt, box1 and join from the first, box2 and
// recovery from the second. The four strings are required, while the lock may be missing.
struct SetupSpace {
  static constexpr std::string_view kName = "SetupSpace";
  static constexpr std::string_view kTag = "setup_space";
  // JSON has no byte type, so binary values must be encoded before they are put into a body; salts
  // and sealed boxes use standard base64 with padding.
  std::string salt, box1, box2, recovery;
  std::optional<JoinLock> join;
  template <class V>
  void visit(V& v) {
    v("salt", salt);
    v("box1", box1);
    v("box2", box2);
    v("recovery", recovery);
    // With no lock the key is left out altogether and is not written as null.
    v("join", join);
  }
};

// Unlike in JoinSet, the lock is optional here and the salt is required.
struct SetLock {
  static constexpr std::string_view kName = "SetLock";
  static constexpr std::string_view kTag = "set_lock";
  std::string salt, box1;
  std::optional<JoinLock> join;
  template <class V>
  void visit(V& v) {
    v("salt", salt);
    v("box1", box1);
    v("join", join);
  }
};

// The lock is required here, so a text without join is refused with a missing field error; the
// salt may be absent.
struct JoinSet {
  static constexpr std::string_view kName = "JoinSet";
  static constexpr std::string_view kTag = "join_set";
  JoinLock join;
  std::optional<std::string> salt;
  template <class V>
  void visit(V& v) {
    v("join", join);
    v("salt", salt);
  }
};

QUIBRA_UNIT_MSG(JoinOff, "join_off");

struct SpaceDelete {
  static constexpr std::string_view kName = "SpaceDelete";
  static constexpr std::string_view kTag = "space_delete";
  // None and an empty string differ on the wire: none gives {"t":"space_delete"}, while an empty
  // string is a value and is written as "proof":"".
  std::optional<std::string> proof;
  template <class V>
  void visit(V& v) {
    v("proof", proof);
  }
};

struct SetRecovery {
  static constexpr std::string_view kName = "SetRecovery";
  static constexpr std::string_view kTag = "set_recovery";
  std::string box2, recovery;
  template <class V>
  void visit(V& v) {
    v("box2", box2);
    v("recovery", recovery);
  }
};

QUIBRA_UNIT_MSG(Ok, "ok");

struct Error {
  static constexpr std::string_view kName = "Error";
  static constexpr std::string_view kTag = "error";
  std::string msg;
  template <class V>
  void visit(V& v) {
    v("msg", msg);
  }
};

// Has a code beside the text of Error, so a receiver can choose a case without comparing
// sentences. Both keys are required: {"t":"refused","msg":"x"} fails on the missing code.
struct Refused {
  static constexpr std::string_view kName = "Refused";
  static constexpr std::string_view kTag = "refused";
  std::string code, msg;
  template <class V>
  void visit(V& v) {
    v("code", code);
    v("msg", msg);
  }
};

QUIBRA_UNIT_MSG(AccountGet, "account_get");

// The account is nested under its own key and not spread over the message, so its keys cannot
// clash with the tag's "t".
struct AccountInfo {
  static constexpr std::string_view kName = "AccountInfo";
  static constexpr std::string_view kTag = "account_info";
  Account account;
  template <class V>
  void visit(V& v) {
    v("account", account);
  }
};

QUIBRA_UNIT_MSG(SupportNew, "support_new");

struct Support {
  static constexpr std::string_view kName = "Support";
  static constexpr std::string_view kTag = "support";
  // In this fixed-width form two times compare in the right order as plain strings. The text names
  // no zone, so a reader that shows local time must convert from UTC itself.
  std::string code, expires_at;  // expires_at: UTC "YYYY-MM-DD HH:MM"
  template <class V>
  void visit(V& v) {
    v("code", code);
    v("expires_at", expires_at);
  }
};

struct EmailSet {
  static constexpr std::string_view kName = "EmailSet";
  static constexpr std::string_view kTag = "email_set";
  std::string email;
  template <class V>
  void visit(V& v) {
    v("email", email);
  }
};

QUIBRA_UNIT_MSG(EmailDel, "email_del");

struct PhoneAdd {
  static constexpr std::string_view kName = "PhoneAdd";
  static constexpr std::string_view kTag = "phone_add";
  std::string name;
  template <class V>
  void visit(V& v) {
    v("name", name);
  }
};

struct PhoneAdded {
  static constexpr std::string_view kName = "PhoneAdded";
  static constexpr std::string_view kTag = "phone_added";
  std::string id, token;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("token", token);
  }
};

QUIBRA_UNIT_MSG(PhoneList, "phone_list");

struct Phones {
  static constexpr std::string_view kName = "Phones";
  static constexpr std::string_view kTag = "phones";
  // An empty list is still a value: the key stays in the text as "phones":[], and leaving it out
  // is an error.
  std::vector<Phone> phones;
  template <class V>
  void visit(V& v) {
    v("phones", phones);
  }
};

using PhoneRevoke = IdBody<"phone_revoke", "PhoneRevoke">;

QUIBRA_UNIT_MSG(PcList, "pc_list");

// Wraps the list in a tagged object; serialize_pcs writes the same kind of list bare, so the two
// outputs are not interchangeable.
struct Pcs {
  static constexpr std::string_view kName = "Pcs";
  static constexpr std::string_view kTag = "pcs";
  std::vector<Pc> pcs;
  template <class V>
  void visit(V& v) {
    v("pcs", pcs);
  }
};

using PcRevoke = IdBody<"pc_revoke", "PcRevoke">;

QUIBRA_UNIT_MSG(InviteNew, "invite_new");

struct Invited {
  static constexpr std::string_view kName = "Invited";
  static constexpr std::string_view kTag = "invited";
  // Both strings are required, and the time has the same form as in Support.
  std::string token, expires_at;  // expires_at: UTC "YYYY-MM-DD HH:MM"
  template <class V>
  void visit(V& v) {
    v("token", token);
    v("expires_at", expires_at);
  }
};

QUIBRA_UNIT_MSG(Wait, "wait");
QUIBRA_UNIT_MSG(InboxNotify, "inbox_notify");
QUIBRA_UNIT_MSG(Changed, "changed");

struct Push {
  static constexpr std::string_view kName = "Push";
  static constexpr std::string_view kTag = "push";
  // MessageAssembler refuses a joined text over 8 MiB, so a sender with many or large records has
  // to spread them over several messages.
  std::vector<Record> items;
  template <class V>
  void visit(V& v) {
    v("items", items);
  }
};

struct Acks {
  static constexpr std::string_view kName = "Acks";
  static constexpr std::string_view kTag = "acks";
  std::vector<Ack> acks;
  template <class V>
  void visit(V& v) {
    v("acks", acks);
  }
};

struct Pull {
  static constexpr std::string_view kName = "Pull";
  static constexpr std::string_view kTag = "pull";
  // Unsigned, with 0 as the start value of a message built in code; the key itself is required on
  // reading.
  std::uint64_t since = 0;
  template <class V>
  void visit(V& v) {
    v("since", since);
  }
};

// Adds a flag to the list that Push carries. The flag is required, so a text without it is refused
// and not read as false.
struct Records {
  static constexpr std::string_view kName = "Records";
  static constexpr std::string_view kTag = "records";
  std::vector<Record> items;
  bool more = false;
  template <class V>
  void visit(V& v) {
    v("items", items);
    v("more", more);
  }
};

using FilePut = FilePiece<"file_put", "FilePut">;

struct FileGet {
  static constexpr std::string_view kName = "FileGet";
  static constexpr std::string_view kTag = "file_get";
  std::string uid;
  std::uint64_t offset = 0;
  template <class V>
  void visit(V& v) {
    v("uid", uid);
    v("offset", offset);
  }
};

using FileChunk = FilePiece<"file_chunk", "FileChunk">;

// Names its item by uid and not by id, which is why IdBody does not fit.
struct FileDel {
  static constexpr std::string_view kName = "FileDel";
  static constexpr std::string_view kTag = "file_del";
  std::string uid;
  template <class V>
  void visit(V& v) {
    v("uid", uid);
  }
};

QUIBRA_UNIT_MSG(InboxList, "inbox_list");

// Push and Records use the key items too, but with another element type; the tag decides which
// type is read.
struct InboxItems {
  static constexpr std::string_view kName = "InboxItems";
  static constexpr std::string_view kTag = "inbox_items";
  std::vector<InboxItem> items;
  template <class V>
  void visit(V& v) {
    v("items", items);
  }
};

// Matches FileGet but for the first key, which is id here and uid there.
struct InboxGet {
  static constexpr std::string_view kName = "InboxGet";
  static constexpr std::string_view kTag = "inbox_get";
  std::string id;
  std::uint64_t offset = 0;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("offset", offset);
  }
};

// Differs from FilePiece in its first key alone, id instead of uid, so it is written out by hand;
// a change to the shape of a piece has to be made in both.
struct InboxChunk {
  static constexpr std::string_view kName = "InboxChunk";
  static constexpr std::string_view kTag = "inbox_chunk";
  std::string id;
  std::uint64_t offset = 0;
  // Standard base64 turns 3 bytes into 4 characters, so a chunk of 30,000 bytes takes 40,000
  // characters, which count towards the 8 MiB limit of a message.
  std::string data;
  bool done = false;
  template <class V>
  void visit(V& v) {
    v("id", id);
    v("offset", offset);
    v("data", data);
    v("done", done);
  }
};

using InboxDel = IdBody<"inbox_del", "InboxDel">;

#undef QUIBRA_UNIT_MSG

}  // namespace quibra::sync::msg

namespace quibra::sync {

using Msg = std::variant<msg::Ping, msg::Pong, msg::SetupSpace, msg::SetLock, msg::JoinSet, msg::JoinOff,
                         msg::SpaceDelete, msg::SetRecovery, msg::Ok, msg::Error, msg::Refused, msg::AccountGet,
                         msg::AccountInfo, msg::SupportNew, msg::Support, msg::EmailSet, msg::EmailDel,
                         msg::PhoneAdd, msg::PhoneAdded, msg::PhoneList, msg::Phones, msg::PhoneRevoke, msg::PcList,
                         msg::Pcs, msg::PcRevoke, msg::InviteNew, msg::Invited, msg::Wait, msg::InboxNotify,
                         msg::Changed, msg::Push, msg::Acks, msg::Pull, msg::Records, msg::FilePut, msg::FileGet,
                         msg::FileChunk, msg::FileDel, msg::InboxList, msg::InboxItems, msg::InboxGet,
                         msg::InboxChunk, msg::InboxDel>;

// The message's JSON text: compact, "t" first, body keys in order, optional body keys left out when none.
std::string serialize_msg(const Msg& message);

// Reads one message's joined text; the error is the text shown after "消息格式不对：".
std::expected<Msg, std::string> parse_msg(std::string_view text);

// The tag of a message, for logs and tests.
std::string_view msg_tag(const Msg& message);

// The writers whose output is also a page command's result.
std::string serialize_pcs(const std::vector<Pc>& pcs);
// Gives a bare JSON array without a tag, so parse_msg does not accept this text.
std::string serialize_phones(const std::vector<Phone>& phones);
// Written as a record and not as a message, so the text lacks the tag and the account key that
// AccountInfo puts around it.
std::string serialize_account(const Account& account);
std::string serialize_join_lock(const JoinLock& lock);

}  // namespace quibra::sync
