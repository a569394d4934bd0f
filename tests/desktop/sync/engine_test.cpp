// Two computers against the real quibra-server on loopback: A sets the space up and pushes one row of every kind
// sealed with the data key; B pulls, opens and merges them. Records sealed wrongly are refused and counted;
// attachment contents arrive whole or not at all; a new password opens the space on B and the old one does not.
#include "sync/engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "db/kv.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "sample_rows.h"
#include "support/server_process.h"
#include "support/temp_folder.h"
#include "sync/conn/base64.h"
#include "sync/keys.h"
#include "sync/password_change.h"
#include "sync/payload.h"

namespace quibra {
namespace {

namespace fs = std::filesystem;

// The span only borrows the text, so the string must outlive it. The calls here that pass a fresh
// `seal_box` result use the span within the same expression, while that temporary still lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A file that can't be opened reads as an empty string, so tests that expect no file ask
// `fs::exists` instead of comparing contents.
std::string content_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One computer: its own data folder and database, its credential file, and its device key.
struct Computer {
  // `folder` has to stay above the members built from its path: they are initialised after it and
  // destroyed before it.
  testing::TempFolder folder{"quibra-engine"};
  fs::path data = folder.path / "data";
  Locked<Database> db;
  CredentialStore credentials{folder.path / "keys", nullptr};
  sync::LinkEnvironment link;
  sync::KeyPair device = sync::new_noise_keypair();
  std::string device_id;
  sync::testing::TestClient client;  // the io_context its links live on

  // The data folder must exist before `open_database` puts the database in it. A failure throws
  // because gtest's ASSERT macros can't be used in a constructor.
  explicit Computer(std::string id) : device_id(std::move(id)) {
    fs::create_directories(data / "attachments");
    auto opened = open_database(data);
    if (!opened) throw std::runtime_error(opened.error());
    db.with([&](Database& d) { d = std::move(*opened); });
    link.log = [](std::string_view) {};
  }
  SyncDeps deps() { return SyncDeps{db, data, device_id, credentials, link}; }
  // Runs one operation to its end on this computer's io_context.
  template <class T>
  T run(asio::awaitable<T> op) {
    return client.run(std::move(op));
  }
  // Stores what later one-off requests look up: the server's address and key under "sync" in the
  // database, and the device's secret key in the credential store. The data key and space key are
  // saved separately by `SetUp`. A failed write throws from `.value()` and ends the test.
  void store_setup(const sync::PairingLine& line, std::string name) {
    SyncConfig config{line.host, line.port, sync::base64_url_nopad(line.server_key), std::move(name), ""};
    db.with([&](Database& d) { return kv_set(d, "sync", write_sync_config(config)); }).value();
    credentials
        .save_secret(kDeviceKeyEntry, SecretBytes(std::string(device.secret.begin(), device.secret.end())))
        .value();
  }
  // A link as this computer (with an invite while pairing).
  std::expected<sync::LinkAndWelcome, std::string> connect(const sync::PairingLine& line,
                                                           std::optional<std::string> invite) {
    // The key text in this config stays empty because the server's raw key is passed as its own
    // argument. The same device key pair is used each time, which lets a computer that paired with
    // an invite connect later without one.
    SyncConfig config{line.host, line.port, "", device_id, ""};
    return run(connect_with_config(std::move(invite), std::nullopt, config, device.secret, line.server_key,
                                   std::string(kNotAcceptedText), link));
  }
  std::string query(const std::string& sql) {
    return db.with([&](Database& d) {
      auto s = d.prepare(sql);
      return s && s->step().value_or(false) ? s->column_text(0) : std::string("<none>");
    });
  }
};

// The server, A who set the space up, and B who joined with A's space key.
class TwoComputers : public ::testing::Test {
 protected:
  // The order matters: A has to set the space up before B connects, because B's welcome must
  // already carry the salt and box1 that B opens. Afterwards both computers hold the same data key
  // and space key in their credential stores.
  void SetUp() override {
    ASSERT_TRUE(server.running());
    auto line = server.invite(true);
    ASSERT_TRUE(line);
    first_line = *line;
    auto keys = new_space_keys("password1", true);
    ASSERT_TRUE(keys) << keys.error();
    data_key = keys->data_key;
    space_key = *keys->space_key;
    {
      auto linked = a.connect(first_line, first_line.invite);
      ASSERT_TRUE(linked) << linked.error();
      // The first device to pair finds no space in its welcome; that is the state in which
      // `SetupSpace` is sent.
      ASSERT_TRUE(linked->welcome.space.empty());
      auto setup = a.run(request_reply(
          linked->link, sync::msg::SetupSpace{keys->salt_text, keys->box1, keys->box2,
                                              recovery_login_proof(keys->recovery_code.view()), std::nullopt}));
      ASSERT_TRUE(setup && std::holds_alternative<sync::msg::Ok>(*setup));
    }
    a.store_setup(first_line, "电脑A");
    ASSERT_TRUE(a.credentials.save_secret(kDataKeyEntry, data_key));
    ASSERT_TRUE(a.credentials.save_secret(kSpaceKeyEntry, space_key));

    auto second = server.invite(false);
    ASSERT_TRUE(second);
    auto linked = b.connect(*second, second->invite);
    ASSERT_TRUE(linked) << linked.error();
    // B gets the data key by opening box1 with the password and the space key, not by copying the
    // fixture's `data_key`. Only the space key is handed over directly. A wrong box or salt on the
    // server would therefore fail here, before the test body runs.
    auto unlocked = unlock_space_box("password1", *linked->welcome.space.salt, *linked->welcome.space.box1, space_key);
    ASSERT_TRUE(unlocked) << unlocked.error();
    b.store_setup(*second, "电脑B");
    ASSERT_TRUE(b.credentials.save_secret(kDataKeyEntry, *unlocked));
    ASSERT_TRUE(b.credentials.save_secret(kSpaceKeyEntry, space_key));
  }

  // Opens a new link for each request. `first_line` serves both computers because `connect` takes
  // only the host, port and server key from it, and a failed link comes back as the same kind of
  // error as a failed request.
  std::expected<sync::Msg, std::string> ask_as(Computer& c, sync::Msg message) {
    auto linked = c.connect(first_line, std::nullopt);
    if (!linked) return std::unexpected(linked.error());
    return c.run(request_reply(linked->link, std::move(message)));
  }
  // A failed ASSERT in this helper returns from the helper only; the calling test is marked failed
  // but goes on with its next line.
  void push(std::vector<sync::Record> records) {
    auto acks = ask_as(a, sync::msg::Push{std::move(records)});
    ASSERT_TRUE(acks) << acks.error();
    ASSERT_TRUE(std::holds_alternative<sync::msg::Acks>(*acks));
  }
  // A's sealed content of an attachment, put on the server in pieces of 262,144 bytes.
  void upload(std::string_view uid, std::string_view bytes) {
    // The content is sealed once as a whole and then cut, so offsets count sealed bytes and no
    // piece can be opened alone. For 600,000 bytes the pieces start at 0, 262144 and 524288;
    // `substr` shortens the last one, and only that one has `at + piece.size() == sealed.size()`
    // and is sent as the final piece.
    const std::string sealed = seal_box(data_key, bytes, attachment_associated_data(uid));
    auto linked = a.connect(first_line, std::nullopt);
    ASSERT_TRUE(linked) << linked.error();
    for (std::size_t at = 0; at < sealed.size(); at += 262144) {
      const std::string_view piece = std::string_view(sealed).substr(at, 262144);
      auto put = a.run(request_reply(
          linked->link, sync::msg::FilePut{std::string(uid), at, sync::base64_standard(bytes_of(piece)),
                                           at + piece.size() == sealed.size()}));
      ASSERT_TRUE(put && std::holds_alternative<sync::msg::Ok>(*put));
    }
  }
  // Each pull uses a new link, so what carries over from one pass to the next on B's side is in
  // its database, including the cursor kept as `sync_seq`.
  std::expected<PullOutcome, std::string> pull_on_b() {
    auto linked = b.connect(first_line, std::nullopt);
    if (!linked) return std::unexpected(linked.error());
    return b.run(pull_changes(linked->link, data_key, b.db, b.data));
  }
  // A makes one row of every kind and pushes them sealed.
  void push_sample_rows() {
    int n = 0;
    for (const auto& row : testing::sample_rows()) {
      // The counter is padded to three digits, so the rows get distinct versions from
      // 1900000000001 to 1900000000007 that sort the same as text and as numbers.
      const std::string ver = fmt::format("1900000000{:03}-0000-aaaaaaaaaaaa", ++n);
      ASSERT_TRUE(a.db.with([&](Database& d) { return apply_sync_record(d, a.data, ver, row); }).value());
    }
    // The rows are read back from A's database before sealing, so B is later compared with what A
    // really stored and not with the sample values.
    std::vector<sync::Record> sealed;
    for (const auto& row : rows_of(a)) sealed.push_back(seal_sync_record(data_key, row).value());
    ASSERT_EQ(sealed.size(), 7u);
    push(sealed);
  }
  std::vector<SyncRow> rows_of(Computer& c) {
    return c.db.with([](Database& d) { return read_sync_rows(d, kAllRows, "", 1000); }).value();
  }

  // The folder is declared before the server, which needs its path to start and is destroyed
  // before it.
  sync::testing::TempFolder server_data;
  sync::testing::ServerProcess server{server_data.path(), {"--test-hooks"}};
  sync::PairingLine first_line;
  SecretBytes data_key, space_key;
  // These ids are also data: A's is the last part of the versions the tests write, and the
  // `only_on` cases below depend on which id is B's own.
  Computer a{"aaaaaaaaaaaa"}, b{"bbbbbbbbbbbb"};
};

TEST_F(TwoComputers, EveryKindMadeOnOneIsMergedOnTheOtherAsItWas) {
  const std::string picture(600000, 'p');  // three pieces on the server
  std::ofstream(a.data / "attachments" / "att-1.png", std::ios::binary) << picture;
  push_sample_rows();
  // The content has to be on the server before B pulls, since the pass itself fetches pictures.
  upload("att-1", picture);

  auto pulled = pull_on_b();
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_TRUE(pulled->changed);
  EXPECT_EQ(pulled->refused, 0);
  auto sent = rows_of(a), received = rows_of(b);
  ASSERT_EQ(received.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].ver, sent[i].ver) << sent[i].uid;
    EXPECT_EQ(encode_sync_record(received[i].payload).value(), encode_sync_record(sent[i].payload).value());
  }
  // Seven records went to a fresh server, so the cursor stands at the seventh.
  EXPECT_EQ(b.query("SELECT value FROM kv WHERE key='sync_seq'"), "7");
  EXPECT_EQ(b.query("SELECT dirty FROM notes WHERE uid='note-1'"), "0");
  // The picture came with the pass, whole.
  EXPECT_EQ(content_of(b.data / "attachments" / "att-1.png"), picture);
  EXPECT_EQ(b.query("SELECT local_ok FROM attachments WHERE uid='att-1'"), "1");

  // A second pass finds nothing new.
  auto again = pull_on_b();
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->changed);
}

TEST_F(TwoComputers, AFailedMergeLeavesNeitherTheBatchNorItsCursor) {
  push_sample_rows();
  // The trigger makes one insert fail while the pulled rows are being merged, and its message
  // comes back as the pull's error. The missing reminders and the missing cursor show that rows
  // and cursor are kept or dropped together; a cursor stored alone would make the next pull skip
  // these records for good.
  b.db.with([](Database& d) {
    return d.exec("CREATE TRIGGER refuse_otps BEFORE INSERT ON otps BEGIN SELECT RAISE(ABORT, 'no otps here'); END");
  }).value();
  auto failed = pull_on_b();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no otps here");
  EXPECT_EQ(b.query("SELECT count(*) FROM reminders"), "0");
  EXPECT_EQ(b.query("SELECT value FROM kv WHERE key='sync_seq'"), "<none>");
  b.db.with([](Database& d) { return d.exec("DROP TRIGGER refuse_otps"); }).value();
  auto pulled = pull_on_b();
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(rows_of(b).size(), 7u);
}

TEST_F(TwoComputers, ASilentServerIsNoAnswer) {
  // The delay has to outlast the 200 ms that the request below waits, or the ping would be
  // answered and the test would fail.
  ASSERT_EQ(server.control("delay 2000"), "ok");
  sync::Msg ping = sync::msg::Ping{};
  auto quiet = b.run(server_request(b.deps(), ping, std::chrono::milliseconds(200)));
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error(), "服务器没有回应");
}

TEST_F(TwoComputers, RecordsSealedForAnotherRecordAreRefusedAndCounted) {
  auto rows = testing::sample_rows();
  // The payload, the uid and the version are separate arguments so that a record can disagree with
  // its own seal in exactly one of them.
  auto sealed_as = [&](const SyncPayload& payload, std::string_view uid, std::string_view ver) {
    const std::string plaintext = encode_sync_record(payload).value();
    const std::string box = seal_box(data_key, plaintext, record_associated_data(uid, ver));
    return sync::base64_standard(bytes_of(box));
  };
  const SDevice device{"dev-good", "好的"};
  const std::string ver = "1900000000100-0000-aaaaaaaaaaaa";
  std::string flipped = seal_box(data_key, encode_sync_record(SDevice{"dev-flip", "x"}).value(),
                                 record_associated_data("dev-flip", ver));
  // Flipping one bit keeps the length, and the result is still encoded as proper base64, so the
  // damage shows only when the box is opened.
  flipped[30] ^= 0x01;
  std::vector<sync::Record> records = {
      {"dev-uid", ver, 0, sealed_as(SDevice{"dev-uid", "x"}, "dev-other", ver)},       // sealed for another uid
      {"dev-ver", ver, 0, sealed_as(SDevice{"dev-ver", "x"}, "dev-ver", "1-0-x")},     // sealed for another ver
      {"dev-flip", ver, 0, sync::base64_standard(bytes_of(flipped))},                 // one flipped byte
      {"dev-named", ver, 0, sealed_as(SDevice{"dev-else", "x"}, "dev-named", ver)},   // a row of another uid
      {"dev-key", ver, 0, sync::base64_standard(bytes_of(seal_box(space_key, encode_sync_record(
                                                    SDevice{"dev-key", "x"}).value(),
                                                    record_associated_data("dev-key", ver))))},  // another key
      {"dev-text", ver, 0, "not base64"},
      {"dev-good", ver, 0, sealed_as(device, "dev-good", ver)},
  };
  // `push` expects acknowledgements even for these records, so the refusals counted below are made
  // by B while it opens them.
  push(records);
  // Seven records in pages of two give 2 + 2 + 2 + 1. The first three batches hold nothing but
  // refused records and the good one comes alone in the last, so B reaches it only if the cursor
  // also moves past batches with nothing to merge.
  ASSERT_EQ(server.control("page 2"), "ok");  // four batches, each with its cursor
  auto pulled = pull_on_b();
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(pulled->refused, 6);
  EXPECT_EQ(b.query("SELECT group_concat(uid) FROM devices"), "dev-good");
  // The cursor passed the refused records: they are not asked for again.
  EXPECT_EQ(b.query("SELECT value FROM kv WHERE key='sync_seq'"), "7");
}

TEST_F(TwoComputers, AttachmentsOnDemandArriveWholeOrLeaveNothing) {
  std::string document(700000, '\0');
  // The pattern repeats every 251 bytes, and a piece of 262,144 bytes is not a multiple of that
  // (the remainder is 100). Pieces joined in the wrong order or at a wrong offset therefore give
  // different bytes, which a document of one repeated letter would not show.
  for (std::size_t i = 0; i < document.size(); ++i) document[i] = static_cast<char>(i * 31 % 251);
  SAttachment pdf;
  pdf.uid = "att-doc";
  pdf.file = "att-doc.pdf";
  pdf.name = "合同.pdf";
  pdf.mime = "application/pdf";
  pdf.size = static_cast<std::int64_t>(document.size());
  pdf.sha256 = "x";
  pdf.created_at = "2030-01-01 09:00:00";
  const std::string ver = "1900000000200-0000-aaaaaaaaaaaa";
  push({seal_sync_record(data_key, SyncRow{pdf, pdf.uid, ver, "attachments"}).value()});
  auto pulled = pull_on_b();
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(b.query("SELECT local_ok FROM attachments WHERE uid='att-doc'"), "0");  // not a picture: on demand

  auto fetch = [&] { return b.run(fetch_attachment_on_demand(b.deps(), pdf.uid, pdf.file)); };
  auto not_yet = fetch();
  ASSERT_FALSE(not_yet);
  EXPECT_EQ(not_yet.error(), "这个文件还没传到服务器，等传上去的那台设备同步完再试");

  upload(pdf.uid, document);
  const fs::path target = b.data / "attachments" / pdf.file;
  const char* cuts[] = {"cut", "drop-after 2"};  // the first piece cut, or the link gone after the second piece
  for (const char* cut : cuts) {
    ASSERT_EQ(server.control(cut), "ok");
    auto broken = fetch();
    ASSERT_FALSE(broken) << cut;
    EXPECT_FALSE(fs::exists(target)) << cut;
    EXPECT_EQ(b.query("SELECT local_ok FROM attachments WHERE uid='att-doc'"), "0") << cut;
    // The drop setting must not outlast its round: the fetch at the end of the test needs a link
    // that stays up.
    ASSERT_EQ(server.control("drop-after 0"), "ok");
  }
  // Any entry at all is a failure, which also catches a partial file left under some other name
  // than `target`.
  for (const auto& entry : fs::directory_iterator(b.data / "attachments")) ADD_FAILURE() << entry.path();

  // Files too large for sync stay on the computer that has them, and the text says which one.
  struct Kept {
    std::string only_on, text;
  };
  const Kept kept[] = {
      {"bbbbbbbbbbbb", "这个文件超过了趣布同步单个文件的大小，没有传上去，原文件只在这台电脑上"},
      {"cccccccccccc", "这个文件超过了趣布同步单个文件的大小，没有传上来，原文件只在「另一台电脑」上"},
      {"aaaaaaaaaaaa", "这个文件超过了趣布同步单个文件的大小，没有传上来，原文件只在「电脑A」上"},
  };
  // This row is what lets the third case name 电脑A. The id of the second case has no device row, so
  // its text falls back to 另一台电脑, and the first case is B's own id.
  b.db.with([&](Database& d) { return apply_sync_record(d, b.data, ver, SDevice{"aaaaaaaaaaaa", "电脑A"}); }).value();
  for (const auto& k : kept) {
    SAttachment big = pdf;
    big.uid = "att-big-" + k.only_on;
    big.file = big.uid + ".mp4";
    big.only_on = k.only_on;
    ASSERT_TRUE(b.db.with([&](Database& d) { return apply_sync_record(d, b.data, ver, big); }).value());
    auto refused = b.run(fetch_attachment_on_demand(b.deps(), big.uid, big.file));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), k.text);
  }

  // The same attachment now arrives whole, so the broken attempts left nothing behind that blocks
  // a later one.
  auto fetched = fetch();
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(content_of(target), document);
  EXPECT_EQ(b.query("SELECT local_ok FROM attachments WHERE uid='att-doc'"), "1");
}

TEST_F(TwoComputers, ANewPasswordOpensTheSpaceAndTheOldOneNoLonger) {
  auto refused = a.run(change_sync_password(a.deps(), "short"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "同步密码至少 8 位");
  // This password has exactly eight characters, counting the space and the digit, so it sits on
  // the lower limit.
  auto changed = a.run(change_sync_password(a.deps(), "新的同步密码 2"));
  ASSERT_TRUE(changed) << changed.error();

  // B connects again because the salt and boxes arrive in the welcome; the one it got in `SetUp`
  // belongs to the old password.
  auto linked = b.connect(first_line, std::nullopt);
  ASSERT_TRUE(linked) << linked.error();
  const auto& space = linked->welcome.space;
  auto opened = unlock_space_box("新的同步密码 2", *space.salt, *space.box1, space_key);
  ASSERT_TRUE(opened) << opened.error();
  // The data key itself stays the same and is only boxed anew, so records sealed before the change
  // can still be opened.
  EXPECT_EQ(opened->str(), data_key.str());
  auto old = unlock_space_box("password1", *space.salt, *space.box1, space_key);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), "同步密码不对");
  EXPECT_FALSE(space.box3);  // a self-run server: no join box
}

TEST_F(TwoComputers, OneOffRequestsNeedASetupAndAnAcceptedDevice) {
  auto answered = b.run(server_request(b.deps(), sync::msg::PcList{}));
  ASSERT_TRUE(answered) << answered.error();
  const auto& pcs = std::get<sync::msg::Pcs>(answered->reply).pcs;
  ASSERT_EQ(pcs.size(), 2u);
  std::string b_id;
  // `me` marks the computer that asked, so B has to request the list to learn its own id on the
  // server, which A then revokes.
  for (const auto& pc : pcs)
    if (pc.me) b_id = pc.id;
  ASSERT_FALSE(b_id.empty());
  auto revoked = a.run(server_request(a.deps(), sync::msg::PcRevoke{b_id}));
  ASSERT_TRUE(revoked) << revoked.error();
  auto after = b.run(server_request(b.deps(), sync::msg::Ping{}));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "这台电脑已经被移出同步空间，需要重新配对");

  // B still has its server setup and is still revoked, yet the error changes to the folder one:
  // folder mode is decided before the server is asked.
  b.db.with([](Database& d) { return kv_set(d, "sync_folder", R"({"dir":"/x","name":"B"})"); }).value();
  auto folder = b.run(server_request(b.deps(), sync::msg::Ping{}));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "网盘文件夹方式用不了这个：手机和配对码要连服务器（自建服务器或官方同步）");
  // Forgetting the setup keeps only the backup key.
  ASSERT_TRUE(b.credentials.save_secret(kBackupKeyEntry, SecretBytes(std::string(32, 'b'))));
  // Starting from 4 shows that forgetting raises the counter by one and does not set it to a fixed
  // value.
  std::atomic<std::uint64_t> generation{4};
  forget_sync_setup(b.credentials, b.db, generation);
  EXPECT_EQ(generation.load(), 5u);
  for (auto entry : {kDeviceKeyEntry, kDataKeyEntry, kSpaceKeyEntry}) EXPECT_FALSE(b.credentials.read_secret(entry));
  EXPECT_TRUE(b.credentials.read_secret(kBackupKeyEntry));
  // The cursor must go with the setup, or a later pairing would start in the middle of another
  // space's records.
  EXPECT_EQ(b.query("SELECT count(*) FROM kv WHERE key IN ('sync','sync_seq','sync_folder')"), "0");
  Computer fresh{"cccccccccccc"};
  auto none = fresh.run(server_request(fresh.deps(), sync::msg::Ping{}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "这台电脑还没有开启同步");
}


// No server takes part. The test neither creates `dir` nor writes a space file; changing the
// password does both, with the data key taken from the credential store.
TEST(FolderMode, ANewPasswordRewritesTheSpaceFileAndAttachmentsComeFromTheFolder) {
  Computer c{"aaaaaaaaaaaa"};
  testing::TempFolder cloud{"quibra-cloud"};
  const fs::path dir = cloud.path / "趣布数据";
  const SecretBytes data_key(std::string(32, 'd'));
  ASSERT_TRUE(c.credentials.save_secret(kDataKeyEntry, data_key));
  c.db.with([&](Database& d) { return kv_set(d, "sync_folder", write_folder_config({dir.string(), "电脑A"})); }).value();
  auto changed = c.run(change_sync_password(c.deps(), "folder password"));
  ASSERT_TRUE(changed) << changed.error();
  std::ifstream in(dir / "space.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  ASSERT_TRUE(text.ends_with("}"));
  // Both values are cut out by plain text search up to the next quote. The search for box1 expects
  // one space after the colon, so a change in how the JSON is laid out breaks this test even when
  // the keys are right.
  const auto salt_at = text.find("argon2id$");
  const std::string box_key = "\"box1\": \"";
  const auto box_at = text.find(box_key) + box_key.size();
  const std::string salt = text.substr(salt_at, text.find('"', salt_at) - salt_at);
  const std::string box1 = text.substr(box_at, text.find('"', box_at) - box_at);
  // In folder mode the box opens with the password alone, so no space key is passed.
  auto opened = unlock_space_box("folder password", salt, box1, std::nullopt);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->str(), data_key.str());
  EXPECT_EQ(unlock_space_box("password1", salt, box1, std::nullopt).error(), "同步密码不对");

  SAttachment doc;
  doc.uid = "att-f";
  doc.file = "att-f.pdf";
  doc.mime = "application/pdf";
  doc.sha256 = "x";
  doc.created_at = "2030-01-01 09:00:00";
  ASSERT_TRUE(c.db.with([&](Database& d) { return apply_sync_record(d, c.data, "1900000000300-0000-b", doc); }).value());
  auto fetch = [&] { return c.run(fetch_attachment_on_demand(c.deps(), doc.uid, doc.file)); };
  EXPECT_EQ(fetch().error(), "这个文件还没传到这台电脑的网盘文件夹里，等网盘传完再试");
  fs::create_directories(dir / "files");
  // The key is right but the box was sealed for att-g, so a file lying under another attachment's
  // name is refused and nothing is written to the attachments folder.
  std::ofstream(dir / "files" / "att-f.qfile", std::ios::binary)
      << seal_box(data_key, "pdf bytes", attachment_associated_data("att-g"));
  EXPECT_EQ(fetch().error(), "这个文件解不开");
  EXPECT_FALSE(fs::exists(c.data / "attachments" / doc.file));
  std::ofstream(dir / "files" / "att-f.qfile", std::ios::binary | std::ios::trunc)
      << seal_box(data_key, "pdf bytes", attachment_associated_data("att-f"));
  ASSERT_TRUE(fetch());
  EXPECT_EQ(content_of(c.data / "attachments" / doc.file), "pdf bytes");
  EXPECT_EQ(c.query("SELECT local_ok FROM attachments WHERE uid='att-f'"), "1");
}

TEST(JoinPassword, OnlyStrongPasswordsGetAJoinBox) {
  // Length alone does not decide: "qwer123456789" is accepted, while "qwer1234567890", one digit
  // longer, is refused.
  const std::pair<const char*, bool> cases[] = {
      {"correct horse battery", true}, {"aaaaaaaaaaaa", false}, {"abcdefghijk", false}, {"kjihgfedcba", false},
      {"Password123", false},          {"123456789", false},    {"short", false},       {"同步密码同步密码同步密码", true},
      {"qwer1234567890", false},       {"ZXCV0987654321", false}, {"q1234567890w", false}, {"qwer123456789", true},
  };
  for (const auto& [password, ok] : cases) EXPECT_EQ(join_password_ok(password), ok) << password;
  // A returned text means refusal and an empty result means the length is fine. The limit counts
  // characters, not bytes: these seven characters take 21 bytes in UTF-8 and are still too short.
  EXPECT_EQ(check_sync_password_length("七个字的密码啊").value(), "同步密码至少 8 位");
  EXPECT_FALSE(check_sync_password_length("八个字的同步密码"));
}

}  // namespace
}  // namespace quibra
