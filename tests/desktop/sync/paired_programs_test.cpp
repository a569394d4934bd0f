// Two computers in step through the real programs and the real server: what is made on one (a reminder, a note
// with a picture, a 2FA entry, a synced setting) reaches the other by itself and its pages hear `data-changed`;
// the recovery code brings a third computer in; attachment files that only the other computer holds are fetched
// when they are opened, saved out or exported, with the fetch's sentences when they cannot be.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "db/sqlite.h"
#include "platform/files.h"
#include "paired_programs.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Computer = testing::PairedComputer;
using testing::eventually;
using testing::read_until;
using testing::PairedPrograms;

bool holds(Computer& c, const std::string& command, std::string_view text) {
  return c.ok(command).dump().find(text) != std::string::npos;
}

std::string pick_save(Computer& c, const fs::path& path) {
  auto [status, body] = c.app->control("pick", json{{"save", path.string()}}.dump());
  EXPECT_EQ(status, 200) << body;
  return body.dump();
}

std::int64_t dirty_attachments(Computer& c) {
  auto db = Database::open(c.app->data_folder() / "quibra.db");
  if (!db) return -1;
  return db->query_int("SELECT COUNT(*) FROM attachments WHERE dirty=1").value_or(-1);
}

// Within the push's settling time (2 s after the last change) and one pull; the bound leaves room for a slow
// machine without letting a missed wake-up (the next minute's push) pass.
constexpr auto kReach = 15s;

TEST(PairedPrograms, WhatIsMadeOnOneAppearsOnTheOtherAndTheRecoveryCodeBringsInAThird) {
  PairedPrograms space;
  ASSERT_TRUE(space.ready);
  Computer& a = space.a;
  Computer& b = space.b;
  // The line for another computer carries the space key (four pieces) and is good once.
  EXPECT_EQ(std::count(space.invite.begin(), space.invite.end(), '/'), 5) << space.invite;

  int events = b.app->open_event_stream("main");
  read_until(events, "retry:");

  // A reminder.
  a.ok("save_reminder", {{"reminder", {{"title", "两台电脑的提醒"}, {"due_at", "2030-01-02 09:30"}}}});
  EXPECT_TRUE(eventually([&] { return holds(b, "list_reminders", "两台电脑的提醒"); }, kReach));
  EXPECT_NE(read_until(events, "event: data-changed").find("event: data-changed"), std::string::npos);

  // A note with a picture: the row, the note's body and the picture's bytes (pictures come with the pull).
  json note = a.ok("save_note", {{"note", {{"title", "带图的笔记"}, {"body", ""}}}});
  const std::string picture_bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(70'000, 'p');
  const std::string picture = a.upload(picture_bytes, "image/png", "photo.png", note["uid"]);
  a.ok("save_note", {{"note", {{"id", note["id"]}, {"title", "带图的笔记"}, {"body", "![](att:" + picture + ")"}}}});
  EXPECT_TRUE(eventually([&] { return holds(b, "list_notes", "带图的笔记"); }, kReach));
  EXPECT_TRUE(eventually([&] { return read_file(b.attachment(picture)).value_or("") == picture_bytes; }, kReach));
  EXPECT_TRUE(holds(b, "list_attachments", picture));

  // A 2FA entry.
  a.ok("add_otps", {{"items", json::array({{{"name", "两台电脑的邮箱"}, {"acct", "me"}, {"secret", "JBSWY3DPEHPK3PXP"}}})}});
  EXPECT_TRUE(eventually([&] { return holds(b, "list_otps", "两台电脑的邮箱"); }, kReach));

  // A synced setting.
  json settings = a.ok("get_settings");
  const int snooze = settings["snooze_min"].get<int>() == 25 ? 30 : 25;
  settings["snooze_min"] = snooze;
  a.ok("save_settings", {{"settings", settings}});
  EXPECT_TRUE(eventually([&] { return b.ok("get_settings")["snooze_min"] == snooze; }, kReach));

  // And the other way round.
  b.ok("save_reminder", {{"reminder", {{"title", "从B来的"}, {"due_at", "2030-01-03 09:30"}}}});
  EXPECT_TRUE(eventually([&] { return holds(a, "list_reminders", "从B来的"); }, kReach));
  ::close(events);

  // The invite was used: a second computer cannot join with it.
  Computer late;
  EXPECT_NE(late.pair(space.invite, testing::kSyncPassword, "电脑D").first, 200);

  // A third computer with a console line (no space key) and the recovery code alone.
  auto line = space.server.invite(false);
  ASSERT_TRUE(line);
  Computer c;
  auto [c_code, c_answer] = c.pair(sync::format_pairing_line(*line), "", "电脑C", space.recovery);
  ASSERT_EQ(c_code, 200) << c_answer.dump();
  EXPECT_TRUE(eventually([&] { return c.online(); }, kReach));
  EXPECT_TRUE(eventually([&] { return holds(c, "list_reminders", "两台电脑的提醒") && holds(c, "list_reminders", "从B来的"); },
                         kReach));
  EXPECT_TRUE(eventually([&] { return holds(c, "list_otps", "两台电脑的邮箱"); }, kReach));
  EXPECT_TRUE(eventually([&] { return read_file(c.attachment(picture)).value_or("") == picture_bytes; }, kReach));
  // Three computers now know one another.
  EXPECT_TRUE(eventually([&] { return a.ok("list_devices").size() == 3; }, kReach));
}

// Files that are not pictures stay on the server until they are wanted: opening, saving out and exporting on the
// other computer fetch them (and the row becomes local); without a way to fetch, the fetch's sentence is shown.
TEST(PairedPrograms, FilesOnlyTheOtherComputerHoldsAreFetchedWhenWanted) {
  PairedPrograms space;
  ASSERT_TRUE(space.ready);
  Computer& a = space.a;
  Computer& b = space.b;
  json note = a.ok("save_note", {{"note", {{"title", "合同"}, {"body", ""}}}});
  const std::string contract(300'000, 'c');
  const std::string offer = "offer bytes";
  const std::string invoice = "invoice bytes";
  const std::string opened_file = a.upload(contract, "application/pdf", "contract.pdf", note["uid"]);
  const std::string saved_file = a.upload(offer, "application/pdf", "offer.pdf", note["uid"]);
  const std::string exported_file = a.upload(invoice, "application/pdf", "invoice.pdf", note["uid"]);
  a.ok("save_note", {{"note",
                      {{"id", note["id"]},
                       {"title", "合同"},
                       {"body", "[c](att:" + opened_file + ") [o](att:" + saved_file + ") [i](att:" + exported_file + ")"}}}});
  ASSERT_TRUE(eventually([&] { return holds(b, "list_attachments", exported_file); }, kReach));
  // The rows came, the files did not (they are not pictures).
  EXPECT_FALSE(fs::exists(b.attachment(opened_file)));
  // Every file is on the server once A has no dirty attachment left: the push uploads before it marks clean.
  ASSERT_TRUE(eventually([&] { return dirty_attachments(a) == 0; }, kReach));

  int events = b.app->open_event_stream("main");
  read_until(events, "retry:");
  // Opening: fetched, then opened through the private copy under its own name.
  EXPECT_EQ(b.ok("open_attachment", {{"file", opened_file}}), false);
  EXPECT_EQ(read_file(b.attachment(opened_file)).value_or(""), contract);
  json opened = b.app->control("opened").second;
  ASSERT_EQ(opened.size(), 1u) << opened.dump();
  EXPECT_EQ(opened[0]["how"], "open");
  EXPECT_EQ(fs::path(opened[0]["target"].get<std::string>()).filename(), "contract.pdf");
  EXPECT_EQ(read_file(opened[0]["target"].get<std::string>()).value_or(""), contract);
  EXPECT_NE(read_until(events, "event: data-changed").find("event: data-changed"), std::string::npos);
  ::close(events);

  // Saving out: fetched, then copied where the dialog says.
  const fs::path target = b.app->home() / "out" / "offer-copy.pdf";
  fs::create_directories(target.parent_path());
  pick_save(b, target);
  EXPECT_EQ(b.ok("save_attachment_as", {{"file", saved_file}}), target.string());
  EXPECT_EQ(read_file(target).value_or(""), offer);
  EXPECT_EQ(read_file(b.attachment(saved_file)).value_or(""), offer);

  // Exporting while online: the missing file is fetched first ("download" progress) and packed.
  const fs::path package = b.app->home() / "export.zip";
  pick_save(b, package);
  json picked = b.ok("export_pick", {{"path", package.string()}});
  int export_events = b.app->open_event_stream("main");
  read_until(export_events, "retry:");
  json summary = b.ok("export_all", {{"path", picked}});
  EXPECT_EQ(summary["missing"], json::array()) << summary.dump();
  EXPECT_EQ(summary["attachments"], 3);
  EXPECT_EQ(read_file(b.attachment(exported_file)).value_or(""), invoice);
  std::string stream = read_until(export_events, R"("stage":"pack")");
  EXPECT_NE(stream.find(R"({"stage":"download","done":0,"total":1})"), std::string::npos) << stream;
  ::close(export_events);
  for (const std::string& file : {opened_file, saved_file, exported_file})
    EXPECT_TRUE(holds(b, "list_attachments", file));

  // A file kept on A only (too large for sync) names A; after stopping sync, the not-set-up sentence.
  const std::string kept = "kept-only-there.pdf";
  {
    auto db = Database::open(b.app->data_folder() / "quibra.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->exec("INSERT INTO attachments(uid,file,mime,size,sha256,created_at,ver,name,only_on,dirty,local_ok) "
                         "SELECT 'kept-1','" + kept + "','application/pdf',1,'x','t','v','k.pdf',uid,0,0 "
                         "FROM devices WHERE name='电脑A'"));
  }
  EXPECT_EQ(b.refused("open_attachment", {{"file", kept}}),
            "这个文件超过了趣布同步单个文件的大小，没有传上来，原文件只在「电脑A」上");
  {
    auto db = Database::open(b.app->data_folder() / "quibra.db");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("UPDATE attachments SET only_on=NULL WHERE uid='kept-1'"));
  }
  EXPECT_EQ(b.refused("save_attachment_as", {{"file", kept}}), "这个文件还没传到服务器，等传上去的那台设备同步完再试");
  EXPECT_EQ(b.ok("sync_stop"), nullptr);
  EXPECT_EQ(b.refused("open_attachment", {{"file", kept}}), "这个文件在别的设备上，这台电脑还没开启同步，下载不了");
  EXPECT_EQ(b.app->control("opened").second.size(), 1u);  // only the contract was ever opened
}

TEST(PairedPrograms, APairingThatFailsAfterLeavingTheOldSetupEndsTheOldSessionAndSaysSo) {
  PairedPrograms space;
  ASSERT_TRUE(space.ready);
  Computer& a = space.a;
  Computer& b = space.b;
  json line = a.ok("sync_invite");
  ASSERT_TRUE(line.contains("code"));
  // B's key file cannot be read or written any more (a folder stands in its place): the new pairing fails once
  // the old setup is gone.
  const fs::path keys = b.app->home() / "data" / "app.quibra" / "keys" / "credentials";
  ASSERT_TRUE(fs::is_regular_file(keys));
  fs::remove(keys);
  fs::create_directories(keys / "in-the-way");
  auto [status, answer] = b.pair(line["code"].get<std::string>(), testing::kSyncPassword, "电脑B");
  EXPECT_EQ(status, 400) << answer.dump();
  EXPECT_TRUE(answer.get<std::string>().starts_with("保存密钥到密钥文件失败")) << answer.dump();
  // The old session does not go on as if nothing happened: the status leaves "online" and says where B stands.
  EXPECT_TRUE(eventually([&] { return b.state() != "online" && b.state() != "connecting"; }, kReach))
      << b.ok("sync_status").dump();
  EXPECT_EQ(b.state(), "off");
}

TEST(PairedPrograms, ARefusalInTheWelcomeChangesTheStateAndKeepsTheAccountShown) {
  PairedPrograms space({"--test-hooks"});
  ASSERT_TRUE(space.ready);
  Computer& a = space.a;
  ASSERT_EQ(space.server.control("max-image 5000000"), "ok");
  a.ok("sync_now");
  ASSERT_TRUE(eventually([&] {
    json status = a.ok("sync_status");
    return status["state"] == "online" && status["account"].is_object() && status["account"]["max_image"] == 5000000;
  }, kReach)) << a.ok("sync_status").dump();

  ASSERT_EQ(space.server.control("max-image off"), "ok");
  ASSERT_EQ(space.server.control("refuse revoked 这台电脑被作废了"), "ok");
  a.ok("sync_now");
  json status;
  ASSERT_TRUE(eventually([&] {
    status = a.ok("sync_status");
    return status["state"] == "offline" && status["refused"] == "revoked";
  }, kReach)) << a.ok("sync_status").dump();
  EXPECT_EQ(status["error"], "这台电脑被作废了");
  ASSERT_TRUE(status["account"].is_object()) << status.dump();
  EXPECT_EQ(status["account"]["max_image"], 5000000);
}

}  // namespace
}  // namespace quibra
