// The two-factor commands through the running program: adding, listing with codes under the `clock` hook,
// renaming, pinning, reordering, deleting, the secret, recognising texts and pictures, copying, and the backup
// file exported and imported through scripted dialogs.
#include "otp/otp_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "otp/qr_image.h"
#include "otp/totp.h"
#include "platform/now.h"
#include "qr_pictures.h"
#include "support/running_app.h"

namespace quibra {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Sixteen base32 characters, so a 10-byte key. Tests also type it in lower case with spaces and
// expect this form back.
constexpr std::string_view kSecret = "JBFHX9CSUMMI2IFV";

// Each test runs against its own program. `ok` and `refused` speak as the window "main",
// `raw_call` borrows that window's token, and `text` reads the database file directly, past the
// commands.
struct OtpCommands : ::testing::Test {
  testing::RunningApp app;

  // The window comes first because the helpers call through it. The time is one second into a
  // 30-second step, so a code read here has up to 29 s left.
  void SetUp() override {
    ASSERT_TRUE(app.open("main"));
    at("2026-12-14 09:00:01");
  }
  // ASSERT_EQ needs a function returning void, and a failure leaves this helper without stopping
  // the test that called it.
  void at(const std::string& now) { ASSERT_EQ(app.control("clock", json{{"now", now}}.dump()).first, 200); }

  // Checks with EXPECT because it returns a value: after a refusal the test goes on with the error
  // body in hand.
  json ok(const std::string& command, const json& args = json::object()) {
    auto [status, body] = app.call("main", command, args.dump());
    EXPECT_EQ(status, 200) << command << ": " << body;
    return body;
  }
  // A refusal's sentence comes as a JSON string and is unwrapped, so that tests compare it without
  // quotes. Another kind of body is dumped, which makes the mismatch readable.
  std::string refused(const std::string& command, const json& args = json::object()) {
    auto [status, body] = app.call("main", command, args.dump());
    EXPECT_EQ(status, 400) << command << ": " << body;
    return body.is_string() ? body.get<std::string>() : body.dump();
  }
  // Returns the ids of the entries really stored, which can be fewer than the items given. If the
  // add is refused with a sentence, indexing that string throws and ends the test.
  std::vector<std::int64_t> add(const json& items) { return ok("add_otps", {{"items", items}})["ids"]; }
  std::string text(const std::string& sql) {
    auto db = Database::open(app.data_folder() / "quibra.db");
    auto s = db->prepare(sql);
    if (!s || !s->step().value_or(false)) return "<none>";
    return s->column_is_null(0) ? "<null>" : s->column_text(0);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    json list = ok("list_otps");
    for (const auto& item : list["items"]) out.push_back(item["name"]);
    return out;
  }
  // The code of a secret at the instant the `clock` hook set, give or take the second the call took.
  static std::string code_at(std::string_view secret, const std::string& local, std::uint32_t digits = 6,
                             std::string_view algo = "SHA1") {
    // The expected code is worked out here from the secret and the time, not taken from an answer
    // of the program. The period is fixed at 30 s, so entries with another period cannot be
    // checked with it.
    auto t = std::chrono::duration_cast<std::chrono::seconds>(parse_local(local)->time_since_epoch()).count();
    return *totp_code({.secret = secret, .algo = algo, .digits = digits, .period = 30}, static_cast<std::uint64_t>(t));
  }
  // Sends the bytes as the request body itself, where `app.call` sends JSON arguments. The answer
  // must still be JSON, since the parse throws otherwise.
  std::pair<int, json> raw_call(const std::string& command, const std::string& bytes) {
    auto answer = testing::http_request(app.port(), "POST", "/ipc/" + command,
                                        {{"x-quibra-token", app.token_of("main")},
                                         {"Content-Type", "application/octet-stream"}},
                                        bytes);
    return {answer.status, json::parse(answer.body)};
  }
};

TEST_F(OtpCommands, EntriesAreListedWithTheirCodesInTheirOrder) {
  EXPECT_EQ(ok("list_otps"), json::parse(R"({"items":[],"clock_off":null})"));
  // The first and third secrets are the same once case and spaces are gone, so three items give
  // two ids. "sha-256" is likewise taken as SHA256, as the code of the second entry shows below.
  auto ids = add({{{"name", "B"}, {"secret", "jbsw y3dp ehpk 3pxp"}},
                  {{"name", "A"}, {"acct", "me"}, {"secret", "GEZDGNBVGY3TQOJQ"}, {"digits", 8}, {"algo", "sha-256"}},
                  {{"name", "dup"}, {"secret", kSecret}}});
  ASSERT_EQ(ids.size(), 2u);
  json list = ok("list_otps");
  ASSERT_EQ(list["items"].size(), 2u);
  const json& b = list["items"][0];
  EXPECT_EQ(b["name"], "B");
  EXPECT_EQ(b["code"], code_at(kSecret, "2026-12-14 09:00:01"));
  // Thirty seconds on falls into the following step: 09:00:01 lies in the step from :00 to :30,
  // 09:00:31 in the one after.
  EXPECT_EQ(b["next"], code_at(kSecret, "2026-12-14 09:00:31"));
  // At 09:00:01 exactly 29,000 ms remain. A range is checked, not the exact value, to allow for
  // time passing before the answer.
  EXPECT_LE(b["left_ms"].get<std::int64_t>(), 29'000);
  EXPECT_GT(b["left_ms"].get<std::int64_t>(), 20'000);
  EXPECT_EQ(list["items"][1]["code"], code_at("GEZDGNBVGY3TQOJQ", "2026-12-14 09:00:01", 8, "SHA256"));
  EXPECT_EQ(list["items"][1]["left_ms"], b["left_ms"]);  // one instant for the whole answer
  // Exactly these keys, in this order; no secret, algorithm or uid.
  std::vector<std::string> keys;
  for (auto it = b.begin(); it != b.end(); ++it) keys.push_back(it.key());
  // A json object holds its keys sorted by name, so the comparison is about which keys are there.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"acct", "code", "digits", "id", "left_ms", "name", "next", "period",
                                            "pinned", "pos", "used_at"}));
  EXPECT_EQ(ok("list_otps").dump().find("JBSW"), std::string::npos);

  // A was added after B, so it can lead the list here only through the pin.
  ok("pin_otp", {{"id", ids[1]}, {"pinned", true}});
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
  // The pin goes first, so that the same order below comes from the reordering.
  ok("pin_otp", {{"id", ids[1]}, {"pinned", false}});
  ok("reorder_otps", {{"ids", {ids[1], ids[0]}}});
  EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
  ok("rename_otp", {{"id", ids[1]}, {"name", "  Alpha "}, {"acct", " you "}});
  EXPECT_EQ(ok("list_otps")["items"][0]["acct"], "you");
  EXPECT_EQ(refused("rename_otp", {{"id", ids[1]}, {"name", "  "}, {"acct", ""}}), "先写上名字");
  ok("delete_otp", {{"id", ids[1]}});
  EXPECT_EQ(names(), (std::vector<std::string>{"B"}));
  EXPECT_EQ(refused("rename_otp", {{"id", ids[1]}, {"name", "x"}, {"acct", ""}}), "这个 2FA 已经不在了");
  EXPECT_EQ(refused("otp_secret", {{"id", ids[1]}}), "这个 2FA 已经不在了");
  // With an empty account the link's label is the name alone, without a colon.
  EXPECT_EQ(ok("otp_secret", {{"id", ids[0]}}),
            json::parse(R"({"name":"B","acct":"","secret":"JBSWY3DPEHPK3PXP",)"
                        R"("uri":"otpauth://totp/B?secret=JBSWY3DPEHPK3PXP&issuer=B&algorithm=SHA1&digits=6&period=30"})"));
  // The quick box asks whether the 2FA shortcut opened it; nothing pressed it here.
  ASSERT_TRUE(app.open("flash"));
  auto [status, taken] = app.call("flash", "take_flash_otp", "{}");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(taken, false);
  EXPECT_EQ(ok("add_otps", {{"items", json::array()}}), json::parse(R"({"ids":[],"skipped":0})"));
}

TEST_F(OtpCommands, RefusalsOfAddingAndArgumentsAreSentences) {
  EXPECT_EQ(refused("add_otps", {{"items", {{{"name", "x"}, {"secret", "ABC"}}}}}), "密钥太短了，看看是不是没复制全");
  EXPECT_EQ(refused("add_otps", {{"items", {{{"name", "x"}, {"secret", kSecret}, {"algo", "MD5"}}}}}),
            "算法只认 SHA1、SHA256、SHA512");
  // A missing field fails while the arguments are read, so the error names the argument and the
  // command.
  EXPECT_TRUE(refused("add_otps", {{"items", {{{"name", "x"}}}}}).starts_with("invalid args `items` for command `add_otps`"));
  EXPECT_TRUE(refused("pin_otp", {{"id", "1"}, {"pinned", true}}).starts_with("invalid args `id`"));
  // None of the refused items left a row behind.
  EXPECT_EQ(text("SELECT COUNT(*) FROM otps"), "0");
}

TEST_F(OtpCommands, TextsBecomeCandidatesMarkedWhenStored) {
  EXPECT_EQ(ok("otp_recognize", {{"text", ""}}), nullptr);
  EXPECT_EQ(ok("otp_recognize", {{"text", "明天下午三点开会"}}), nullptr);
  // A secret on its own has no name and takes the defaults of 6 digits, 30 s and SHA1. `bare`
  // marks that it did not come from a link.
  json bare = ok("otp_recognize", {{"text", "jbsw y3dp ehpk 3pxp"}});
  EXPECT_EQ(bare, json::parse(R"({"items":[{"name":"","acct":"","secret":"JBSWY3DPEHPK3PXP","digits":6,"period":30,)"
                              R"("algo":"SHA1","code":")" + code_at(kSecret, "2026-12-14 09:00:01") +
                              R"(","exists":false}],"skipped":[],"bare":true})"));
  // The stored entry has no account and the link has "me", yet they match. After the deletion
  // below the same link counts as new.
  auto ids = add({{{"name", "GitHub"}, {"secret", kSecret}}});
  EXPECT_EQ(ok("otp_recognize", {{"text", "otpauth://totp/GitHub:me?secret=JBFHX9CSUMMI2IFV"}})["items"][0]["exists"],
            true);
  ok("delete_otp", {{"id", ids[0]}});
  EXPECT_EQ(ok("otp_recognize", {{"text", "otpauth://totp/GitHub:me?secret=JBFHX9CSUMMI2IFV"}})["items"][0]["exists"],
            false);
}

TEST_F(OtpCommands, PicturesAreScannedForLinks) {
  EXPECT_EQ(refused("otp_scan", json::object()), "没收到图片");
  const std::string first = "otpauth://totp/A:a?secret=JBFHX9CSUMMI2IFV";
  const std::string second = "otpauth://totp/B:b?secret=GEZDGNBVGY3TQOJQ&digits=8";
  auto [status, two] = raw_call("otp_scan", testing::qr_png({first, second}, 5));
  ASSERT_EQ(status, 200) << two;
  ASSERT_EQ(two["items"].size(), 2u);
  // Sorted because the test does not rely on which code in the picture is found first.
  std::vector<std::string> names{two["items"][0]["name"], two["items"][1]["name"]};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(two["bare"], false);
  // Repeats within one picture are not merged: the same link twice gives two equal items.
  auto [s2, same] = raw_call("otp_scan", testing::qr_png({first, first}, 5));
  ASSERT_EQ(s2, 200);
  ASSERT_EQ(same["items"].size(), 2u);
  EXPECT_EQ(same["items"][0], same["items"][1]);
  // A bare secret is recognised as text but not in a picture, where it gives null like any other
  // code that is not a link.
  EXPECT_EQ(raw_call("otp_scan", testing::qr_png({"JBSW Y3DP EHPK 3PXP"}, 5)).second, nullptr);
  EXPECT_EQ(raw_call("otp_scan", testing::qr_png({"https://example.com/"}, 5)).second, nullptr);
  // The length is given because the bytes contain NULs, and a plain literal would end after seven
  // of the 13.
  EXPECT_EQ(raw_call("otp_scan", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13)).second, nullptr);
}

TEST_F(OtpCommands, CopyingMarksTheEntryUsed) {
  auto ids = add({{{"name", "GitHub"}, {"secret", kSecret}}});
  EXPECT_EQ(ok("copy_otp", {{"id", ids[0]}, {"paste", false}}), nullptr);
  // The time comes from the `clock` hook, not from the machine.
  EXPECT_EQ(text("SELECT used_at FROM otps"), "2026-12-14 09:00:01");
  EXPECT_EQ(ok("list_otps")["items"][0]["used_at"], "2026-12-14 09:00:01");
  EXPECT_EQ(ok("copy_otp_secret", {{"id", ids[0]}, {"uri", true}}), nullptr);
  ok("delete_otp", {{"id", ids[0]}});
  EXPECT_EQ(refused("copy_otp", {{"id", ids[0]}, {"paste", true}}), "这个 2FA 已经不在了");
  EXPECT_EQ(refused("copy_otp_secret", {{"id", ids[0]}, {"uri", false}}), "这个 2FA 已经不在了");
}

TEST_F(OtpCommands, TheBackupGoesOutAndComesBack) {
  fs::create_directories(app.home() / "Documents");
  // The password is checked before the entries are counted: with an empty table the short one
  // still gets its own sentence.
  EXPECT_EQ(refused("otp_backup_export", {{"password", "1234567"}}), "密码至少 8 位");
  EXPECT_EQ(refused("otp_backup_export", {{"password", "12345678"}}), "还没有 2FA，不用备份");
  // Added as Second, First and then reordered, so that the file's order can be told from the order
  // of adding.
  auto kept = add({{{"name", "Second"}, {"secret", "GEZDGNBVGY3TQOJQ"}}, {{"name", "First"}, {"secret", kSecret}}});
  // Its secret differs from Second's in the last letter alone, enough not to be skipped as a
  // duplicate.
  auto trashed = add({{{"name", "Trashed"}, {"secret", "GEZDGNBVGY3TQOJR"}}});
  ok("delete_otp", {{"id", trashed[0]}});
  ok("reorder_otps", {{"ids", {kept[1], kept[0]}}});

  // The save dialog is cancelled: null. Then a name without extension gets one.
  ASSERT_EQ(app.control("pick", R"({"save":null})").first, 200);
  EXPECT_EQ(ok("otp_backup_export", {{"password", "八个中文字的密码"}}), nullptr);
  const fs::path chosen = app.home() / "Documents" / "我的备份";
  ASSERT_EQ(app.control("pick", json{{"save", chosen.string()}}.dump()).first, 200);
  json saved = ok("otp_backup_export", {{"password", "八个中文字的密码"}});
  const fs::path file = chosen.string() + ".qb2fa";
  EXPECT_EQ(saved, file.string());
  ASSERT_TRUE(fs::exists(file));
  // Readable and writable by the owner and nobody else, since the file holds the secrets.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A path typed by hand is refused; the picked one is read.
  const fs::path copy = app.home() / "copy.qb2fa";
  // The copy has the same bytes as the backup, so the refusal can come from its path alone.
  fs::copy_file(file, copy);
  EXPECT_EQ(refused("otp_backup_import", {{"path", copy.string()}, {"password", "八个中文字的密码"}}), "请先选一个备份文件");
  ASSERT_EQ(app.control("pick", json{{"file", file.string()}}.dump()).first, 200);
  EXPECT_EQ(ok("otp_backup_pick"), file.string());
  EXPECT_EQ(refused("otp_backup_import", {{"path", file.string()}, {"password", "八个中文字的密码吗"}}), "密码不对");
  EXPECT_EQ(refused("otp_backup_import", {{"path", file.string()}, {"password", ""}}), "密码不对");
  // Both secrets are still stored, so the import adds nothing and counts two skipped.
  EXPECT_EQ(ok("otp_backup_import", {{"path", file.string()}, {"password", "八个中文字的密码"}}),
            json::parse(R"({"ids":[],"skipped":2})"));

  // On an empty table the entries come back in the file's order, unpinned; the trashed one was never saved.
  std::string original = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  auto db = Database::open(app.data_folder() / "quibra.db");
  // Deletes the rows themselves, past `delete_otp`, so that the import meets no stored secret and
  // adds both.
  ASSERT_TRUE(db->exec("DELETE FROM otps"));
  json back = ok("otp_backup_import", {{"path", file.string()}, {"password", "八个中文字的密码"}});
  EXPECT_EQ(back["ids"].size(), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"First", "Second"}));

  // Exactly 10 MiB is read (white space after the document); one byte more is refused unread.
  std::string padded = original + std::string(10'485'760 - original.size(), ' ');
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // the import reads it.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << padded;
  EXPECT_EQ(ok("otp_backup_import", {{"path", file.string()}, {"password", "八个中文字的密码"}})["skipped"], 2);
  std::ofstream(file, std::ios::binary | std::ios::app) << ' ';
  EXPECT_EQ(refused("otp_backup_import", {{"path", file.string()}, {"password", "八个中文字的密码"}}),
            "这不是趣布的 2FA 备份文件");
  fs::remove(file);
  // The path still counts as picked after the file is gone, so the error is about reading and not
  // about choosing a file.
  EXPECT_TRUE(refused("otp_backup_import", {{"path", file.string()}, {"password", "x"}}).starts_with("读不了这个文件："));
}

}  // namespace
}  // namespace quibra
