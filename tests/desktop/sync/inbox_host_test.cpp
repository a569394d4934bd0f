// The phone inbox, the phones and the computers of a space through the real programs: quibra-test against the real
// quibra-server (with its web route, where phones upload) on loopback, and a test phone (tests/desktop/sync/
// test_phone.py on Debian's python3-nacl) that seals items to the space's inbox key as a phone does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "support/running_app.h"
#include "support/server_process.h"
#include "support/test_server.h"
#include "support/x_session.h"
#include "sync/conn/pairing_line.h"

extern char** environ;

namespace quibra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::RunningApp;

const std::string kTls = std::string(QUIBRA_FIXTURES) + "/../sync/fixtures/tls/";
const std::string kPhone = std::string(QUIBRA_FIXTURES) + "/sync/test_phone.py";

// The server with its web route on a port of its own; its welcome announces https://127.0.0.1:<that port>.
std::unique_ptr<sync::testing::ServerProcess> start_server(const fs::path& data) {
  return std::make_unique<sync::testing::ServerProcess>(
      data, std::vector<std::string>{"--tls-port", "0", "--cert", kTls + "localhost.pem", "--key", kTls + "localhost.key"});
}

std::unique_ptr<RunningApp> start_computer() {
  auto app = std::make_unique<RunningApp>(std::vector<std::string>{}, fs::path{}, QUIBRA_TEST_BINARY);
  EXPECT_TRUE(app->open("main"));
  return app;
}

// Pairs the computer with a console invite; gives the recovery code when it made the space.
json pair(RunningApp& app, sync::testing::ServerProcess& server, bool new_space, const std::string& name,
          const json& recovery = nullptr) {
  auto line = server.invite(new_space);
  EXPECT_TRUE(line);
  json body{{"code", sync::format_pairing_line(*line)}, {"password", new_space ? "password1" : ""}, {"name", name},
            {"replace", false}, {"recovery", recovery}};
  auto [code, answer] = app.call("main", "sync_pair", body.dump());
  EXPECT_EQ(code, 200) << answer.dump();
  return answer;
}

json status(RunningApp& app) { return app.call("main", "sync_status").second; }

bool online(RunningApp& app) { return status(app)["state"] == "online"; }

// Runs the test phone with `args`; gives its answers, one per upload.
std::vector<json> phone(std::vector<std::string> args) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  args.insert(args.begin(), {"/usr/bin/python3", kPhone});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int wstatus = 0;
  if (pid > 0) waitpid(pid, &wstatus, 0);
  std::vector<json> answers;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) answers.push_back(json::parse(text.substr(at, end - at), nullptr, false));
    at = end + 1;
  }
  return answers;
}

// One upload; the server's answer status (0 when the phone did not run).
int send_item(const std::string& link, std::vector<std::string> args) {
  args.insert(args.begin(), {"--link", link, "--ca", kTls + "test-ca.pem"});
  auto answers = phone(std::move(args));
  return answers.size() == 1 && answers[0].is_object() ? answers[0]["status"].get<int>() : 0;
}

json inbox(RunningApp& app) { return app.call("main", "inbox_list").second; }

// The texts of the items listed.
std::vector<std::string> inbox_texts(RunningApp& app) {
  std::vector<std::string> texts;
  for (const auto& item : inbox(app)) texts.push_back(item["text"]);
  return texts;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

fs::path write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A phone leaves a text with a link and a picture; the computer takes it, stores the picture as it was sent and
// lists the item; made into a note, the link carries its page title and the picture its reference.
TEST(InboxHost, APhoneItemWithAPictureAndALinkBecomesANote) {
  sync::testing::TempFolder server_data;
  auto server = start_server(server_data.path());
  ASSERT_TRUE(server->running());
  ASSERT_NE(server->tls_port(), 0);
  auto a = start_computer();
  pair(*a, *server, true, "电脑A");
  ASSERT_TRUE(testing::eventually([&] { return online(*a); }));

  auto [added_code, added] = a->call("main", "phone_add", R"({"name":"  "})");
  ASSERT_EQ(added_code, 200) << added.dump();
  const std::string link = added["url"];
  EXPECT_TRUE(link.starts_with("https://127.0.0.1:" + std::to_string(server->tls_port()) + "/m/#t=")) << link;
  EXPECT_EQ(added["ca_url"], "");
  auto phones = a->call("main", "phone_list").second;
  ASSERT_EQ(phones.size(), 1u) << phones.dump();
  EXPECT_EQ(phones[0]["name"], "iPhone");
  EXPECT_EQ(phones[0]["id"], added["id"]);

  testing::TestServer site;
  site.route("/page", 200, "<html><head><title>小猫 [大图]</title></head></html>", {{"Content-Type", "text/html"}});
  const std::string url = site.url("/page");
  sync::testing::TempFolder files;
  const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(70000, '\x07');
  const fs::path shot = write_file(files.path() / "shot.JPG", picture);
  ASSERT_EQ(send_item(link, {"--text", "  看 " + url + "\n", "--sent-at", "2030-05-20 08:30:00", "--file",
                             "image/png:shot.JPG:" + shot.string()}),
            200);

  ASSERT_TRUE(testing::eventually([&] { return inbox(*a).size() == 1; })) << inbox(*a).dump();
  const json item = inbox(*a)[0];
  EXPECT_EQ(item["text"], "看 " + url);
  EXPECT_EQ(item["sent_at"], "2030-05-20 08:30:00");
  EXPECT_EQ(item["phone"], added["id"]);
  const std::string uid = item["uid"];
  ASSERT_EQ(item["images"], json::array({uid + "-00.png"}));
  std::ifstream stored(a->data_folder() / "attachments" / (uid + "-00.png"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), picture);
  // The picture's name on the phone says nothing and is not kept.
  auto attachments = a->call("main", "list_attachments").second;
  ASSERT_EQ(attachments.size(), 1u) << attachments.dump();
  EXPECT_EQ(attachments[0]["name"], "");
  EXPECT_EQ(attachments[0]["mime"], "image/png");

  auto [note_code, note_id] = a->call("main", "inbox_to_note", json{{"id", item["id"]}}.dump());
  ASSERT_EQ(note_code, 200) << note_id.dump();
  auto note = a->call("main", "get_note", json{{"id", note_id}}.dump()).second;
  EXPECT_EQ(note["title"], "看 " + url);
  EXPECT_EQ(note["body"], "看 [小猫 【大图】](" + url + ")\n\n![](att:" + uid + "-00.png)");
  EXPECT_EQ(inbox(*a), json::array());
  // Taken once: the server no longer holds it, so the next session brings nothing back.
  const auto notes = a->call("main", "list_notes").second.size();
  a->call("main", "sync_now");
  ASSERT_TRUE(testing::eventually([&] { return online(*a); }));
  EXPECT_EQ(a->call("main", "list_notes").second.size(), notes);
  EXPECT_EQ(a->call("main", "list_attachments").second.size(), 1u);
}

// A damaged item never stops sync: it is skipped and the items after it arrive; an item whose picture this
// computer cannot store (a file where its attachments folder should be) stays on the server, is logged once and
// shown in the status while sync goes on, and is taken once the computer can store it again.
TEST(InboxHost, ItemsThatCannotBeTakenAreSkippedAndSyncGoesOn) {
  sync::testing::TempFolder server_data;
  auto server = start_server(server_data.path());
  ASSERT_TRUE(server->running());
  auto a = start_computer();
  pair(*a, *server, true, "电脑A");
  ASSERT_TRUE(testing::eventually([&] { return online(*a); }));
  const std::string link = a->call("main", "phone_add", R"({"name":"我的手机"})").second["url"];

  ASSERT_EQ(send_item(link, {"--text", "坏的", "--damage"}), 200);
  ASSERT_EQ(send_item(link, {"--text", "没有头", "--head", "{\"text\":\"a\",\"text\":\"b\"}"}), 200);
  ASSERT_EQ(send_item(link, {"--text", "第一条"}), 200);
  ASSERT_TRUE(testing::eventually([&] { return inbox_texts(*a) == std::vector<std::string>{"第一条"}; }))
      << inbox(*a).dump();
  EXPECT_EQ(status(*a)["state"], "online");
  EXPECT_EQ(status(*a)["error"], nullptr);

  const fs::path attachments = a->data_folder() / "attachments";
  fs::remove_all(attachments);
  write_file(attachments, "in the way");
  sync::testing::TempFolder files;
  const fs::path photo = write_file(files.path() / "p.jpg", std::string(5000, 'j'));
  ASSERT_EQ(send_item(link, {"--file", "image/jpeg:p.jpg:" + photo.string()}), 200);
  ASSERT_TRUE(testing::eventually(
      [&] { return status(*a)["error"].dump().find("手机发来的一条没存下") != std::string::npos; }))
      << status(*a).dump();
  EXPECT_EQ(status(*a)["state"], "online");
  ASSERT_EQ(send_item(link, {"--text", "第二条"}), 200);
  ASSERT_TRUE(testing::eventually([&] { return inbox(*a).size() == 2; })) << inbox(*a).dump();
  EXPECT_EQ(inbox_texts(*a), (std::vector<std::string>{"第一条", "第二条"}));
  // A new session tries the held item again; it fails the same way and is not logged again.
  a->call("main", "sync_now");
  ASSERT_TRUE(testing::eventually([&] { return online(*a); }));
  ASSERT_TRUE(testing::eventually([&] { return status(*a)["error"] != nullptr; }));
  EXPECT_EQ(count_of(a->log_text(), "[同步] 手机发来的一条没存下"), 1u) << a->log_text();
  EXPECT_EQ(count_of(a->log_text(), "[同步] 收件箱里有一条打不开，跳过了"), 2u) << a->log_text();

  fs::remove(attachments);
  a->call("main", "sync_now");
  ASSERT_TRUE(testing::eventually([&] { return inbox(*a).size() == 3; })) << inbox(*a).dump();
  EXPECT_TRUE(testing::eventually([&] { return online(*a) && status(*a)["error"] == nullptr; }));
  const json held = inbox(*a)[2];
  EXPECT_EQ(held["text"], "");
  EXPECT_EQ(held["images"], json::array({held["uid"].get<std::string>() + "-00.jpg"}));
  EXPECT_TRUE(fs::is_regular_file(attachments / (held["uid"].get<std::string>() + "-00.jpg")));

  // Done and deleted items leave the list; a deleted item's picture is purged with it.
  ASSERT_EQ(a->call("main", "inbox_done", json{{"id", inbox(*a)[0]["id"]}}.dump()).second, nullptr);
  ASSERT_EQ(a->call("main", "inbox_delete", json{{"id", held["id"]}}.dump()).second, nullptr);
  EXPECT_EQ(inbox_texts(*a), std::vector<std::string>{"第二条"});
  EXPECT_EQ(a->call("main", "list_attachments").second, json::array());
  EXPECT_EQ(a->call("main", "inbox_delete", R"({"id":999})").second, nullptr);
}

// Phones and computers of a space are listed and revoked: a revoked phone's upload is turned away, and a revoked
// computer's next link is refused. The account's contact address and a support code come from the server.
TEST(InboxHost, PhonesAndComputersAreListedAndRevoked) {
  sync::testing::TempFolder server_data;
  auto server = start_server(server_data.path());
  ASSERT_TRUE(server->running());
  auto a = start_computer();
  auto b = start_computer();
  const json recovery = pair(*a, *server, true, "电脑A");
  pair(*b, *server, false, "电脑B", recovery);
  ASSERT_TRUE(testing::eventually([&] { return online(*a) && online(*b); }));

  auto pcs = a->call("main", "pc_list").second;
  ASSERT_EQ(pcs.size(), 2u) << pcs.dump();
  const json& me = pcs[0]["me"] == true ? pcs[0] : pcs[1];
  const json& other = pcs[0]["me"] == true ? pcs[1] : pcs[0];
  EXPECT_EQ(me["name"], "电脑A");
  EXPECT_EQ(other["name"], "电脑B");
  EXPECT_EQ(other["me"], false);

  auto added = a->call("main", "phone_add", R"({"name":" 小米 "})").second;
  EXPECT_EQ(a->call("main", "phone_list").second[0]["name"], " 小米 ");
  ASSERT_EQ(send_item(added["url"], {"--text", "在吗"}), 200);
  EXPECT_EQ(send_item(added["url"], {"--text", "冒充", "--token", "not-a-token"}), 401);
  EXPECT_EQ(send_item(added["url"], {"--raw-size", "71"}), 400);  // shorter than any sealed item
  ASSERT_EQ(b->call("main", "phone_revoke", json{{"id", added["id"]}}.dump()).second, nullptr);
  EXPECT_EQ(a->call("main", "phone_list").second, json::array());
  EXPECT_EQ(send_item(added["url"], {"--text", "还在吗"}), 401);
  auto [unknown_code, unknown] = a->call("main", "phone_revoke", json{{"id", added["id"]}}.dump());
  EXPECT_EQ(unknown_code, 400);
  EXPECT_EQ(unknown, "没有这部手机");

  auto [email_code, account] = a->call("main", "official_email", R"({"email":"  me@example.com "})");
  ASSERT_EQ(email_code, 200) << account.dump();
  EXPECT_EQ(account["email"], "me@example.com");
  EXPECT_EQ(a->call("main", "official_account").second["email"], "me@example.com");
  EXPECT_EQ(status(*a)["account"]["email"], "me@example.com");
  auto [bad_code, bad] = a->call("main", "official_email", R"({"email":"me@example"})");
  EXPECT_EQ(bad_code, 400);
  EXPECT_EQ(bad, "邮箱的格式不对，写成 name@example.com 这样");
  EXPECT_EQ(a->call("main", "official_email", R"({"email":null})").second["email"], nullptr);
  auto support = a->call("main", "official_support_code").second;
  EXPECT_EQ(support["code"].get<std::string>().size(), 10u) << support.dump();
  EXPECT_EQ(support["expires_at"].get<std::string>().size(), 16u);

  ASSERT_EQ(a->call("main", "pc_revoke", json{{"id", other["id"]}}.dump()).second, nullptr);
  EXPECT_EQ(a->call("main", "pc_list").second.size(), 1u);
  EXPECT_EQ(a->call("main", "official_account").second["devices"], 1);
  b->call("main", "sync_now");
  const std::string refused = "这台电脑已经被移出同步空间，需要重新配对";
  EXPECT_TRUE(testing::eventually([&] { return status(*b)["state"] == "offline" && status(*b)["error"] == refused; }))
      << status(*b).dump();
  auto [b_code, b_answer] = b->call("main", "pc_list");
  EXPECT_EQ(b_code, 400);
  EXPECT_EQ(b_answer, refused);
}

}  // namespace
}  // namespace quibra
