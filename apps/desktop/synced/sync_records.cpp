/*
 * Converts the synced row types to and from JSON from a single field list per type. fields_of
 * names the members with their rules, and each_field hands that list to both read_record and
 * record_to_json, so reading and writing cannot drift apart. Reading goes from text through
 * read_payload to read_payload_value, which picks the record type by kind; writing visits the
 * variant and dumps the object. The name tables and the read_kind indices all depend on the order
 * of alternatives in SyncPayload.
 */
#include "synced/sync_records.h"

#include <array>
#include <utility>

#include "text/record_json.h"
#include "text/strict_json.h"

namespace quibra {
namespace {

using enum FieldRule;

// R is const when a record is written and plain when it is read, hence the remove_const before
// comparing types. The order of the calls is the order of the JSON members, and a struct field not
// listed here does not travel.
template <typename R, typename F>
void fields_of(R& r, F&& f) {
  using Record = std::remove_const_t<R>;
  if constexpr (std::is_same_v<Record, SReminder>) {
    f("uid", r.uid, Required);
    f("title", r.title, Required);
    f("detail", r.detail, Required);
    // Without a rule a member may be missing when read and is still written, as null when it is an
    // empty optional.
    f("tag", r.tag);
    f("urgent", r.urgent, Required);
    f("due_at", r.due_at, Required);
    f("repeat", r.repeat, Required);
    f("snoozed_until", r.snoozed_until);
    f("done", r.done, Required);
    f("snooze_count", r.snooze_count, Required);
    f("last_done_at", r.last_done_at);
    f("completed_at", r.completed_at);
    f("only_on", r.only_on, Required);
    f("created_at", r.created_at, Required);
    f("updated_at", r.updated_at, Required);
    f("deleted_at", r.deleted_at);
    f("purged", r.purged, Required);
    f("note_uid", r.note_uid);
    f("todo", r.todo);
    f("vague", r.vague);
    f("allday", r.allday);
    f("started_at", r.started_at);
    f("used_sec", r.used_sec);
  } else if constexpr (std::is_same_v<Record, SNote>) {
    f("uid", r.uid, Required);
    f("title", r.title, Required);
    f("body", r.body, Required);
    f("tag", r.tag);
    f("reminder_uid", r.reminder_uid);
    f("created_at", r.created_at, Required);
    f("updated_at", r.updated_at, Required);
    f("deleted_at", r.deleted_at);
    f("purged", r.purged, Required);
    f("pinned_at", r.pinned_at);
    // A plain optional would be written as null; this rule leaves the member out when there is no
    // stamp.
    f("base_ver", r.base_ver, WrittenWhenSet);
  } else if constexpr (std::is_same_v<Record, SAttachment>) {
    f("uid", r.uid, Required);
    f("file", r.file, Required);
    f("mime", r.mime, Required);
    f("size", r.size, Required);
    f("sha256", r.sha256, Required);
    f("note_uid", r.note_uid);
    f("created_at", r.created_at, Required);
    f("deleted_at", r.deleted_at);
    f("purged", r.purged, Required);
    f("name", r.name);
    // Unlike a reminder's `only_on`, a required list whose empty value means every device, this is
    // a single optional id that is left out when absent.
    f("only_on", r.only_on, WrittenWhenSet);
    f("reminder_uid", r.reminder_uid, WrittenWhenSet);
  } else if constexpr (std::is_same_v<Record, SInbox>) {
    f("uid", r.uid, Required);
    f("phone", r.phone, Required);
    f("received_at", r.received_at, Required);
    f("sent_at", r.sent_at);
    f("text", r.text, Required);
    f("images", r.images, Required);
    f("status", r.status, Required);
  } else if constexpr (std::is_same_v<Record, SDevice>) {
    f("uid", r.uid, Required);
    f("name", r.name, Required);
  } else if constexpr (std::is_same_v<Record, SShared>) {
    f("uid", r.uid, Required);
    f("value", r.value, Required);
  } else {
    // A new alternative without its own branch stops the build here instead of being treated as an
    // SOtp.
    static_assert(std::is_same_v<Record, SOtp>);
    f("uid", r.uid, Required);
    f("name", r.name, Required);
    f("acct", r.acct, Required);
    f("secret", r.secret, Required);
    f("digits", r.digits, Required);
    f("period", r.period, Required);
    f("algo", r.algo, Required);
    f("pinned", r.pinned, Required);
    f("pos", r.pos, Required);
    f("created_at", r.created_at, Required);
    f("updated_at", r.updated_at, Required);
    f("deleted_at", r.deleted_at);
    f("purged", r.purged, Required);
  }
}

// A function template cannot be passed as an argument, so this generic lambda wraps it as an
// object.
auto each_field = [](auto& record, auto&& f) { fields_of(record, f); };

// Indexed by SyncPayload::index(). Reordering the variant without the three tables would give rows
// the wrong kind and table.
constexpr std::array<std::string_view, 7> kKinds = {"reminder", "note",   "attachment", "inbox",
                                                     "device",   "shared", "otp"};
// Not derivable from the kinds by adding an "s": "inbox" and "shared" are the same in both tables.
constexpr std::array<std::string_view, 7> kTables = {"reminders", "notes",  "attachments", "inbox",
                                                      "devices",   "shared", "otps"};
constexpr std::array<std::string_view, 7> kNames = {"SReminder", "SNote",   "SAttachment", "SInbox",
                                                     "SDevice",   "SShared", "SOtp"};

template <std::size_t I>
std::expected<SyncPayload, std::string> read_kind(const nlohmann::json& value) {
  // Value-initialised, so members the JSON may omit keep their defaults, such as false for
  // `vague`.
  std::variant_alternative_t<I, SyncPayload> record{};
  if (auto r = read_record(value, RecordForm{.name = kNames[I]}, record, each_field); !r)
    return std::unexpected(r.error());
  return SyncPayload(std::in_place_index<I>, std::move(record));
}

// One member's JSON value. Throws nothing itself; invalid UTF-8 surfaces when the object is dumped.
struct MemberJson {
  // The call operators can only return JSON, so an error is left here for write_payload to check
  // once the object is built.
  std::string* failure;
  // Being no template, this overload wins over the general one for a Repeat.
  nlohmann::ordered_json operator()(const Repeat& rule) const {
    std::string text;
    if (auto w = write_repeat(rule, text); !w) {
      *failure = w.error();
      // Only a placeholder: the recorded failure makes write_payload drop the whole object.
      return nullptr;
    }
    // Parsing the text nests the rule as JSON rather than as a quoted string. With exceptions
    // turned off, bad text would give a discarded value instead of a throw.
    return nlohmann::ordered_json::parse(text, nullptr, false);
  }
  template <typename T>
  nlohmann::ordered_json operator()(const std::optional<T>& value) const {
    if (!value) return nullptr;
    // Calls the operator again on the inner value, so an optional gets the same treatment as a
    // plain member of its type.
    return (*this)(*value);
  }
  template <typename T>
  nlohmann::ordered_json operator()(const T& value) const {
    return nlohmann::ordered_json(value);
  }
};

}  // namespace

std::string_view payload_kind(const SyncPayload& payload) { return kKinds[payload.index()]; }
std::string_view payload_table(const SyncPayload& payload) { return kTables[payload.index()]; }
const std::string& payload_uid(const SyncPayload& payload) {
  // The explicit return type keeps this a reference; a deduced one would copy the string and leave
  // the caller with a dangling reference. The result is valid only as long as the payload.
  return std::visit([](const auto& record) -> const std::string& { return record.uid; }, payload);
}

std::expected<SyncPayload, std::string> read_payload(std::string_view kind, std::string_view json) {
  // An ordinary parse would silently keep one of two equal members; marking them lets the reader
  // refuse the record.
  auto value = parse_json_marking_duplicates(json);
  if (!value) return std::unexpected(value.error());
  return read_payload_value(kind, *value);
}

// The indices must follow the variant: "note" leads to read_kind<1>, hence SNote. Kinds are
// matched exactly, so "notes", a table name, is refused with "unknown variant `notes`".
std::expected<SyncPayload, std::string> read_payload_value(std::string_view kind, const nlohmann::json& value) {
  if (kind == "reminder") return read_kind<0>(value);
  if (kind == "note") return read_kind<1>(value);
  if (kind == "attachment") return read_kind<2>(value);
  if (kind == "inbox") return read_kind<3>(value);
  if (kind == "device") return read_kind<4>(value);
  if (kind == "shared") return read_kind<5>(value);
  if (kind == "otp") return read_kind<6>(value);
  return std::unexpected("unknown variant `" + std::string(kind) + "`");
}

std::expected<std::string, std::string> write_payload(const SyncPayload& payload) {
  std::string failure;
  auto object = std::visit(
      [&](const auto& record) { return record_to_json(record, each_field, MemberJson{&failure}); }, payload);
  // Checked before dumping, since the object may hold the null placeholder of a failed repeat
  // rule.
  if (!failure.empty()) return std::unexpected(failure);
  try {
    // Throws on text that is not valid UTF-8; the catch turns that into an ordinary error result.
    return object.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quibra
