// The server is blind, and nothing the computers write beside their data gives a secret away: after two computers
// paired and synced rows carrying marker texts (and an attachment that went up and came down again), the server's
// files, every log of both computers, their `host.json` and their diagnostics (the prepared folder and the
// exported package) hold no marker, no sync password, no recovery code, no key of the credential files and no
// pairing line or invite token.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/sqlite.h"
#include "export/package_reader.h"
#include "sync/conn/base64.h"
#include "text/hex.h"
#include "paired_programs.h"

namespace quibra {
namespace {

using nlohmann::json;
using Computer = testing::PairedComputer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Place {
  std::string name;
  std::string bytes;
};

std::string content_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below `root` (or `root` itself), one place each.
void add_files(std::vector<Place>& places, const fs::path& root) {
  std::error_code ec;
  if (fs::is_regular_file(root, ec)) {
    places.push_back({root.string(), content_of(root)});
    return;
  }
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) places.push_back({it->path().string(), content_of(it->path())});
}

// A secret in the forms it could be written in.
struct Secret {
  std::string name;
  std::vector<std::string> forms;
};

Secret key_secret(const std::string& name, const std::vector<std::uint8_t>& key) {
  const std::string raw(key.begin(), key.end());
  return {name, {raw, sync::base64_standard(key), sync::base64_url_nopad(key), hex_lower(raw)}};
}

// The keys of a computer's credential file: "<entry>.quibra <standard base64>" a line.
std::vector<Secret> credential_keys(Computer& c, const std::string& who) {
  std::vector<Secret> out;
  std::istringstream lines(content_of(c.app->data_folder() / "keys" / "credentials"));
  for (std::string line; std::getline(lines, line);) {
    auto space = line.find(' ');
    if (space == std::string::npos) continue;
    auto key = sync::decode_base64_standard(line.substr(space + 1));
    EXPECT_TRUE(key) << line.substr(0, space);
    if (key) out.push_back(key_secret(who + " " + line.substr(0, space), *key));
  }
  return out;
}

// The diagnostics of a computer: what `diag_prepare` lays out, then the package `diag_export` writes.
void add_diagnostics(std::vector<Place>& places, Computer& c) {
  fs::create_directories(c.app->home() / "Desktop");
  json items = c.ok("diag_prepare");
  ASSERT_TRUE(items.is_array()) << items.dump();
  ASSERT_FALSE(items.empty());
  for (const auto& item : items) add_files(places, item["path"].get<std::string>());
  json package = c.ok("diag_export");
  ASSERT_TRUE(package.is_string()) << package.dump();
  auto zip = open_export_zip(package.get<std::string>());
  ASSERT_TRUE(zip) << zip.error();
  for (std::uint64_t i = 0; i < zip->entry_count(); ++i)
    places.push_back({package.get<std::string>() + ":" + zip->entry(i)->name, zip->read(i, 1 << 24).value_or("")});
}

TEST(SyncBlindness, NoSecretOrMarkerLeavesTheDataOfTheComputers) {
  testing::PairedPrograms space;
  ASSERT_TRUE(space.ready);
  Computer& a = space.a;
  Computer& b = space.b;

  const std::vector<std::string> markers = {"MARKER-REMINDER-5d1e", "MARKER-NOTE-TITLE-8a2c", "MARKER-NOTE-BODY-33f0",
                                            "MARKER-FILE-NAME-6b7d", "MARKER-FILE-CONTENT-e41a", "MARKER-OTP-NAME-90cb",
                                            "KRSXG5CTMVRXEZLUKN2HE2LOM4", "sk-MARKER-AIKEY-7c55"};
  a.ok("save_reminder", {{"reminder", {{"title", markers[0]}, {"due_at", "2030-01-02 09:30"}}}});
  json note = a.ok("save_note", {{"note", {{"title", markers[1]}, {"body", markers[2]}}}});
  const std::string file = a.upload(markers[4] + std::string(5'000, '.'), "application/pdf", markers[3] + ".pdf",
                                    note["uid"]);
  a.ok("add_otps", {{"items", json::array({{{"name", markers[5]}, {"acct", ""}, {"secret", markers[6]}}})}});
  json settings = a.ok("get_settings");
  settings["ai_key"] = markers[7];
  a.ok("save_settings", {{"settings", settings}});

  ASSERT_TRUE(testing::eventually([&] { return b.ok("list_reminders").dump().find(markers[0]) != std::string::npos; }, 15s));
  ASSERT_TRUE(testing::eventually([&] { return b.ok("list_otps").dump().find(markers[5]) != std::string::npos; }, 15s));
  ASSERT_TRUE(testing::eventually([&] { return b.ok("list_attachments").dump().find(file) != std::string::npos; }, 15s));
  ASSERT_TRUE(testing::eventually([&] { return b.ok("get_settings")["ai_key"] == markers[7]; }, 15s));
  ASSERT_TRUE(testing::eventually(
      [&] {
        auto db = Database::open(a.app->data_folder() / "quibra.db");
        return db && db->query_int("SELECT COUNT(*) FROM attachments WHERE dirty=1").value_or(1) == 0;
      },
      15s));
  // The file comes down to B through the server too.
  EXPECT_EQ(b.ok("open_attachment", {{"file", file}}), false);

  std::vector<Secret> secrets;
  for (const auto& marker : markers) secrets.push_back({"marker " + marker, {marker}});
  secrets.push_back({"sync password", {std::string(testing::kSyncPassword)}});
  std::string code_symbols;
  for (char ch : space.recovery)
    if (ch != '-') code_symbols += ch;
  secrets.push_back({"recovery code", {space.recovery, code_symbols, code_symbols.substr(3)}});
  for (const std::string& line : {space.console_line, space.invite}) {
    auto parsed = sync::parse_pairing_line(line);
    ASSERT_TRUE(parsed) << parsed.error();
    secrets.push_back({"pairing line", {line, parsed->invite}});
    if (parsed->space_key)
      secrets.push_back(key_secret("space key of the line", {parsed->space_key->begin(), parsed->space_key->end()}));
  }
  for (auto& key : credential_keys(a, "A")) secrets.push_back(std::move(key));
  for (auto& key : credential_keys(b, "B")) secrets.push_back(std::move(key));
  ASSERT_GE(secrets.size(), markers.size() + 8);

  std::vector<Place> places;
  add_files(places, space.server_data.path());
  for (Computer* c : {&a, &b}) {
    add_files(places, c->app->data_folder() / "logs");
    add_files(places, c->app->runtime_file());
    add_diagnostics(places, *c);
  }
  // The server's store and both computers' logs were really read.
  auto found = [&](std::string_view part) {
    return std::any_of(places.begin(), places.end(), [&](const Place& p) { return p.name.find(part) != std::string::npos; });
  };
  EXPECT_TRUE(found("server.db"));
  EXPECT_TRUE(found(".log"));
  EXPECT_TRUE(found("host.json"));
  EXPECT_TRUE(found("同步.txt"));

  for (const auto& place : places)
    for (const auto& secret : secrets)
      for (const auto& form : secret.forms)
        EXPECT_EQ(place.bytes.find(form), std::string::npos) << secret.name << " in " << place.name;

  // The diagnostics say where sync stands without saying where the server is.
  std::string sync_file;
  for (const auto& place : places)
    if (place.name.ends_with("同步.txt")) sync_file = place.bytes;
  EXPECT_TRUE(sync_file.starts_with("同步方式 自建服务器\n状态 online\n")) << sync_file;
  EXPECT_EQ(sync_file.find("127.0.0.1"), std::string::npos) << sync_file;
  EXPECT_EQ(sync_file.find(std::to_string(space.server.port())), std::string::npos) << sync_file;
}

}  // namespace
}  // namespace quibra
