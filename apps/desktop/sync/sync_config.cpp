/*
 * Converts the two stored sync configurations between JSON text and structs, and keeps the live
 * status that is shown to the user. Loading reads the text under the database lock, then parses it
 * strictly: one bad field refuses the whole configuration. The status cell changes its fields
 * under its mutex, copies the result and hands that copy to the callback after unlocking. State
 * changes are announced even when nothing differs, while the other two writers announce real
 * changes only.
 */
#include "sync/sync_config.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/kv.h"
#include "sync/conn/messages.h"
#include "text/json_text.h"
#include "text/strict_json.h"

namespace quibra {

namespace {

// The values of a stored configuration's fields in order, from the object form (keys named by `keys`, the
// optional last one may be absent) or the array form. None when a value is missing, repeated or not a string
// (the port aside, which the caller reads).
template <std::size_t N>
std::optional<std::array<const nlohmann::json*, N>> fields_of(const nlohmann::json& value,
                                                              const std::array<std::string_view, N>& keys,
                                                              std::size_t required) {
  // The entries start as null, and one left null means an absent optional value. The others point
  // into the parsed document, which must outlive them.
  std::array<const nlohmann::json*, N> out{};
  if (value.is_array()) {
    // The length must lie between the required count and N: 4 or 5 values for a server, exactly 2
    // for a folder.
    if (value.size() < required || value.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    auto found = value.find(std::string(keys[i]));
    if (found == value.end()) {
      if (i < required) return std::nullopt;
      continue;
    }
    if (is_duplicate_marker(*found)) return std::nullopt;
    out[i] = &*found;
  }
  return out;
}

bool read_text(const nlohmann::json* value, std::string& out) {
  if (!value || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

std::optional<std::string> load_kv(Locked<Database>& db, std::string_view key) {
  // The lock ends with this call. A failed read and a missing key both come out as none, so
  // callers cannot tell them apart.
  auto stored = db.with([&](Database& connection) { return kv_get(connection, key); });
  if (!stored || !*stored) return std::nullopt;
  return **stored;
}

void optional_text(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += fmt::format("\"{}\":", key);
  if (value) append_json_string(*value, out);
  else out += "null";
  // The comma is always added, so another field must follow each use.
  out += ',';
}

}  // namespace

std::optional<SyncConfig> parse_sync_config(std::string_view text) {
  auto value = parse_json_marking_duplicates(text);
  if (!value) return std::nullopt;
  // This order fixes the indexes used below and the layout of the array form. Only the first four
  // are required, which leaves web optional.
  static constexpr std::array<std::string_view, 5> kKeys = {"host", "port", "server_public", "name", "web"};
  auto fields = fields_of(*value, kKeys, 4);
  if (!fields) return std::nullopt;
  SyncConfig config;
  const nlohmann::json* port = (*fields)[1];
  if (!port->is_number_integer()) return std::nullopt;
  // A float such as 80.0 was refused above. The unsigned value is compared before any conversion
  // to a signed type; -1 and 65536 are both refused, so the narrowing below loses nothing.
  if (port->is_number_unsigned() ? port->get<std::uint64_t>() > 65535 : port->get<std::int64_t>() < 0 ||
                                                                              port->get<std::int64_t>() > 65535)
    return std::nullopt;
  config.port = static_cast<std::uint16_t>(port->get<std::int64_t>());
  if (!read_text((*fields)[0], config.host) || !read_text((*fields)[2], config.server_public) ||
      !read_text((*fields)[3], config.name))
    return std::nullopt;
  // A null pointer means web was absent and stays empty. A web that is present but not a string,
  // JSON null included, refuses the configuration.
  if ((*fields)[4] && !read_text((*fields)[4], config.web)) return std::nullopt;
  return config;
}

std::optional<FolderConfig> parse_folder_config(std::string_view text) {
  auto value = parse_json_marking_duplicates(text);
  if (!value) return std::nullopt;
  static constexpr std::array<std::string_view, 2> kKeys = {"dir", "name"};
  auto fields = fields_of(*value, kKeys, 2);
  if (!fields) return std::nullopt;
  FolderConfig config;
  if (!read_text((*fields)[0], config.dir) || !read_text((*fields)[1], config.name)) return std::nullopt;
  return config;
}

std::string write_sync_config(const SyncConfig& config) {
  std::string out = R"({"host":)";
  append_json_string(config.host, out);
  out += fmt::format(R"(,"port":{},"server_public":)", config.port);
  append_json_string(config.server_public, out);
  out += R"(,"name":)";
  append_json_string(config.name, out);
  out += R"(,"web":)";
  append_json_string(config.web, out);
  out += '}';
  return out;
}

std::string write_folder_config(const FolderConfig& config) {
  std::string out = R"({"dir":)";
  append_json_string(config.dir, out);
  out += R"(,"name":)";
  append_json_string(config.name, out);
  out += '}';
  return out;
}

std::optional<SyncConfig> load_sync_config(Locked<Database>& db) {
  auto text = load_kv(db, "sync");
  if (!text) return std::nullopt;
  return parse_sync_config(*text);
}

std::optional<FolderConfig> load_folder_config(Locked<Database>& db) {
  auto text = load_kv(db, "sync_folder");
  if (!text) return std::nullopt;
  return parse_folder_config(*text);
}

std::string serialize_sync_status(const SyncStatus& status) {
  std::string out = R"({"state":)";
  append_json_string(status.state, out);
  // The keys are joined by hand: this piece ends with a comma because optional_text writes only a
  // trailing one.
  out += fmt::format(R"(,"official":{},"account":{},"held_files":{},"only_here_files":{},"need_setup":{},)",
                     status.official, status.account ? sync::serialize_account(*status.account) : "null",
                     status.held_files, status.only_here_files, status.need_setup);
  optional_text(out, "refused", status.refused);
  out += fmt::format(R"("need_recovery":{},"kind":)", status.need_recovery);
  append_json_string(status.kind, out);
  out += ',';
  optional_text(out, "server", status.server);
  optional_text(out, "folder", status.folder);
  optional_text(out, "device", status.device);
  optional_text(out, "error", status.error);
  optional_text(out, "last_online", status.last_online);
  // The last key is never optional, so the object closes without a stray comma.
  out += R"("default_name":)";
  append_json_string(status.default_name, out);
  out += '}';
  return out;
}

SyncStatusCell::SyncStatusCell(std::string default_name, std::function<void(const SyncStatus&)> emit,
                               std::string hosted_host)
    : emit_(std::move(emit)), hosted_host_(std::move(hosted_host)) {
  status_.default_name = std::move(default_name);
}

void SyncStatusCell::set_state(std::string_view state, std::optional<SyncPlace> place,
                               std::optional<std::string> message, const StateFacts& facts) {
  auto same_host = [&](std::string_view server) {
    // Cutting at the last colon removes only the port: "[::1]:443" gives "[::1]", and a name
    // without a colon is compared whole.
    const auto colon = server.rfind(':');
    const std::string_view host = colon == std::string_view::npos ? server : server.substr(0, colon);
    // The built-in name (15 characters in `quibra`, "localhost" in `quibra-test`), ASCII case ignored.
    if (hosted_host_.empty() || host.size() != hosted_host_.size()) return false;
    for (std::size_t i = 0; i < host.size(); ++i) {
      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
      if (lower(host[i]) != lower(hosted_host_[i])) return false;
    }
    return true;
  };
  SyncStatus copy;
  {
    std::lock_guard lock(mutex_);
    SyncStatus& s = status_;
    s.state = std::string(state);
    // Without a place the kind becomes empty, and the resets further down rely on that.
    s.kind = place ? place->kind : std::string();
    s.server = place && place->kind == "server" ? std::optional<std::string>(place->where) : std::nullopt;
    s.folder = place && place->kind == "folder" ? std::optional<std::string>(place->where) : std::nullopt;
    s.device = place ? std::optional<std::string>(place->device) : std::nullopt;
    // The message is replaced on every call, so passing none clears the earlier one.
    s.error = std::move(message);
    const bool server = s.kind == "server";
    if (!server) {
      s.account.reset();
      s.held_files = 0;
      s.only_here_files = 0;
      s.refused.reset();
    }
    // This applies to folder mode too, where the time stamp is the only effect left, as the
    // refusal was cleared above.
    if (state == "online") {
      s.refused.reset();
      s.last_online = facts.now_text;
    }
    // This must follow the stamping above, so that a status without a place never keeps a time.
    if (s.kind.empty()) s.last_online.reset();
    // The server text is read only when the kind is "server", which is also when it was set above.
    s.official = server && same_host(*s.server);
    const bool locked = state == "locked" && server;
    // At most one of the flags is true: a locked server setup that is fresh needs setup, one that
    // is not fresh and has no space key needs recovery, and one with a space key needs neither.
    s.need_setup = locked && facts.fresh;
    s.need_recovery = locked && !facts.fresh && !facts.space_key;
    copy = s;
  }
  // The mutex is free by now, so the callback may call back into the cell, for example to take a
  // snapshot.
  if (emit_) emit_(copy);
}

std::optional<SyncStatus> SyncStatusCell::replace_message(
    std::string_view state, const std::function<bool(const std::optional<std::string>&)>& replace,
    std::optional<std::string> message) {
  SyncStatus copy;
  {
    std::lock_guard lock(mutex_);
    // The order matters: `replace` runs last, only when the state matches and the message would
    // really change. A side effect inside it, such as remembering the shown message, therefore
    // happens only together with the change.
    if (status_.state != state || status_.error == message || !replace(status_.error)) return std::nullopt;
    status_.error = std::move(message);
    copy = status_;
  }
  if (emit_) emit_(copy);
  return copy;
}

SyncStatus SyncStatusCell::snapshot() {
  std::lock_guard lock(mutex_);
  return status_;
}

// In the nested optionals the outer level says whether to change the field and the inner one gives
// the new value. An outer none keeps the account, while a present outer holding none clears it.
void SyncStatusCell::update(std::optional<std::optional<sync::Account>> account,
                            std::optional<std::pair<std::uint32_t, std::uint32_t>> counts,
                            std::optional<std::optional<std::string>> refused) {
  // Accounts are compared by their serialized text, so a difference that does not show there is
  // stored but not announced.
  auto account_text = [](const std::optional<sync::Account>& a) {
    return a ? sync::serialize_account(*a) : std::string("null");
  };
  std::optional<SyncStatus> changed;
  {
    std::lock_guard lock(mutex_);
    const SyncStatus before = status_;
    if (account) status_.account = *account;
    // The first number is the held files, the second the files kept only here.
    if (counts) std::tie(status_.held_files, status_.only_here_files) = *counts;
    if (refused) status_.refused = *refused;
    // Comparing with the earlier copy keeps repeated updates quiet: setting counts 3 and 1 twice
    // announces them once.
    if (account_text(before.account) != account_text(status_.account) || before.held_files != status_.held_files ||
        before.only_here_files != status_.only_here_files || before.refused != status_.refused)
      changed = status_;
  }
  if (changed && emit_) emit_(*changed);
}

}  // namespace quibra
