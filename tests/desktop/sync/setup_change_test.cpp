// A setup left while an old session is still under way: the session's writes after its welcome (the web address,
// the data epoch, "online", the device row) stop at the first one made after the setup changed, and leaving bumps
// the setup generation in the same holding of the database lock as the forget.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "db/kv.h"
#include "sync/engine.h"
#include "sync/sync_config.h"
#include "sync/sync_service.h"
#include "sync_app.h"

namespace quibra {
namespace {

using testing::SyncApp;

const SyncConfig kOldPlace{"127.0.0.1", 7001, "c2VydmVyLWtleQ", "电脑A", ""};

// An app paired with the old place: its configuration, a stored epoch and a clean note.
void paired(SyncApp& s) {
  s.t.with_db([](Database& d) {
    (void)kv_set(d, "sync", write_sync_config(kOldPlace));
    (void)kv_set(d, "sync_epoch", "epoch-1");
    return 0;
  });
  s.t.exec("INSERT INTO notes(uid, title, body, created_at, updated_at, ver, dirty) VALUES ('n1', '笔记', '正文', "
           "'2026-12-14 10:00:00', '2026-12-14 10:00:00', '00000000000001-000-aaaaaaaaaaaa', 0)");
}

sync::Welcome changed_welcome() {
  sync::Welcome w;
  w.web_url = "https://other.example.cn";
  w.epoch = "epoch-2";  // another epoch: everything would be sent again
  return w;
}

// The session's welcome steps with the setup left after `still_current` checks passed: every write made after
// the change is skipped, and the steps end there.
TEST(SetupChange, TheOldSessionWritesNothingOnceTheSetupChanged) {
  struct Case {
    int still_current;  // how many checks pass before the setup is left
    bool web, epoch, online, device, went_on;
  };
  const Case cases[] = {
      {0, false, false, false, false, false},  // left before the welcome was looked at
      {1, true, false, false, false, false},   // left after the web address was stored
      {2, true, false, false, false, false},   // left while the account was shown
      {3, true, true, false, false, false},    // left after the epoch was checked
      {4, true, true, true, false, false},     // left after "online"
      {100, true, true, true, true, true},     // never left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.still_current);
    SyncApp s;
    paired(s);
    int checks = 0;
    const SetupCurrent current = [&] { return checks++ < c.still_current; };
    SyncConfig config = kOldPlace;
    EXPECT_EQ(apply_welcome(s.t.app, config, changed_welcome(), current), c.went_on);
    EXPECT_EQ(s.t.text("SELECT value FROM kv WHERE key='sync'").find("other.example.cn") != std::string::npos, c.web);
    EXPECT_EQ(s.t.text("SELECT value FROM kv WHERE key='sync_epoch'") == "epoch-2", c.epoch);
    EXPECT_EQ(s.t.integer("SELECT dirty FROM notes WHERE uid='n1'") == 1, c.epoch);  // a new epoch sends all again
    EXPECT_EQ(s.status().state == "online", c.online);
    EXPECT_EQ(s.t.integer("SELECT count(*) FROM devices") == 1, c.device);
  }
}

// Leaving bumps the generation together with the forget, in one holding of the database lock: while another task
// holds the lock, the keys may be gone but the generation is the old one, and once the lock is free both the
// generation and the configuration have changed.
TEST(SetupChange, TheGenerationChangesWithTheForgetUnderTheDatabaseLock) {
  SyncApp s;
  paired(s);
  ASSERT_TRUE(s.services->credentials.save_secret(kDeviceKeyEntry, SecretBytes(std::string(32, 'd'))));
  std::atomic<std::uint64_t> generation{7};
  std::thread forget;
  s.t.with_db([&](Database&) {
    forget = std::thread([&] { forget_sync_setup(s.services->credentials, s.t.state.db, generation); });
    // The keys go first, outside the lock.
    for (int i = 0; i < 2000 && s.services->credentials.read_secret(kDeviceKeyEntry); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(s.services->credentials.read_secret(kDeviceKeyEntry));
    // The forget now waits for the lock; a task holding it still sees the old generation with the old setup.
    EXPECT_EQ(generation.load(), 7u);
    return 0;
  });
  forget.join();
  EXPECT_EQ(generation.load(), 8u);
  EXPECT_EQ(s.t.integer("SELECT count(*) FROM kv WHERE key IN ('sync', 'sync_epoch')"), 0);
}

}  // namespace
}  // namespace quibra
