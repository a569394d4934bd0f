// The command bodies below the host, with the clipboard double and a gate in place of the 20-s wait: what goes on
// the clipboard, the paste request, the clearing that leaves a newer copy alone, the clock offset and the signals.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "otp/otp_commands.h"
#include "otp/totp.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "support/test_app.h"
#include "support/x_session.h"

namespace quibra {
namespace {

using namespace std::chrono_literals;

// The in-memory clipboard that also counts the clean-ups that looked at it, and can refuse to take text.
class CountingClipboard final : public Clipboard {
 public:
  std::expected<void, std::string> put_text(std::string_view text, bool secret) override {
    if (busy) return {};  // another program holds it: the write does not land
    return memory.put_text(text, secret);
  }
  std::expected<std::optional<std::string>, std::string> read_text() override { return memory.read_text(); }
  bool clear_if_still(std::string_view text) override {
    bool cleared = memory.clear_if_still(text);
    std::lock_guard lock(mutex_);
    ++checks_;
    changed_.notify_all();
    return cleared;
  }
  // Waits (at most 5 s) until `n` clean-ups have looked at the clipboard.
  bool wait_checks(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return checks_ >= n; });
  }

  MemoryClipboard memory;
  bool busy = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int checks_ = 0;  // guarded by mutex_
};

// Stands in for the 20-s wait: each waiting clean-up goes on only when the test opens the gate once more.
class Gate {
 public:
  void wait(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex_);
    asked_.push_back(how_long);
    int mine = static_cast<int>(asked_.size());
    changed_.wait(lock, [&] { return opened_ >= mine; });
  }
  void open_one() {
    std::lock_guard lock(mutex_);
    ++opened_;
    changed_.notify_all();
  }
  std::vector<std::chrono::milliseconds> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> asked_;  // guarded by mutex_
  int opened_ = 0;                                // guarded by mutex_
};

struct OtpBodies : ::testing::Test {
  testing::FixedNow fixed{"2026-12-14 09:00:00", testing::NowMoves::Held};
  testing::TestApp a;
  CountingClipboard clipboard;
  Gate gate;
  ScriptedDialogs dialogs;
  std::atomic<int> pastes{0};
  std::function<void()> paste_probe;  // runs inside the paste, when set
  std::optional<std::int64_t> server_ahead;  // what the update check learnt of the reference clock
  std::int64_t id = 0;
  int copies = 0;  // copy commands that answered
  CopyCleanups cleanups;  // last: its threads are joined before what they use goes

  void SetUp() override {
    OtpEnv env;
    env.copy.clipboard = &clipboard;
    env.copy.cleanups = &cleanups;
    env.copy.paste = [this] {
      if (paste_probe) paste_probe();
      ++pastes;
    };
    env.copy.wait = [this](std::chrono::milliseconds d) { gate.wait(d); };
    env.dialogs = &dialogs;
    env.server_clock_offset = [this] { return server_ahead; };
    register_otp_commands(a.dispatcher, std::move(env));
    auto added = a.call("add_otps", R"({"items":[{"name":"GitHub","acct":"me","secret":"JBSWY3DPEHPK3PXP"}]})");
    ASSERT_TRUE(added) << added.error();
    id = nlohmann::json::parse(*added)["ids"][0].get<std::int64_t>();
  }
  void TearDown() override {
    // Let every clean-up go and wait until each has looked at the clipboard, so that no thread outlives the
    // clipboard it uses. Each copy that answered started one clean-up, which may not have reached the gate yet.
    for (int i = 0; i < copies; ++i) gate.open_one();
    EXPECT_TRUE(clipboard.wait_checks(copies));
  }
  // A copy command; counts the ones that answered, each of which started a clean-up.
  Answer copy(const std::string& command, const std::string& body) {
    Answer answer = a.call(command, body);
    if (answer) ++copies;
    return answer;
  }
  std::string held() { return clipboard.read_text()->value_or("<empty>"); }
  std::string current_code() {
    return *totp_code({.secret = "JBSWY3DPEHPK3PXP", .algo = "SHA1"}, unix_now_ms() / 1000);
  }
};

TEST_F(OtpBodies, ACodeIsCopiedAsASecretAndClearedAfterTwentySeconds) {
  ASSERT_EQ(copy("copy_otp", R"({"id":)" + std::to_string(id) + R"(,"paste":false})"), "null");
  EXPECT_EQ(held(), current_code());
  EXPECT_TRUE(clipboard.memory.holds_secret());
  EXPECT_EQ(a.text("SELECT used_at FROM otps WHERE id=" + std::to_string(id)), "2026-12-14 09:00:00");
  EXPECT_EQ(pastes.load(), 0);
  gate.open_one();
  ASSERT_TRUE(clipboard.wait_checks(1));
  EXPECT_EQ(held(), "<empty>");
  EXPECT_EQ(gate.asked(), (std::vector<std::chrono::milliseconds>{20'000ms}));
}

TEST_F(OtpBodies, ANewerCopyIsLeftAloneAndPasteIsAskedFor) {
  ASSERT_EQ(copy("copy_otp", R"({"id":)" + std::to_string(id) + R"(,"paste":true})"), "null");
  ASSERT_TRUE(clipboard.put_text("something else", false));
  gate.open_one();
  ASSERT_TRUE(clipboard.wait_checks(1));
  EXPECT_EQ(held(), "something else");
  EXPECT_EQ(pastes.load(), 1);
}

TEST_F(OtpBodies, ThePasteComesBeforeTheWaitAndACodeStillHeldIsCleared) {
  std::atomic<int> waits_at_paste{-1};
  paste_probe = [&] { waits_at_paste = static_cast<int>(gate.asked().size()); };
  ASSERT_EQ(copy("copy_otp", R"({"id":)" + std::to_string(id) + R"(,"paste":true})"), "null");
  ASSERT_TRUE(testing::eventually([&] { return gate.asked().size() == 1; }, 5s));
  EXPECT_EQ(pastes.load(), 1);
  EXPECT_EQ(waits_at_paste.load(), 0);
  EXPECT_EQ(held(), current_code());  // the paste reads it from the clipboard: still there
  gate.open_one();
  ASSERT_TRUE(clipboard.wait_checks(1));
  EXPECT_EQ(held(), "<empty>");
}

TEST_F(OtpBodies, SecretsAndLinksAreCopiedAndClearedLikeCodes) {
  ASSERT_EQ(copy("copy_otp_secret", R"({"id":)" + std::to_string(id) + R"(,"uri":false})"), "null");
  EXPECT_EQ(held(), "JBSWY3DPEHPK3PXP");
  // The secret's clean-up waits first, so that the gate lets it go first.
  ASSERT_TRUE(testing::eventually([&] { return gate.asked().size() == 1; }, 5s));
  ASSERT_EQ(copy("copy_otp_secret", R"({"id":)" + std::to_string(id) + R"(,"uri":true})"), "null");
  EXPECT_EQ(held(), "otpauth://totp/GitHub:me?secret=JBSWY3DPEHPK3PXP&issuer=GitHub&algorithm=SHA1&digits=6&period=30");
  // The first clean-up finds the link, not its own secret, and leaves it.
  gate.open_one();
  ASSERT_TRUE(clipboard.wait_checks(1));
  EXPECT_TRUE(held().starts_with("otpauth://totp/"));
  gate.open_one();
  ASSERT_TRUE(clipboard.wait_checks(2));
  EXPECT_EQ(held(), "<empty>");
  EXPECT_EQ(a.text("SELECT used_at FROM otps WHERE id=" + std::to_string(id)), "<null>");
}

TEST_F(OtpBodies, SyncSecretsAreCopiedPrivatelyAndClearedLikeCodes) {
  const std::string code = "QBR-AAAA-BBBB-CCCC-DDDD-EEEE-FFFF-GGGG-HHHH";
  ASSERT_EQ(copy("copy_sync_secret", nlohmann::json{{"text", code}}.dump()), "null");
  EXPECT_EQ(held(), code);
  EXPECT_TRUE(clipboard.memory.holds_secret());
  EXPECT_EQ(pastes.load(), 0);
  ASSERT_TRUE(testing::eventually([&] { return gate.asked().size() == 1; }, 5s));
  EXPECT_EQ(gate.asked()[0], 20'000ms);
  gate.open_one();
  ASSERT_TRUE(clipboard.wait_checks(1));
  EXPECT_EQ(held(), "<empty>");
  // Nothing, or more than a secret can be, is refused and leaves the clipboard alone.
  for (const std::string& text : {std::string(), std::string(5000, 'x')})
    EXPECT_EQ(copy("copy_sync_secret", nlohmann::json{{"text", text}}.dump()).error(), "没有可以复制的内容");
  EXPECT_EQ(held(), "<empty>");
  clipboard.busy = true;
  EXPECT_EQ(copy("copy_sync_secret", nlohmann::json{{"text", code}}.dump()).error(), "剪贴板被别的程序占着，再试一次");
}

TEST_F(OtpBodies, TheSameCodeCopiedTwiceIsClearedByTheFirstCleanUp) {
  const std::string body = R"({"id":)" + std::to_string(id) + R"(,"paste":false})";
  ASSERT_EQ(copy("copy_otp", body), "null");
  ASSERT_EQ(copy("copy_otp", body), "null");
  EXPECT_EQ(clipboard.memory.puts(), 2u);
  gate.open_one();
  ASSERT_TRUE(clipboard.wait_checks(1));
  EXPECT_EQ(held(), "<empty>");
  // The second clean-up reaches its wait too, so that the end of the test lets it go before the clipboard goes.
  EXPECT_TRUE(testing::eventually([&] { return gate.asked().size() == 2; }, 5s));
}

TEST_F(OtpBodies, ChangesSignalEvenWhenNothingChanged) {
  a.events.take();
  ASSERT_EQ(a.call("add_otps", R"({"items":[]})"), R"({"ids":[],"skipped":0})");
  ASSERT_EQ(a.call("reorder_otps", R"({"ids":[]})"), "null");
  ASSERT_EQ(a.call("pin_otp", R"({"id":999,"pinned":true})"), "null");
  ASSERT_EQ(a.call("delete_otp", R"({"id":999})"), "null");
  EXPECT_EQ(a.events.names(), (std::vector<std::string>{"data-changed", "data-changed", "data-changed", "data-changed"}));
  // A refused rename or add signals nothing.
  EXPECT_FALSE(a.call("rename_otp", R"({"id":999,"name":"x","acct":""})"));
  EXPECT_FALSE(a.call("add_otps", R"({"items":[{"name":"x","secret":"0"}]})"));
  EXPECT_TRUE(a.events.names().empty());
}

TEST_F(OtpBodies, TheShortcutsMarkIsTakenOnce) {
  a.state.otp_pick.store(true);
  EXPECT_EQ(a.call("take_flash_otp", "{}", "flash"), "true");
  EXPECT_EQ(a.call("take_flash_otp", "{}", "flash"), "false");
}

TEST_F(OtpBodies, ExportingNothingShowsNoDialog) {
  a.exec("UPDATE otps SET deleted_at='2026-12-14 08:00:00'");
  EXPECT_EQ(a.call("otp_backup_export", R"({"password":"12345678"})").error(), "还没有 2FA，不用备份");
  EXPECT_EQ(a.call("otp_backup_export", R"({"password":"1234567"})").error(), "密码至少 8 位");
  EXPECT_TRUE(dialogs.shown().empty());
}

TEST_F(OtpBodies, TheListingCarriesThisComputersClockOffset) {
  EXPECT_EQ(nlohmann::json::parse(*a.call("list_otps"))["clock_off"], nullptr);
  server_ahead = -90;  // the reference clock is 90 s behind this computer's
  EXPECT_EQ(nlohmann::json::parse(*a.call("list_otps"))["clock_off"], 90);
  server_ahead = 90;
  EXPECT_EQ(nlohmann::json::parse(*a.call("list_otps"))["clock_off"], -90);
}

TEST_F(OtpBodies, RefusalsNameWhatWentWrong) {
  clipboard.busy = true;
  EXPECT_EQ(copy("copy_otp", R"({"id":)" + std::to_string(id) + R"(,"paste":false})").error(),
            "剪贴板被别的程序占着，再试一次");
  EXPECT_EQ(a.text("SELECT used_at FROM otps WHERE id=" + std::to_string(id)), "2026-12-14 09:00:00");
  EXPECT_EQ(copy("copy_otp_secret", R"({"id":)" + std::to_string(id) + R"(,"uri":true})").error(),
            "剪贴板被别的程序占着，再试一次");
  clipboard.busy = false;
  a.exec("UPDATE otps SET secret='BROKEN!' WHERE id=" + std::to_string(id));
  EXPECT_EQ(copy("copy_otp", R"({"id":)" + std::to_string(id) + R"(,"paste":false})").error(),
            "密钥坏了，删掉重新加一次");
  a.exec("UPDATE otps SET used_at=NULL, deleted_at='2026-12-14 08:00:00' WHERE id=" + std::to_string(id));
  EXPECT_EQ(copy("copy_otp", R"({"id":)" + std::to_string(id) + R"(,"paste":false})").error(), "这个 2FA 已经不在了");
  EXPECT_EQ(a.text("SELECT used_at FROM otps WHERE id=" + std::to_string(id)), "<null>");
  EXPECT_EQ(copy("copy_otp_secret", R"({"id":999,"uri":false})").error(), "这个 2FA 已经不在了");
  EXPECT_EQ(held(), "<empty>");
  EXPECT_TRUE(gate.asked().empty());
}

}  // namespace
}  // namespace quibra
